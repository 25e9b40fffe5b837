#include <QColor>
#include <QFontDatabase>
#include <QPalette>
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

QString sansSerifFamily() {
  static const QString family = [] {
    const QString wanted = "MS Sans Serif";
    if (QFontDatabase::families().contains(wanted)) return wanted;
    for (const char* path : {"/usr/share/wine/fonts/ms_sans_serif.ttf", "/usr/share/wine/fonts/tahoma.ttf"}) {
      int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
      if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
        return QFontDatabase::applicationFontFamilies(id).first();
    }
    return QString("Sans Serif");
  }();
  return family;
}

QFont toQFont(const TFont& font, double scale) {
  QString family = toQt(font.Name);
  if (family == "MS Sans Serif") family = sansSerifFamily();
  QFont f(family);
  int pixels = font.Height < 0 ? -font.Height : font.Height;
  f.setPixelSize(std::max(1, static_cast<int>(pixels * scale + 0.5)));
  f.setStyleStrategy(QFont::PreferBitmap);
  return f;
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

QColor readableOn(const QColor& text, const QColor& background) {
  // The colour stays as designed where it reads; else it is moved towards
  // white on a dark background, or black on a light one, just as far as needed.
  QColor towards = luminance(background) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  for (int step = 0; step <= 20; ++step) {
    double t = step / 20.0;
    QColor mixed = QColor::fromRgbF(text.redF() + (towards.redF() - text.redF()) * t,
                                    text.greenF() + (towards.greenF() - text.greenF()) * t,
                                    text.blueF() + (towards.blueF() - text.blueF()) * t);
    if (contrast(mixed, background) >= 4.5) return mixed;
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
