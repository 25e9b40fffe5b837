// The base kinds of the component layer: objects, events, fonts and controls.
// The program reaches no Qt type through the headers of this layer: the Qt
// object behind a control or a menu is private to the layer, and its tests
// reach it through native.h alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vcl {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Colours as 0x00BBGGRR, as the layouts that this layer reads give them.
using TColor = int;
inline constexpr TColor clBlue = 0x00FF0000;
inline constexpr TColor clWindowText = -0x7FFFFFF8;
inline constexpr TColor clBtnFace = -0x7FFFFFF1;

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels at the designed scale
  TColor Color = clWindowText;
};

class TWinControl;
class TControl;

// The widget behind a control: for the layer itself and its tests (native.h).
QWidget* widgetOf(const TControl* control);

// A control: a child window at a place in its parent.
class TControl : public TObject {
 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  std::string Name;

  void SetBounds(int left, int top, int width, int height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  TWinControl* Parent() const { return parent_; }

  // The name a screen reader announces. Labels and buttons default to their
  // caption; a control whose meaning comes from a label beside it names it here.
  void SetAccessibleName(const std::string& name);
  std::string AccessibleName() const;

  // The font this control draws with; ParentFont on means the form's font.
  void SetFont(const TFont& font);
  const TFont& Font() const { return font_; }
  bool ParentFont() const { return parentFont_; }

  // How the control answers the letter of an accelerator (upper case), typed
  // with Alt or, while a button has the focus, alone: true when it took the
  // key. A held key's repeats come with autoRepeat and act on nothing.
  virtual bool answerAccelerator(char16_t letter, bool withAlt, bool autoRepeat) {
    (void)letter, (void)withAlt, (void)autoRepeat;
    return false;
  }
  // Whether a letter typed alone while this control has the focus is an
  // accelerator, as it is on a button.
  virtual bool takesLetterAccelerators() const { return false; }

 protected:
  QWidget* widget() const { return widget_; }
  TControl(TWinControl* parent, QWidget* widget);
  // Called when the form's font changes or is scaled; controls that keep their
  // own font re-apply it.
  virtual void applyFont(double scale);
  friend class TForm;
  friend class TWinControl;
  friend QWidget* widgetOf(const TControl* control);

 private:
  TWinControl* parent_;
  QWidget* widget_;
  TFont font_;
  bool parentFont_ = true;

 protected:
  bool namedByOwner_ = false;  // a caption change then keeps the given name
  std::string givenName_;
};

// A control that can hold children and may take the keyboard focus.
class TWinControl : public TControl {
 public:
  // Position in the parent's tab order; controls that take no focus ignore it.
  int TabOrder = 0;
  bool TabStop = true;
  void SetFocus();
  bool Focused() const;
  const std::vector<TControl*>& Controls() const { return children_; }

  // The window at the top of a tree of controls (a form) owns every control
  // and component made in it, and sets the scale of its fonts; below it, both
  // are asked of the parent.
  virtual void adopt(TObject* component);
  virtual double fontScale() const;

 protected:
  TWinControl(TWinControl* parent, QWidget* widget);
  friend class TControl;

 private:
  std::vector<TControl*> children_;
};

}  // namespace vcl
