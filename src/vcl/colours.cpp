// Colour arithmetic: contrast as WCAG measures it, and text made readable.
#include "colours.h"

#include <algorithm>
#include <cmath>

namespace vcl::detail {

namespace {

// WCAG's relative luminance of a colour.
double luminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mix(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                          from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t);
}

QColor readableOn(const QColor& text, const QColor& background, double ratio) {
  // The colour stays as designed where it reads; else it is moved towards
  // white on a dark background, or black on a light one, just as far as needed.
  QColor towards = luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 0; step <= 20; ++step) {
    double t = step / 20.0;
    QColor mixed = mix(text, towards, t);
    if (contrast(mixed, background) >= ratio) return mixed;
  }
  return towards;
}

}  // namespace vcl::detail
