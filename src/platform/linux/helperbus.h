// What the process services and their privileged helper agree on over the
// system bus: the helper's names, its two methods and the errors it answers.
//
//   Terminate(h pidfd)                      SIGKILL through the pidfd
//   SetPriorityClass(h pidfd, u class)      one of the four classes, every thread
//   SetPriorityClassWithGroup(h pidfd, u class, h autogroup)
//                                           the same, and the process's autogroup
//                                           (its /proc file, which the caller may
//                                           open and the helper may not) where the
//                                           process is alone in it
//
// Each asks polkit for its own action on the caller's bus name, with
// interaction when the caller allows it, and acts only through the pidfd.
#pragma once

#include <cstdint>

namespace platform::helperbus {

// How long the helper waits for polkit's answer (a user reading the prompt and
// typing a password) before it cancels the prompt and refuses; the process
// services wait half a minute longer, so that the helper's answer decides.
inline constexpr std::uint64_t kConsentWithinUsec = 5ULL * 60 * 1000000;
inline constexpr std::uint64_t kCallerWaitsUsec = kConsentWithinUsec + 30ULL * 1000000;

inline constexpr const char* kName = "io.github.listprocesses.Helper";
inline constexpr const char* kPath = "/io/github/listprocesses/Helper";
inline constexpr const char* kInterface = "io.github.listprocesses.Helper";

inline constexpr const char* kSetPriorityClassWithGroup = "SetPriorityClassWithGroup";

inline constexpr const char* kTerminateAction = "io.github.listprocesses.terminate";
inline constexpr const char* kSetPriorityAction = "io.github.listprocesses.set-priority";

// The process has ended (before consent was given, or while it was asked).
inline constexpr const char* kErrorGone = "io.github.listprocesses.Helper.Error.ProcessGone";
// The act itself failed; the message holds the system's errno name.
inline constexpr const char* kErrorFailed = "io.github.listprocesses.Helper.Error.Failed";
// The process has already ended (every thread, waiting for its parent), or
// the kernel would throw its signal away (a kernel thread, the init of the
// namespace).
inline constexpr const char* kErrorEnded = "io.github.listprocesses.Helper.Error.ProcessEnded";
// Too many acts wait for consent (this caller's, or all callers'): try later.
inline constexpr const char* kErrorBusy = "io.github.listprocesses.Helper.Error.Busy";
// Not authorised (refused, cancelled, no agent, no polkit):
//   org.freedesktop.DBus.Error.AccessDenied
// Not a pidfd, or not one of the four classes:
//   org.freedesktop.DBus.Error.InvalidArgs

}  // namespace platform::helperbus
