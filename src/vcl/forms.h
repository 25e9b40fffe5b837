// Forms, the application object and the screen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls.h"

class QApplication;
class QObject;
class QWidget;

namespace vcl {

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

enum TFormBorderStyle { bsSizeable, bsSingle };

// A top-level window. Controls made with a form (or one of its controls) as
// parent belong to it and are destroyed with it.
class TForm : public TWinControl {
 public:
  TForm();
  ~TForm() override;

  void SetCaption(const std::string& caption);
  std::string Caption() const;
  // Outer top-left corner on the screen; the window is shown exactly there.
  void SetPosition(int left, int top);
  int DesignedLeft() const { return left_; }
  int DesignedTop() const { return top_; }
  // Size of the client area; with bsSingle the user cannot change it.
  void SetClientSize(int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetBorderStyle(TFormBorderStyle style);
  // The form's font, which its controls use unless they have their own. The
  // designed layout assumes a screen of PixelsPerInch on which this font draws
  // "0" TextHeight pixels high; Scale() adjusts it to the screen at hand.
  void SetFormFont(const TFont& font);
  int PixelsPerInch = 96;
  int TextHeight = 13;
  // Applies the scale rule to the font and to every control's bounds.
  void Scale();
  double fontScale() const override { return fontScale_; }
  double layoutScale() const { return layoutScale_; }

  TWinControl* ActiveControl = nullptr;
  TNotifyEvent OnCreate;
  TCloseEvent OnClose;

  void Show();
  // Asks the window to close, as its close box does.
  void Close();
  // Sets the focus chain from the TabOrder of each control, parents first.
  void UpdateTabOrder();

  // The form that holds a control, or nullptr.
  static TForm* formOf(const TControl* control);
  // Takes ownership of a component made for this form.
  void adopt(TObject* component) override;
  // Handles keys the way the window platform does: accelerators, Enter and
  // Escape. A key's automatic repeats click nothing.
  bool handleKey(int key, int modifiers, bool autoRepeat = false);

 private:
  std::vector<TObject*> owned_;  // in creation order; destroyed in reverse
  int left_ = 0, top_ = 0;
  int clientWidth_ = 0, clientHeight_ = 0;
  TFont formFont_;
  double fontScale_ = 1.0;
  double layoutScale_ = 1.0;
  bool fixed_ = false;
  QWidget* frame_ = nullptr;  // the layer's own frame, where the compositor draws none
  QWidget* topLevel() const;
};

class TApplication : public TObject {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;
  void Initialize() {}
  // Makes a form of type F, stores it in ref, fires its OnCreate, and makes the
  // first form created the main form.
  template <typename F>
  void CreateForm(F*& ref) {
    ref = new F();
    registerForm(ref);
  }
  // Shows the main form and runs the message loop until it closes. Returns the
  // program's exit code.
  int Run();
  void Terminate();
  // Destroys every form made by CreateForm; the next one made becomes the main form.
  void ReleaseForms();
  // The executable's file name without directory or extension: first letter
  // as it stands, the rest lower case.
  std::string Title;
  TForm* MainForm() const { return mainForm_; }
  // The standard error display: releases the mouse capture, then shows the
  // message with "." appended in a box with the error icon (in dialogs.cpp,
  // with the other boxes).
  void ShowException(const std::string& message);
  // For a command that waits on the user outside the window (a consent
  // dialog): keeps the windows painting for a moment and takes no input, so
  // that the window answers its desktop and no second command starts. The
  // wait cursor shows until it is called with false, when the wait is over.
  void KeepPainting(bool waiting = true);

 private:
  void registerForm(TForm* form);
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QObject> keyFilter_;  // the keys the form handles across its controls
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool busyShown_ = false;  // KeepPainting put up the wait cursor
};

extern TApplication* Application;

// The title rule applied to an executable's path.
std::string titleFromExecutable(const std::string& path);

using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHourGlass = -11;

class TScreen : public TObject {
 public:
  // crHourGlass shows the wait cursor over every window of the program at once,
  // even while the program is busy; crDefault gives each window its own back.
  void SetCursor(TCursor cursor);
  TCursor Cursor() const { return cursor_; }

 private:
  TCursor cursor_ = crDefault;
};

extern TScreen* Screen;

}  // namespace vcl
