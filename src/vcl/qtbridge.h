// Private to the layer: conversions between its kinds and Qt's.
#pragma once

#include <QChar>
#include <QString>
#include <functional>
#include <string>

#include "controls.h"
#include "native.h"

namespace vcl::detail {

inline QString toQt(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string fromQt(const QString& s) {
  return s.toUtf8().toStdString();
}

// The letter after a single "&" of a caption, upper case; 0 when none.
QChar acceleratorOf(const std::string& caption);
// The caption as it reads, without accelerator marks ("&&" stays one "&").
QString plainCaption(const std::string& caption);
// The caption as rich text with the accelerator letter underlined.
QString underlinedCaption(const std::string& caption);

// Runs an event handler; an exception that escapes it goes to the
// application's error display, and the caller goes on.
void dispatch(const std::function<void()>& handler);

// Runs a notify event with its sender, through dispatch, if it is bound.
inline void fire(const TNotifyEvent& event, TObject* sender) {
  if (event) dispatch([&] { event(sender); });
}

}  // namespace vcl::detail
