// Labels, group boxes, combo boxes and list boxes.
#pragma once

#include <memory>
#include <string>

#include "controls.h"

namespace vcl {

class TPopupMenu;
class ListModel;

class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl* parent);
  // "&" marks the next letter as the accelerator, drawn underlined. The label
  // grows or shrinks to its caption.
  void SetCaption(const std::string& caption);
  const std::string& Caption() const { return caption_; }
  // The control an accelerator moves the focus to; none does nothing.
  TWinControl* FocusControl = nullptr;
  // Makes this label the one a screen reader reads as control's name, for
  // kinds whose own name is their current text (a combo box reads as its
  // chosen item). No key reaches the control through it.
  void SetLabelFor(TControl* control);

  // Alt and the caption's letter move the focus to FocusControl.
  bool answerAccelerator(char16_t letter, bool withAlt, bool autoRepeat) override;

 protected:
  void applyFont(double scale) override;

 private:
  std::string caption_;
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TWinControl* parent);
  void SetCaption(const std::string& caption);
  std::string Caption() const;
};

// A list of strings, each with an attached pointer that the owner manages.
class TStrings {
 public:
  virtual ~TStrings() = default;
  virtual int Count() const = 0;
  virtual std::string Strings(int index) const = 0;
  virtual void* Objects(int index) const = 0;
  virtual int Add(const std::string& text) { return AddObject(text, nullptr); }
  virtual int AddObject(const std::string& text, void* object) = 0;
  virtual void Clear() = 0;
  // Nested by a counter: the owning control repaints once when it returns to 0.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
};

// A drop-down list: the user picks one of the items and cannot type.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TWinControl* parent);
  ~TComboBox() override;
  TStrings* Items() const { return items_.get(); }
  int ItemIndex() const;
  void SetItemIndex(int index);  // fires nothing
  std::string Text() const;
  // Once for every item the user picks, by mouse or keyboard; never from code.
  TNotifyEvent OnChange;

 private:
  std::unique_ptr<TStrings> items_;
};

// A single-selection list of lines, each with an attached object.
class TListBox : public TWinControl {
 public:
  explicit TListBox(TWinControl* parent);
  ~TListBox() override;
  TStrings* Items() const;
  // The selected line, or -1. Setting it selects that line, or none when the
  // number is outside the list, and fires nothing.
  int ItemIndex() const;
  void SetItemIndex(int index);
  // Removes every line and leaves their objects alone.
  void Clear();
  TPopupMenu* PopupMenu = nullptr;
  // On every change of the selected line that the user makes; never from code.
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  // The tooltip of a line, asked for only when the pointer rests on it.
  std::function<std::string(int line)> OnLineHint;

  // How many times the list has been painted; for checks that a rebuild
  // repaints once.
  int PaintCount() const;

 private:
  friend class ListModel;
  void userSelectionChanged();
  // While the lines are updated the view shows none: the selection is held
  // here, read and set as ItemIndex, and given to the view when the update ends.
  void holdSelection();
  void releaseSelection();
  int heldIndex_ = -1;
  ListModel* model_;  // owned by the view
  bool fromCode_ = false;
};

}  // namespace vcl
