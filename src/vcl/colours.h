// Private to the layer: colour arithmetic.
#pragma once

#include <QColor>

namespace vcl::detail {

// The colour the fraction t of the way from `from` to `to`.
QColor mix(const QColor& from, const QColor& to, double t);
// The contrast ratio of two colours (WCAG), from 1 to 21.
double contrast(const QColor& a, const QColor& b);
// text as designed if it reads on background (4.5:1 at least, or the ratio
// given), or the nearest colour towards white or black that does.
QColor readableOn(const QColor& text, const QColor& background, double ratio = 4.5);

}  // namespace vcl::detail
