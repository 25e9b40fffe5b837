// Private to the layer: what a screen reader is told of each kind, where Qt's
// own accessibility says less, or more, than a user needs.
#pragma once

class QString;
class QWidget;

namespace vcl::detail {

// The role a widget of the layer announces itself with, where it is not Qt's.
enum class AccessibleKind { Window, Group, DropDown, PopupMenu };
void setAccessibleKind(QWidget* widget, AccessibleKind kind);

// Tells a screen reader that a drop-down box now shows text: read while the
// box has the focus, as the new value; never for an empty one.
void dropDownShows(QWidget* box, const QString& text);

// Installs the layer's accessibility once, before the first window is made.
void installAccessibility();

}  // namespace vcl::detail
