// Message boxes, and a seam that lets tests answer them without a person.
#pragma once

#include <functional>
#include <string>

namespace vcl {

// A modal box with the application title as caption, no icon and one "OK"
// button; "\r" starts a new line and long text wraps at half the screen's width.
void ShowMessage(const std::string& text);

struct MessageRecord {
  enum Kind { Message, Error } kind;
  std::string caption;
  std::string text;   // as passed, before line breaks are applied
  int cursorWhileUp;  // Screen's cursor as the box saw it
};

// While set, message boxes and the error display are recorded and answered at
// once instead of being shown. Pass nullptr to show them again.
void setMessageAnswerer(std::function<void(const MessageRecord&)> answerer);

}  // namespace vcl
