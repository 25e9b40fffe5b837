// The faces the layer draws its fonts with, and Windows' measure of a line.
#include "fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QRawFont>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "qtbridge.h"

namespace vcl::detail {

namespace {

QString addedFace(const char* path) {
  int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
  return id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()
             ? QFontDatabase::applicationFontFamilies(id).first()
             : QString();
}

// Device pixels per pixel on the screen the window is built on.
double deviceRatio() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

// Where "MS Sans Serif" is a bitmap face, it was drawn for one size: 8 points
// at 96 dpi, an em of 11 pixels. Drawn anywhere else, its letters keep their
// bitmaps and are only spread apart, so other sizes take a scalable face of the
// same design and measure.
constexpr int kDrawnPixels = 11;
// Tahoma, the scalable sibling, runs wider in lower case: at 100% "Real-time
// priority" takes 83 pixels where the bitmap face takes 77 and its box has 77.
// At 92% no text of the window is wider than in the bitmap face.
constexpr int kStandInStretch = 92;

QString scalableSansSerif() {
  static const QString family = [] {
    if (QFontDatabase::families().contains("Tahoma")) return QString("Tahoma");
    QString added = addedFace("/usr/share/wine/fonts/tahoma.ttf");
    return added.isEmpty() ? QString("Sans Serif") : added;
  }();
  return family;
}

// Without either face (fonts-wine missing), the system's sans serif stands
// in, narrowed until text takes no more room than in the bitmap face, so that
// every caption stays whole in the layout made for it. The lower-case
// alphabet takes 135 pixels in the bitmap face at its drawn size; single
// words vary around that by a few percent, hence the margin.
constexpr double kAlphabetPixels = 135.0;
constexpr double kWordMargin = 0.93;

int standInStretch(const QString& family, int pixels) {
  QFont f(family);
  f.setPixelSize(pixels);
  double wide = QFontMetricsF(f).horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
  if (wide <= 0) return QFont::Unstretched;
  double fits = kWordMargin * kAlphabetPixels * pixels / (kDrawnPixels * wide);
  return std::clamp(static_cast<int>(fits * 100), 50, 100);
}

int be16(const QByteArray& table, int at) {
  return table.size() >= at + 2
             ? (static_cast<unsigned char>(table[at]) << 8) | static_cast<unsigned char>(table[at + 1])
             : -1;
}

}  // namespace

QString sansSerifFamily() {
  static const QString family = [] {
    const QString wanted = "MS Sans Serif";
    if (QFontDatabase::families().contains(wanted)) return wanted;
    QString added = addedFace("/usr/share/wine/fonts/ms_sans_serif.ttf");
    return added.isEmpty() ? scalableSansSerif() : added;
  }();
  return family;
}

QFont toQFont(const TFont& font, double scale) {
  QString family = toQt(font.Name);
  int pixels = std::max(1, static_cast<int>((font.Height < 0 ? -font.Height : font.Height) * scale + 0.5));
  int stretch = QFont::Unstretched;
  if (family == "MS Sans Serif") {
    family = sansSerifFamily();
    bool bitmap = !QFontDatabase::isSmoothlyScalable(family);
    if (bitmap && (pixels != kDrawnPixels || deviceRatio() != 1.0)) {
      family = scalableSansSerif();
      stretch = kStandInStretch;
    }
    if (family != "MS Sans Serif" && family != "Tahoma") stretch = standInStretch(family, pixels);
  }
  QFont f(family);
  f.setPixelSize(pixels);
  f.setStretch(stretch);
  f.setStyleStrategy(QFont::PreferBitmap);
  return f;
}

int textHeight(const QFont& font) {
  // Windows' measure: the face's own ascent and descent for Windows (OS/2
  // usWinAscent, usWinDescent), each rounded at the size drawn. Other
  // toolkits' line heights differ by a pixel or two between faces, which the
  // layout would magnify into a window of another size.
  QRawFont raw = QRawFont::fromFont(font);
  QByteArray os2 = raw.fontTable("OS/2"), head = raw.fontTable("head");
  int ascent = be16(os2, 74), descent = be16(os2, 76), unitsPerEm = be16(head, 18);
  if (ascent <= 0 || descent < 0 || unitsPerEm <= 0) return QFontMetrics(font).height();
  double em = raw.pixelSize() / unitsPerEm;
  return static_cast<int>(std::lround(ascent * em)) + static_cast<int>(std::lround(descent * em));
}

}  // namespace vcl::detail
