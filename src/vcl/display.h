// Which window system the program opens, decided before Qt starts: Qt ends the
// program with an abort when it cannot open one, and on Wayland compositors
// that leave the frame to the client it draws a frame that offers to maximise
// a window that has no such command.
#pragma once

#include <string>

namespace vcl::detail {

// What the machine offers, as the start-up finds it.
struct DisplayFacts {
  std::string chosen;       // -platform or QT_QPA_PLATFORM; empty when the user chose none
  std::string waylandName;  // WAYLAND_DISPLAY; empty when unset
  bool waylandOpens = false;
  bool serverFrames = false;   // the compositor draws frames (xdg-decoration)
  bool waylandPlugin = false;  // Qt's Wayland platform is installed
  std::string x11Name;         // -display or DISPLAY
  bool x11Opens = false;
};

struct DisplayChoice {
  std::string platform;    // what Qt is told; empty: what the user chose stands
  bool ownFrames = false;  // Qt draws no frame: the layer draws its own
  std::string error;       // non-empty: nothing can be opened, and why
};

// Prefers, where the user chose nothing: Wayland where the compositor frames
// windows, else X11 (XWayland on a Wayland desktop: the compositor frames
// it), else Wayland with the layer's own frames.
DisplayChoice chooseDisplay(const DisplayFacts& facts);

// Finds the facts, applies the choice before Qt starts, and exits with a
// clear message and status 1 when no display can be opened.
void openTheDisplay(int argc, char** argv);

// Whether this run draws its own window frames; tests may turn them on.
bool drawsOwnFrames();
void setOwnFrames(bool on);

void beginStart();
void endStart();

// Runs make(); a fatal message from Qt inside it (a display or platform that
// fails to open) ends the program with that message and status 1, not an abort.
template <typename F>
void withoutAbortOnStart(F&& make) {
  beginStart();
  make();
  endStart();
}

}  // namespace vcl::detail
