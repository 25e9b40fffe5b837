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

class TMenuItem : public TObject {
 public:
  explicit TMenuItem(TPopupMenu* menu);
  void SetCaption(const std::string& caption);
  std::string Caption() const { return caption_; }
  std::string Name;
  TNotifyEvent OnClick;
  QAction* action() const { return action_; }

 private:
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
  QMenu* menu() const { return menu_; }

 private:
  friend class TMenuItem;
  QMenu* menu_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
};

}  // namespace vcl
