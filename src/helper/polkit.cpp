/*
 * Words an act for the prompt and the log, and builds the two messages that open and withdraw a
 * polkit check. newCheck only builds its message, and BusWorld::ask sends it; sendCancel sends at
 * once. Both carry the request's cancellationId, so it must be set before newCheck and stay
 * unchanged until the check is over.
 */
#include "polkit.h"

#include "platform/linux/helperbus.h"
#include "platform/priorityclasses.h"

namespace helper {

namespace hb = platform::helperbus;

namespace {
constexpr const char* kPolkit = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthority = "org.freedesktop.PolicyKit1.Authority";
}  // namespace

const char* className(std::uint32_t priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return "Low";
    case NORMAL_PRIORITY_CLASS: return "Normal";
    case HIGH_PRIORITY_CLASS: return "High";
    case REALTIME_PRIORITY_CLASS: return "Real-time";
    // Reached for an end too: newCheck evaluates className even then, with priorityClass still 0.
    default: return "?";
  }
}

std::string actOf(const Request& r) {
  return r.terminate ? "end" : std::string("set the ") + className(r.priorityClass) + " class of";
}

std::string promptOf(const Request& r) {
  std::string target =
      "\"" + quoted(r.target.name) + "\" (PID " + std::to_string(r.target.pid) + ") of " + r.target.owner;
  return r.terminate ? "Authentication is required to end " + target
                     : "Authentication is required to give " + target + " the " + className(r.priorityClass) +
                           " priority class";
}

// On the caller's bus name, never a PID the caller could have lost to
// another process.
int newCheck(sd_bus* bus, const Request& r, bool interactive, MessageRef& out) {
  sd_bus_message* m = nullptr;
  int e = sd_bus_message_new_method_call(bus, &m, kPolkit, kAuthorityPath, kAuthority, "CheckAuthorization");
  // Owns the message before the error check, so each early return releases it; m is only borrowed
  // from here on.
  MessageRef call(m);
  if (e < 0) return e;
  const char* action = r.terminate ? hb::kTerminateAction : hb::kSetPriorityAction;
  e = sd_bus_message_append(m, "(sa{sv})s", "system-bus-name", 1, "name", "s", r.sender.c_str(), action);
  if (e < 0) return e;
  const std::string prompt = promptOf(r), pid = std::to_string(r.target.pid);
  // The details carry the name as the list shows it; only the sentence quotes it.
  e = sd_bus_message_append(m, "a{ss}", r.terminate ? 4 : 5, "polkit.message", prompt.c_str(), "pid",
                            pid.c_str(), "name", r.target.name.c_str(), "owner", r.target.owner.c_str(),
                            "class", className(r.priorityClass));
  if (e < 0) return e;
  e = sd_bus_message_append(m, "us", interactive ? 1u : 0u, r.cancellationId.c_str());
  if (e < 0) return e;
  out = std::move(call);
  return 0;
}

int sendCancel(sd_bus* bus, const Request& r) {
  // With no slot and no callback, a failed withdrawal goes unnoticed; the request ends regardless.
  return sd_bus_call_method_async(bus, nullptr, kPolkit, kAuthorityPath, kAuthority,
                                  "CancelCheckAuthorization", nullptr, nullptr, "s",
                                  r.cancellationId.c_str());
}

}  // namespace helper
