// Private to the layer: what it does about input the user did not mean as a
// command (a stray click, a held key, a click given while the program was busy).
#pragma once

class QEvent;
class QWidget;

namespace vcl::detail {

// Presses, releases, keys, wheel turns and touches: what the user gives.
bool isUserInput(const QEvent* e);

// Makes every key event that repeats a held key say so (isAutoRepeat), for
// every control and every handler, before any of them sees it. The X server
// repeats a held key as a release and a press with one timestamp, and Qt
// marks the pair only when both are already queued when it reads the
// release: one that comes later, once a command has ended and the window is
// idle again, passes for a new press. Installed once, by the application.
void installHeldKeys();

// Only a left click gives widget the keyboard focus (Tab still does): a
// right or middle click on it neither presses it nor arms its keys.
void focusOnLeftClickOnly(QWidget* widget);

// Drops the input that waited in the queue while the program was busy, so
// that a click or key given meanwhile is not replayed afterwards as a new
// command on whatever the first one left selected.
void dropQueuedInput();

// Handles what is pending for a short while (paints, moves, the window
// system's own requests) while a command waits, and takes no input: the
// user's input, a request to close a window and a tooltip's question are
// dropped, so that no second command or call starts inside the first.
void processWithoutInput(int milliseconds);

// Brings back to the front the windows that a click sent behind another
// program's dialog while processWithoutInput waited on it.
void comeForwardAfterWaiting();

}  // namespace vcl::detail
