// The base control, and the caption rules every kind with a caption follows.
#include "controls.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

#include "colours.h"
#include "fonts.h"
#include "qtbridge.h"

namespace vcl {

namespace detail {

// Stops one short of the end, so a trailing & marks nothing. A doubled && is a literal ampersand
// and is skipped as a pair: "A&&B &Close" gives C.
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

// Each & is dropped and the character after it kept, so "R&&D &List" becomes "R&D List"; a lone &
// at the end stays.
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
      // Just the first marked letter is underlined, the one acceleratorOf finds. Text is escaped
      // piece by piece so that the u tags remain the sole markup: "&A<&B" becomes "<u>A</u>&lt;B".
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

}  // namespace detail

using namespace detail;

TControl::TControl(TWinControl* parent, QWidget* widget) : parent_(parent), widget_(widget) {
  if (parent) {
    widget->setParent(widgetOf(parent));
    parent->children_.push_back(this);
    // The derived part of this control is not built yet, so adopt may keep the pointer but must
    // not rely on the control's overrides.
    parent->adopt(this);
  }
}

TControl::~TControl() {
  // Qt deletes child widgets along with this one, so child controls have to be destroyed before
  // their parent.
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
  // Set before applyFont, which returns early while the form's font is in use.
  parentFont_ = false;
  applyFont(parent_ ? parent_->fontScale() : 1.0);
}

void TControl::applyFont(double scale) {
  if (parentFont_) return;  // the form's font reaches it through Qt's inheritance
  widget_->setFont(toQFont(font_, scale));
  QPalette p = widget_->palette();
  if (font_.Color >= 0) {  // an RGB value rather than a system colour
    // Red is the low byte: clBlue, 0x00FF0000, gives 0, 0, 255. The wish is taken from font_
    // afresh on each call, so adjustments for contrast do not add up when the scale changes.
    QColor wanted(font_.Color & 0xFF, (font_.Color >> 8) & 0xFF, (font_.Color >> 16) & 0xFF);
    p.setColor(QPalette::WindowText, readableOn(wanted, p.color(QPalette::Window)));
  }
  widget_->setPalette(p);
}

TWinControl::TWinControl(TWinControl* parent, QWidget* widget) : TControl(parent, widget) {}

void TWinControl::adopt(TObject* component) {
  // Climbs until an override takes the component; a topmost control without one lets it pass
  // unowned.
  if (Parent()) Parent()->adopt(component);
}

double TWinControl::fontScale() const {
  return Parent() ? Parent()->fontScale() : 1.0;
}

void TWinControl::SetFocus() {
  widget()->setFocus(Qt::OtherFocusReason);
}
bool TWinControl::Focused() const {
  return widget()->hasFocus();
}

}  // namespace vcl
