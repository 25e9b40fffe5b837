/*
 * Builds the bitmap button on a QPushButton: a glyph is read from the resources, cut into a normal
 * and a disabled image and handed to Qt as one icon. The Qt button and its owner refer to each
 * other. The mouse and Space reach the owner through the clicked signal, while Enter and the Alt
 * shortcut call its Click() directly. Click() then closes the form or fires OnClick, depending on
 * the kind.
 */
#include "buttons.h"

#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>

#include "forms.h"
#include "input.h"
#include "qtbridge.h"

namespace vcl {

using namespace detail;

namespace {

QString resourcePath(const std::string& name) {
  return ":/glyphs/" + toQt(name) + ".bmp";
}

// The image with every pixel of the bottom-left pixel's colour made transparent.
QPixmap withTransparentColour(const QImage& source) {
  // 32-bit pixels let a scan line be read as QRgb values, and writing 0 makes a pixel fully
  // transparent.
  QImage image = source.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return {};
  // Taken by value before the loop, which clears this very pixel when it reaches the last row.
  QRgb key = image.pixel(0, image.height() - 1);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
  }
  return QPixmap::fromImage(image);
}

// Clicks come through click() alone, so that a click by any means runs the
// same path, and the accelerator does not move the focus.
class BitButton : public QPushButton {
 public:
  explicit BitButton(TBitBtn* owner) : owner_(owner) {
    setAutoDefault(false);
    focusOnLeftClickOnly(this);
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Shortcut) {  // Alt+letter of the caption
      owner_->Click();
      return true;
    }
    return QPushButton::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, so that one is masked out; Enter with Shift, Ctrl or
    // Alt goes on to Qt.
    if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!e->isAutoRepeat()) owner_->Click();  // a held Enter clicks once
      return;
    }
    QPushButton::keyPressEvent(e);
  }

 private:
  TBitBtn* owner_;
};

}  // namespace

bool TBitmap::LoadFromResourceName(const std::string& name) {
  QImage image(resourcePath(name));
  // A failed load leaves the earlier name and size in place.
  if (image.isNull()) return false;
  name_ = name;
  width_ = image.width();
  height_ = image.height();
  return true;
}

TBitBtn::TBitBtn(TWinControl* parent) : TWinControl(parent, new BitButton(this)) {
  QObject::connect(static_cast<QPushButton*>(widget()), &QPushButton::clicked, widget(), [this] { Click(); });
}

void TBitBtn::SetCaption(const std::string& caption) {
  caption_ = caption;
  auto* button = static_cast<QPushButton*>(widget());
  button->setText(toQt(caption));
  if (!namedByOwner_) button->setAccessibleName(plainCaption(caption));
}

void TBitBtn::SetKind(TBitBtnKind kind) {
  kind_ = kind;
  // Other kinds change only what Click() does; caption and glyph stay.
  if (kind != bkClose) return;
  SetCaption("&Close");
  TBitmap glyph;
  glyph.NumGlyphs = 2;
  if (glyph.LoadFromResourceName("BBCLOSE")) SetGlyph(glyph);
}

void TBitBtn::SetGlyph(const TBitmap& glyph) {
  glyph_ = glyph;
  QImage image(resourcePath(glyph.ResourceName()));
  if (image.isNull()) return;
  // Guards the division against a count of 0. A picture 36 wide with two glyphs gives width 18:
  // columns 0 to 17 are normal, 18 to 35 disabled.
  int count = std::max(1, glyph.NumGlyphs);
  int width = image.width() / count;
  QIcon icon;
  icon.addPixmap(withTransparentColour(image.copy(0, 0, width, image.height())), QIcon::Normal);
  if (count > 1)
    icon.addPixmap(withTransparentColour(image.copy(width, 0, width, image.height())), QIcon::Disabled);
  auto* button = static_cast<QPushButton*>(widget());
  button->setIcon(icon);
  button->setIconSize(QSize(width, image.height()));
}

void TBitBtn::Click() {
  if (kind_ == bkClose) {
    if (TForm* form = TForm::formOf(this)) form->Close();
    return;
  }
  fire(OnClick, this);
}

bool TBitBtn::answerAccelerator(char16_t letter, bool withAlt, bool autoRepeat) {
  // A caption without an accelerator yields a null QChar, which matches no typed letter.
  if (withAlt || acceleratorOf(caption_) != QChar(letter)) return false;
  if (!autoRepeat) Click();
  return true;
}

}  // namespace vcl
