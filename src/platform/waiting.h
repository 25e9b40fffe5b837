// What the process services do while a call waits on the user. Asking for
// consent to act on a process the caller has no right to (Linux: polkit) can
// take as long as typing a password; a window that stopped painting
// meanwhile would look hung. The program installs a hook that keeps its
// window painting and takes no input; a waiting call runs it every few tens
// of milliseconds with true until it returns, and once with false when the
// wait is over, so that the program can show it is busy for as long as it
// waits. The hook must make no process call of its own: calls still come
// from one thread, one at a time.
#pragma once

namespace platform {

using WaitHook = void (*)(bool waiting);

// Installs hook (nullptr: wait without one) and returns the previous one.
WaitHook setWaitHook(WaitHook hook);
WaitHook waitHook();

}  // namespace platform
