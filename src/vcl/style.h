// Private to the layer: the user's widget style, with the few proportions the
// window's layout was drawn for.
#pragma once

class QStyle;

namespace vcl::detail {

// Wraps the application's current style (the user's choice stays in force)
// and installs the wrapper; idempotent.
void installLayerStyle();

}  // namespace vcl::detail
