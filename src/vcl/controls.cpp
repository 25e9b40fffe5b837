#include <QColor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>
#include <QRawFont>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "forms.h"
#include "qtbridge.h"

namespace vcl {

namespace detail {

QChar acceleratorOf(const std::string& caption) {
  QString text = toQt(caption);
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toUpper();
  }
  return QChar();
}

QString plainCaption(const std::string& caption) {
  QString text = toQt(caption), out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

QString underlinedCaption(const std::string& caption) {
  QString text = toQt(caption), out;
  bool marked = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && !marked) {
        out += "<u>" + QString(text[i]).toHtmlEscaped() + "</u>";
        marked = true;
        continue;
      }
    }
    out += QString(text[i]).toHtmlEscaped();
  }
  return out;
}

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
  return table.size() >= at + 2 ? (static_cast<unsigned char>(table[at]) << 8) | static_cast<unsigned char>(table[at + 1])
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
    if (family != "MS Sans Serif" && family != "Tahoma")
      stretch = standInStretch(family, pixels);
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

}  // namespace detail

using namespace detail;

TControl::TControl(TWinControl* parent, QWidget* widget) : parent_(parent), widget_(widget) {
  if (parent) {
    widget->setParent(widgetOf(parent));
    parent->children_.push_back(this);
    if (TForm* form = TForm::formOf(parent)) form->adopt(this);
  }
}

TControl::~TControl() {
  delete widget_;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  widget_->setGeometry(left, top, width, height);
}
void TControl::SetAccessibleName(const std::string& name) {
  widget_->setAccessibleName(toQt(name));
  givenName_ = name;
  namedByOwner_ = true;
}

std::string TControl::AccessibleName() const {
  return fromQt(widget_->accessibleName());
}

int TControl::Left() const {
  return widget_->x();
}
int TControl::Top() const {
  return widget_->y();
}
int TControl::Width() const {
  return widget_->width();
}
int TControl::Height() const {
  return widget_->height();
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  parentFont_ = false;
  TForm* form = TForm::formOf(this);
  applyFont(form ? form->fontScale() : 1.0);
}

void TControl::applyFont(double scale) {
  if (parentFont_) return;  // the form's font reaches it through Qt's inheritance
  widget_->setFont(toQFont(font_, scale));
  QPalette p = widget_->palette();
  if (font_.Color >= 0) {  // an RGB value rather than a system colour
    QColor wanted(font_.Color & 0xFF, (font_.Color >> 8) & 0xFF, (font_.Color >> 16) & 0xFF);
    p.setColor(QPalette::WindowText, readableOn(wanted, p.color(QPalette::Window)));
  }
  widget_->setPalette(p);
}

namespace detail {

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
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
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

}  // namespace detail

TWinControl::TWinControl(TWinControl* parent, QWidget* widget) : TControl(parent, widget) {}

void TWinControl::SetFocus() {
  widget()->setFocus(Qt::OtherFocusReason);
}
bool TWinControl::Focused() const {
  return widget()->hasFocus();
}

}  // namespace vcl
