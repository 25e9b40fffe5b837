// The layer's own window frame, for Wayland compositors that leave the frame
// to the client: a caption with the icon, the title, minimise and close, and
// a raised edge. It has no maximise: no window of the layer has that command.
#pragma once

class QWidget;

namespace vcl::detail {

// Frames a top-level window whose layout places its content (a dialog): its
// contents margins make room for the caption and the edge.
void frameWithLayout(QWidget* window);

// A frame window that holds `content` (made its child) at the content's own
// size: for a form, whose controls sit at fixed places. Closing the frame
// closes the content first, which may refuse.
QWidget* makeFrameFor(QWidget* content);
// Sizes the frame around its content after the content's size changed.
void fitFrame(QWidget* frame);

}  // namespace vcl::detail
