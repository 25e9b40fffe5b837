// Pop-up menus.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controls.h"

class QMenu;
class QAction;

namespace vcl {

class TPopupMenu;
class TMenuItem;

// The Qt objects behind a menu: for the layer itself and its tests (native.h).
QAction* actionOf(const TMenuItem* item);
QMenu* menuOf(const TPopupMenu* menu);

class TMenuItem : public TObject {
 public:
  explicit TMenuItem(TPopupMenu* menu);
  void SetCaption(const std::string& caption);
  std::string Caption() const { return caption_; }
  std::string Name;
  TNotifyEvent OnClick;

 private:
  friend QAction* actionOf(const TMenuItem* item);
  std::string caption_;
  QAction* action_;
};

class TPopupMenu : public TObject {
 public:
  explicit TPopupMenu(TWinControl* owner);
  ~TPopupMenu() override;
  std::string Name;
  bool AutoPopup = true;
  // Opens the menu with its top-left corner at a screen point.
  void Popup(int x, int y);
  const std::vector<std::unique_ptr<TMenuItem>>& Items() const { return items_; }

 private:
  friend class TMenuItem;
  friend QMenu* menuOf(const TPopupMenu* menu);
  QMenu* menu_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

}  // namespace vcl
