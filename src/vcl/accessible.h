// Private to the layer: what a screen reader is told of each kind, where Qt's
// own accessibility says less, or more, than a user needs.
#pragma once

class QWidget;

namespace vcl::detail {

// The role a widget of the layer announces itself with, where it is not Qt's.
enum class AccessibleKind { Window, Group };
void setAccessibleKind(QWidget* widget, AccessibleKind kind);

// Installs the layer's accessibility once, before the first window is made.
void installAccessibility();

}  // namespace vcl::detail
