#include "consent.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "../waiting.h"
#include "helperbus.h"

namespace platform::consent {

namespace {

// Long enough for a user to read the dialog and type a password.
constexpr std::uint64_t kAnswerWithinUsec = 10ULL * 60 * 1000000;
constexpr std::uint64_t kHookEveryUsec = 20 * 1000;

// The system bus, connected at first use and again after it went away. Only
// the one calling thread uses it.
sd_bus* systemBus() {
  static sd_bus* bus = nullptr;
  if (bus && sd_bus_is_open(bus) > 0) return bus;
  if (bus) bus = sd_bus_flush_close_unref(bus);
  if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  return bus;
}

struct Answer {
  bool done = false;
  int error = EIO;
};

int errorOf(const sd_bus_error* e) {
  std::string_view name = e && e->name ? e->name : "";
  if (name == helperbus::kErrorGone) return ESRCH;
  if (name == SD_BUS_ERROR_INVALID_ARGS) return EINVAL;
  if (name == helperbus::kErrorFailed) return EIO;
  // Refused, cancelled, no agent, no polkit, no helper, no answer in time:
  // every one means the act is not this user's to do.
  return EPERM;
}

int answered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->done = true;
  answer->error =
      sd_bus_message_is_method_error(reply, nullptr) ? errorOf(sd_bus_message_get_error(reply)) : 0;
  return 1;
}

// Sends the call and waits for its answer, running the wait hook meanwhile.
int call(sd_bus_message* message) {
  sd_bus* bus = sd_bus_message_get_bus(message);
  Answer answer;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, message, answered, &answer, kAnswerWithinUsec);
  if (r < 0) return EPERM;  // no way to ask
  while (!answer.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    WaitHook hook = waitHook();
    r = sd_bus_wait(bus, hook ? kHookEveryUsec : UINT64_MAX);
    if (r < 0 && r != -EINTR) break;
    if (hook) hook();
  }
  sd_bus_slot_unref(slot);
  return answer.done ? answer.error : EPERM;  // the bus went away: nothing was done by it
}

template <typename... Args>
int ask(const char* method, const char* signature, Args... args) {
  sd_bus* bus = systemBus();
  if (!bus) return EPERM;
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(bus, &message, helperbus::kName, helperbus::kPath,
                                         helperbus::kInterface, method);
  if (r >= 0) r = sd_bus_message_append(message, signature, args...);
  // The user may be asked: polkit shows its dialog only when the call says so.
  if (r >= 0) r = sd_bus_message_set_allow_interactive_authorization(message, 1);
  int error = r < 0 ? (r == -ENOMEM ? ENOMEM : EPERM) : call(message);
  sd_bus_message_unref(message);
  return error;
}

}  // namespace

bool available() {
  if (geteuid() == 0) return false;  // every right is root's already
  sd_bus* bus = systemBus();
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  bool found = false;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListActivatableNames", &error, &reply, "") >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "s") > 0) {
    const char* name = nullptr;
    while (!found && sd_bus_message_read(reply, "s", &name) > 0)
      found = std::strcmp(name, helperbus::kName) == 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return found;
}

int terminate(int pidfd) {
  return ask("Terminate", "h", pidfd);
}

int setPriorityClass(int pidfd, std::uint32_t priorityClass) {
  return ask("SetPriorityClass", "hu", pidfd, priorityClass);
}

}  // namespace platform::consent
