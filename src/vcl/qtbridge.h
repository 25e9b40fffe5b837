// Private to the layer: conversions between its kinds and Qt's.
#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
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

// The Qt font for a layer font at the given scale (1.0 at the designed size).
// "MS Sans Serif" is its bitmap face only where that face was drawn for the
// size in device pixels; elsewhere a scalable face of the same measure.
QFont toQFont(const TFont& font, double scale);

// The family used for "MS Sans Serif" at its drawn size: the face itself when
// the system has it (Debian's fonts-wine ships one), else a face with the same
// metrics.
QString sansSerifFamily();

// The height of a line of text in font as Windows measures it, in pixels: the
// height the layout's numbers were made for.
int textHeight(const QFont& font);

// The colour the fraction t of the way from `from` to `to`.
QColor mix(const QColor& from, const QColor& to, double t);
// The contrast ratio of two colours (WCAG), from 1 to 21.
double contrast(const QColor& a, const QColor& b);
// text as designed if it reads on background (4.5:1 at least, or the ratio
// given), or the nearest colour towards white or black that does.
QColor readableOn(const QColor& text, const QColor& background, double ratio = 4.5);

// Runs an event handler; an exception that escapes it goes to the
// application's error display, and the caller goes on.
void dispatch(const std::function<void()>& handler);

// Runs a notify event with its sender, through dispatch, if it is bound.
inline void fire(const TNotifyEvent& event, TObject* sender) {
  if (event) dispatch([&] { event(sender); });
}

}  // namespace vcl::detail
