// The Qt objects behind the layer's kinds, for the layer itself and for tests
// that drive or inspect the real widgets. The program never includes this.
#pragma once

#include "controls.h"
#include "menus.h"

namespace vcl {

inline QWidget* widgetOf(const TControl* control) {
  return control->widget_;
}
inline QAction* actionOf(const TMenuItem* item) {
  return item->action_;
}
inline QMenu* menuOf(const TPopupMenu* menu) {
  return menu->menu_;
}

}  // namespace vcl
