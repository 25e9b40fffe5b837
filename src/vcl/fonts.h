// Private to the layer: the Qt fonts for its fonts.
#pragma once

#include <QFont>
#include <QString>

#include "controls.h"

namespace vcl::detail {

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

}  // namespace vcl::detail
