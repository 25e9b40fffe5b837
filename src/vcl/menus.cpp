#include "menus.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "accessible.h"
#include "controls.h"
#include "qtbridge.h"

namespace vcl {

using namespace detail;

TMenuItem::TMenuItem(TPopupMenu* menu) : action_(new QAction(menu->menu_)) {
  menu->menu_->addAction(action_);
  menu->items_.emplace_back(this);
  QObject::connect(action_, &QAction::triggered, action_, [this] { fire(OnClick, this); });
}

void TMenuItem::SetCaption(const std::string& caption) {
  caption_ = caption;
  action_->setText(toQt(caption));
}

TPopupMenu::TPopupMenu(TWinControl* owner) : menu_(new QMenu(owner ? widgetOf(owner) : nullptr)) {
  setAccessibleKind(menu_, AccessibleKind::PopupMenu);
  if (owner) owner->adopt(this);
}

TPopupMenu::~TPopupMenu() {
  items_.clear();
  delete menu_;
}

void TPopupMenu::Popup(int x, int y) {
  // A menu is a window of its own: it takes the face of the window it belongs to.
  if (QWidget* owner = menu_->parentWidget()) menu_->setFont(owner->window()->font());
  menu_->popup(QPoint(x, y));
}

}  // namespace vcl
