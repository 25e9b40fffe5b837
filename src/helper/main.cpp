// The privileged helper: started by the system bus when the process services
// ask for an act the system refuses their user. It does exactly one of two
// acts, on exactly the process whose pidfd it is handed, once polkit says
// the caller may: end it (SIGKILL), or give it one of the four priority
// classes. It takes no PID, no signal number, no nice value, no path and no
// string from the caller, runs nothing, and exits when idle.
//
// It starts as root only to become a system user of its own, which keeps
// CAP_KILL and CAP_SYS_NICE and can gain nothing: any flaw in it is never
// root's files. Every local user may call it, at once: the queue (queue.h)
// bounds what each may hold, and nothing it asks the bus blocks its loop.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "busref.h"
#include "platform/linux/helperbus.h"
#include "platform/linux/pidhandle.h"
#include "platform/linux/priority.h"
#include "platform/linux/procfs.h"
#include "platform/linux/reschedule.h"
#include "platform/priorityclasses.h"
#include "polkit.h"
#include "queue.h"
#include "switches.h"
#include "target.h"

namespace {

using namespace helper;
using namespace platform;
namespace hb = platform::helperbus;

constexpr std::uint64_t kIdleUsec = 30ULL * 1000000;
// The bus's own deadline for polkit's answer: past the queue's, which decides.
constexpr std::uint64_t kPolkitCallSlackUsec = 60ULL * 1000000;
constexpr const char* kUser = "listprocesses-helper";

// ---- who it runs as

// From root: the bounding set cut to the two, then the helper's own user,
// keeping the two. Started by systemd as that user already (with the two as
// ambient capabilities), the same end state is checked. Either way: no new
// privileges, nothing inheritable that matters, nothing else held.
bool becomeItsOwnUser(std::string& why) {
  constexpr std::uint64_t kTwo = (1ULL << CAP_KILL) | (1ULL << CAP_SYS_NICE);
  for (int cap = 0; cap <= 63; ++cap) {
    if (cap == CAP_KILL || cap == CAP_SYS_NICE) continue;
    int held = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
    if (held < 0) break;  // past the kernel's last capability
    if (held == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      why = std::string("could not drop capability ") + std::to_string(cap) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (geteuid() == 0 || getuid() == 0) {
    errno = 0;
    passwd* pw = getpwnam(kUser);
    if (!pw || pw->pw_uid == 0) {
      why = std::string("no system user ") + kUser + " to run as";
      return false;
    }
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
        prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) {
      why = std::string("could not become ") + kUser + ": " + std::strerror(errno);
      return false;
    }
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) {
    why = std::string("capget: ") + std::strerror(errno);
    return false;
  }
  auto bits = [&](std::uint32_t __user_cap_data_struct::*field) {
    return static_cast<std::uint64_t>(data[0].*field) | static_cast<std::uint64_t>(data[1].*field) << 32;
  };
  if ((bits(&__user_cap_data_struct::permitted) & kTwo) != kTwo) {
    why = "CAP_KILL and CAP_SYS_NICE are not both given";
    return false;
  }
  // Already exactly the two (systemd gave them): nothing to set, and a system
  // call filter may refuse capset.
  if (bits(&__user_cap_data_struct::permitted) != kTwo || bits(&__user_cap_data_struct::effective) != kTwo) {
    __user_cap_data_struct two[_LINUX_CAPABILITY_U32S_3]{};
    for (int cap : {CAP_KILL, CAP_SYS_NICE}) {
      two[CAP_TO_INDEX(cap)].effective |= CAP_TO_MASK(cap);
      two[CAP_TO_INDEX(cap)].permitted |= CAP_TO_MASK(cap);
    }
    if (syscall(SYS_capset, &header, two) != 0) {
      why = std::string("capset: ") + std::strerror(errno);
      return false;
    }
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = std::string("no new privileges: ") + std::strerror(errno);
    return false;
  }
  uid_t r = 0, e = 0, s = 0;
  if (getresuid(&r, &e, &s) != 0 || r == 0 || e == 0 || s == 0) {
    why = "it still holds uid 0";
    return false;
  }
  return true;
}

// A flood of calls that carry descriptors must never meet the soft limit of
// 1024 a bus hands the services it starts: the hard limit is the helper's.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// ---- the bus side of the queue

struct BusRequest : Request {
  MessageRef call;  // holds the pidfd; answered at the end
  SlotRef identifying, asking, watching;
};

std::string errnoName(SysError e) {
  const char* name = strerrorname_np(e.code());
  return name ? name : "?";
}

int failed(sd_bus_error* error, SysError e) {
  if (e == ESRCH) return sd_bus_error_set(error, hb::kErrorGone, "the process has ended");
  if (e == EINVAL) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not a pidfd of a process");
  return sd_bus_error_set(error, hb::kErrorFailed, errnoName(e).c_str());
}

class BusWorld final : public World {
 public:
  explicit BusWorld(sd_bus* bus) : bus_(bus), queue_(*this, getpid()) {}
  Queue& queue() { return queue_; }

  std::uint64_t now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
  }

  // Asked of the bus without waiting: a blocking query would read on
  // meanwhile, and every call read holds its descriptors.
  int identify(Request& r) override {
    auto& b = static_cast<BusRequest&>(r);
    sd_bus_slot* slot = nullptr;
    int e = sd_bus_call_method_async(bus_, &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetConnectionCredentials", onCredentials, &b,
                                     "s", r.sender.c_str());
    b.identifying.reset(slot);
    return e;
  }

  int ask(Request& r) override {
    auto& b = static_cast<BusRequest&>(r);
    r.cancellationId = "listprocesses-" + std::to_string(getpid()) + "-" + std::to_string(r.id);
    MessageRef check;
    bool interactive = sd_bus_message_get_allow_interactive_authorization(b.call.get()) > 0;
    if (int e = newCheck(bus_, r, interactive, check); e < 0) return e;
    sd_bus_slot* slot = nullptr;
    int e = sd_bus_call_async(bus_, &slot, check.get(), onAnswer, &b, r.within + kPolkitCallSlackUsec);
    b.asking.reset(slot);
    return e;
  }

  int watch(Request& r) override {
    auto& b = static_cast<BusRequest&>(r);
    std::string match =
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='"
        "NameOwnerChanged',"
        "arg0='" +
        r.sender + "'";
    sd_bus_slot* slot = nullptr;
    int e = sd_bus_add_match_async(bus_, &slot, match.c_str(), onCallerGone, nullptr, &b);
    b.watching.reset(slot);
    return e;
  }

  void cancel(Request& r) override {
    static_cast<BusRequest&>(r).asking.reset();  // its answer is no longer awaited
    sendCancel(bus_, r);
  }

  void describe(Request& r) override { helper::describe(r.target, true); }

  Verdict act(Request& r) override {
    // The act is for what the prompt described: still that process, under
    // the same name, with the same real and effective uids.
    std::string change;
    SysError e = stillAsDescribed(r.target, change);
    if (e == EACCES)
      return Verdict{hb::kErrorFailed, "the process is no longer the one described",
                     "authorized, refused: the target changed: " + change, true};
    if (e == 0) {
      if (r.terminate) {
        // An ended process is refused as the process services refuse it: a
        // signal to it would succeed and do nothing.
        e = allThreadsEnded(r.target.fd) ? EACCES : signalWouldBeDiscarded(r.target.fd, r.target.pid);
        if (e == 0) e = signalProcess(r.target.fd, r.target.pid, SIGKILL);
      } else if (allThreadsEnded(r.target.fd)) {
        e = EACCES;
      } else {
        // Every thread is checked to be the process's right before it
        // changes, and the process to have held its PID throughout. The
        // group moves only through the caller's file of it.
        OwnAutogroup group;
        e = OwnAutogroup::find(r.target.fd, r.target.pid, group, r.group);
        if (e == 0)
          e = setClassOfProcess(r.target.fd, r.target.pid, *settingForClass(r.priorityClass), group);
        if (e == 0 && !pidfdAlive(r.target.fd)) e = ESRCH;
      }
    }
    if (e == 0) return Verdict{nullptr, "", "done", true};
    // EACCES: it has ended and waits for its parent, or the kernel would throw
    // the signal away (a kernel thread, the namespace's init); refused either way.
    const char* name = e == ESRCH ? hb::kErrorGone : e == EACCES ? hb::kErrorEnded : hb::kErrorFailed;
    const char* message = e == ESRCH    ? "the process has ended"
                          : e == EACCES ? "the process has already ended, or takes no signal"
                                        : "";
    return Verdict{name, e == ESRCH || e == EACCES ? message : errnoName(e),
                   "authorized, failed: " + errnoName(e), true};
  }

  void answer(Request& r, const Verdict& v) override {
    log(r, v.logged);
    auto& b = static_cast<BusRequest&>(r);
    if (!v.reply) return;
    if (v.error)
      sd_bus_reply_method_errorf(b.call.get(), v.error, "%s", v.message.c_str());
    else
      sd_bus_reply_method_return(b.call.get(), "");
  }

  // The one line a decision leaves in the system's authentication log.
  static void log(const Request& r, const std::string& outcome) {
    char caller[96];
    if (r.identified)
      std::snprintf(caller, sizeof caller, "caller uid %u pid %u", r.callerUid, r.callerPid);
    else
      std::snprintf(caller, sizeof caller, "caller %s (not yet identified)", r.sender.c_str());
    char line[1536];
    std::snprintf(line, sizeof line, "%s: %s \"%s\" (PID %d) of %s (uid %u): %s", caller, actOf(r).c_str(),
                  quoted(r.target.name).c_str(), r.target.pid, r.target.owner.c_str(), r.target.ownerUid,
                  outcome.c_str());
    syslog(LOG_NOTICE, "%s", line);
    switches::logLine(line);
  }

 private:
  static int onCredentials(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& b = *static_cast<BusRequest*>(userdata);
    BusWorld& world = *current;
    std::uint32_t uid = 0, pid = 0;
    bool hasUid = false, hasPid = false;
    int e = sd_bus_message_is_method_error(reply, nullptr) ? -EACCES : 0;
    if (e == 0) e = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (e >= 0) {
      e = sd_bus_message_enter_container(reply, 'e', "sv");
      if (e <= 0) break;
      const char* key = nullptr;
      if ((e = sd_bus_message_read(reply, "s", &key)) < 0) break;
      if (std::strcmp(key, "UnixUserID") == 0) {
        e = sd_bus_message_read(reply, "v", "u", &uid);
        hasUid = e >= 0;
      } else if (std::strcmp(key, "ProcessID") == 0) {
        e = sd_bus_message_read(reply, "v", "u", &pid);
        hasPid = e >= 0;
      } else {
        e = sd_bus_message_skip(reply, "v");
      }
      if (e >= 0) e = sd_bus_message_exit_container(reply);
    }
    std::uint64_t id = b.id;
    world.queue_.identified(id, e < 0 || !hasUid || !hasPid ? -EIO : 0, uid, pid);
    return 1;
  }

  static int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& b = *static_cast<BusRequest*>(userdata);
    BusWorld& world = *current;
    std::uint64_t id = b.id;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(reply);
      world.queue_.answered(id, false, e && e->name ? e->name : "?");
      return 1;
    }
    int yes = 0, challenge = 0;
    bool read = sd_bus_message_enter_container(reply, 'r', "bba{ss}") >= 0 &&
                sd_bus_message_read(reply, "bb", &yes, &challenge) >= 0;
    world.queue_.answered(id, read && yes, read ? "" : "a reply it could not read");
    return 1;
  }

  // The caller left the bus with its prompt open: the prompt is withdrawn.
  static int onCallerGone(sd_bus_message* signal, void* userdata, sd_bus_error*) {
    auto& b = *static_cast<BusRequest*>(userdata);
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &from, &to) < 0 || (to && *to)) return 0;
    current->queue_.callerGone(b.sender);
    return 0;
  }

 public:
  static BusWorld* current;

 private:
  sd_bus* bus_;
  Queue queue_;
};

BusWorld* BusWorld::current = nullptr;

// A call: its arguments checked and its target found before it is queued;
// what fails here is answered at once, its descriptors closed with it.
int onCall(sd_bus_message* m, bool terminate, bool withGroup, sd_bus_error* error) {
  auto r = std::make_unique<BusRequest>();
  r->terminate = terminate;
  int passed = -1;
  if (int e = sd_bus_message_read(m, "h", &passed); e < 0) return e;
  if (!terminate) {
    if (int e = sd_bus_message_read(m, "u", &r->priorityClass); e < 0) return e;
    if (!settingForClass(r->priorityClass))
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not one of the four classes");
  }
  if (withGroup) {
    // Used only if, when acting, it is the target's own group's file and the
    // target is alone in it (OwnAutogroup::find); kept until then.
    if (int e = sd_bus_message_read(m, "h", &r->group); e < 0) return e;
  }
  if (SysError e = targetOf(passed, r->target)) return failed(error, e);
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender) return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "no sender");
  r->sender = sender;
  r->within = switches::consentWithinUsec(hb::kConsentWithinUsec);
  describe(r->target, false);  // what an early refusal logs; the prompt's is read once admitted
  r->call.reset(sd_bus_message_ref(m));
  BusWorld::current->queue().arrive(std::move(r));
  return 1;
}

int onTerminate(sd_bus_message* m, void*, sd_bus_error* error) {
  return onCall(m, true, false, error);
}

int onSetPriorityClass(sd_bus_message* m, void*, sd_bus_error* error) {
  return onCall(m, false, false, error);
}

int onSetPriorityClassWithGroup(sd_bus_message* m, void*, sd_bus_error* error) {
  return onCall(m, false, true, error);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Terminate", "h", "", onTerminate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPriorityClass", "hu", "", onSetPriorityClass, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(hb::kSetPriorityClassWithGroup, "huh", "", onSetPriorityClassWithGroup,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// How long the loop may sleep: until the nearest deadline, or for good.
std::uint64_t untilNextDeadline(const Queue& queue, BusWorld& world) {
  std::uint64_t next = queue.nextDeadline(), now = world.now();
  return next == UINT64_MAX ? UINT64_MAX : next > now ? next - now : 0;
}

// Handles what came, then frees what ended; false when the bus is gone.
bool processAll(sd_bus* bus, Queue& queue) {
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    queue.reap();
    if (r < 0) return false;
    if (r == 0) return true;
  }
}

}  // namespace

int main() {
  switches::read();
  openlog("listprocesses-helper", LOG_PID, LOG_AUTHPRIV);
  raiseDescriptorLimit();
  std::string why;
  if (!becomeItsOwnUser(why)) {
    syslog(LOG_ERR, "not started: %s", why.c_str());
    std::fprintf(stderr, "listprocesses-helper: not started: %s\n", why.c_str());
    return 1;
  }
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) return 1;
  BusRef bus(opened);
  BusWorld world(bus.get());
  BusWorld::current = &world;
  Queue& queue = world.queue();
  if (sd_bus_add_object_vtable(bus.get(), nullptr, hb::kPath, hb::kInterface, kVtable, nullptr) < 0) return 1;
  if (sd_bus_request_name(bus.get(), hb::kName, 0) < 0) return 1;
  for (;;) {
    if (!processAll(bus.get(), queue)) break;
    queue.expire();
    queue.reap();
    // Idle only with nothing in the queue; else awake by the nearest deadline.
    int r = sd_bus_wait(bus.get(), queue.empty() ? kIdleUsec : untilNextDeadline(queue, world));
    if (r < 0 && r != -EINTR) break;
    if (r == 0 && queue.empty()) {
      // Idle: give the name back first, so that a call sent from now on
      // starts a new helper, then answer whatever came meanwhile.
      sd_bus_release_name(bus.get(), hb::kName);
      while (processAll(bus.get(), queue) && !queue.empty()) {
        queue.expire();
        queue.reap();
        if (sd_bus_wait(bus.get(), untilNextDeadline(queue, world)) < 0) break;
      }
      break;
    }
  }
  BusWorld::current = nullptr;
  return 0;
}
