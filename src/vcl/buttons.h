// Bitmap buttons.
#pragma once

#include <string>

#include "controls.h"

namespace vcl {

enum TBitBtnKind { bkCustom, bkClose };

// A picture for a button, loaded from the program's resources. Its
// bottom-left pixel gives the colour drawn transparent. A picture NumGlyphs
// times as wide as high holds the images side by side: normal, then disabled.
class TBitmap {
 public:
  bool LoadFromResourceName(const std::string& name);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int NumGlyphs = 1;
  const std::string& ResourceName() const { return name_; }

 private:
  std::string name_;
  int width_ = 0;
  int height_ = 0;
};

class TBitBtn : public TWinControl {
 public:
  explicit TBitBtn(TWinControl* parent);
  void SetCaption(const std::string& caption);
  std::string Caption() const { return caption_; }
  // bkClose gives the caption "&Close" and the stock close glyph; a click then
  // closes the form and fires no OnClick.
  void SetKind(TBitBtnKind kind);
  TBitBtnKind Kind() const { return kind_; }
  void SetGlyph(const TBitmap& glyph);
  const TBitmap& Glyph() const { return glyph_; }
  // What a click does: a mouse click, Space, Enter while focused, or the accelerator.
  void Click();
  TNotifyEvent OnClick;

  // With Alt a button answers through its own shortcut; here it answers its
  // letter typed alone, clicking once however long the key is held.
  bool answerAccelerator(char16_t letter, bool withAlt, bool autoRepeat) override;
  bool takesLetterAccelerators() const override { return true; }

 private:
  std::string caption_;
  TBitBtnKind kind_ = bkCustom;
  TBitmap glyph_;
};

}  // namespace vcl
