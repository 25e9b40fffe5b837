#include "consent.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "../waiting.h"
#include "helperbus.h"

namespace platform::consent {

namespace {

// The helper's own deadline, and a little more: its answer always decides.
constexpr std::uint64_t kAnswerWithinUsec = helperbus::kCallerWaitsUsec;
constexpr std::uint64_t kHookEveryUsec = 20 * 1000;
// The bus itself answers what it can start at once; a bus that does not
// within this is as good as none.
constexpr std::uint64_t kBusAnswersWithinUsec = 5ULL * 1000000;

// The system bus, connected at first use and again after it went away. Only
// the one calling thread uses it.
sd_bus*& theBus() {
  static sd_bus* bus = nullptr;
  return bus;
}

sd_bus* systemBus() {
  sd_bus*& bus = theBus();
  if (bus && sd_bus_is_open(bus) > 0) return bus;
  if (bus) bus = sd_bus_close_unref(bus);  // flushing could wait on a bus that went silent
  if (sd_bus_open_system(&bus) < 0) bus = nullptr;
  return bus;
}

// A bus that did not answer in time is left, so that the next call starts
// afresh instead of queueing behind what it never read.
void dropBus() {
  sd_bus*& bus = theBus();
  if (bus) bus = sd_bus_close_unref(bus);
}

std::uint64_t nowUsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

struct Answer {
  bool done = false;
  int error = EIO;
  bool (*read)(sd_bus_message* reply) = nullptr;  // what to take from a reply
};

int errorOf(const sd_bus_error* e) {
  std::string_view name = e && e->name ? e->name : "";
  if (name == helperbus::kErrorGone) return ESRCH;
  if (name == SD_BUS_ERROR_INVALID_ARGS) return EINVAL;
  if (name == helperbus::kErrorFailed) return EIO;
  if (name == helperbus::kErrorEnded) return EACCES;
  if (name == helperbus::kErrorBusy) return EBUSY;
  // Refused, cancelled, no agent, no polkit, no helper, no answer in time:
  // every one means the act is not this user's to do.
  return EPERM;
}

int answered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<Answer*>(userdata);
  answer->done = true;
  answer->error =
      sd_bus_message_is_method_error(reply, nullptr) ? errorOf(sd_bus_message_get_error(reply)) : 0;
  if (answer->error == 0 && answer->read && !answer->read(reply)) answer->error = EIO;
  return 1;
}

// Sends the call and waits for its answer, running the wait hook meanwhile,
// so that the window paints even while a bus or the user takes their time.
int call(sd_bus_message* message, std::uint64_t withinUsec = kAnswerWithinUsec,
         bool (*read)(sd_bus_message*) = nullptr) {
  sd_bus* bus = sd_bus_message_get_bus(message);
  Answer answer;
  answer.read = read;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(bus, &slot, message, answered, &answer, withinUsec);
  if (r < 0) return EPERM;  // no way to ask
  // The bus's own timeout does not cover its handshake: this one does.
  const std::uint64_t deadline = nowUsec() + withinUsec;
  bool late = false;
  WaitHook hooked = nullptr;  // the hook that was told of the wait, to be told of its end
  while (!answer.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    const std::uint64_t now = nowUsec();
    if ((late = now >= deadline)) break;
    WaitHook hook = waitHook();
    std::uint64_t wait = deadline - now;
    if (hook && wait > kHookEveryUsec) wait = kHookEveryUsec;
    r = sd_bus_wait(bus, wait);
    if (r < 0 && r != -EINTR) break;
    if (hook) (hooked = hook)(true);
  }
  if (hooked) hooked(false);
  sd_bus_slot_unref(slot);
  if (late || r < 0) dropBus();
  return answer.done ? answer.error : EPERM;  // no answer: nothing was done by it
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

static bool listsTheHelper(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, 'a', "s") <= 0) return false;
  const char* name = nullptr;
  while (sd_bus_message_read(reply, "s", &name) > 0)
    if (std::strcmp(name, helperbus::kName) == 0) return true;
  return false;
}

bool available() {
  if (geteuid() == 0) return false;  // every right is root's already
  sd_bus* bus = systemBus();
  if (!bus) return false;
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(bus, &message, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "ListActivatableNames");
  bool found = r >= 0 && call(message, kBusAnswersWithinUsec, listsTheHelper) == 0;
  sd_bus_message_unref(message);
  return found;
}

SysError terminate(int pidfd) {
  return ask("Terminate", "h", pidfd);
}

SysError setPriorityClass(int pidfd, std::uint32_t priorityClass, int group) {
  if (group >= 0) return ask(helperbus::kSetPriorityClassWithGroup, "huh", pidfd, priorityClass, group);
  return ask("SetPriorityClass", "hu", pidfd, priorityClass);
}

}  // namespace platform::consent
