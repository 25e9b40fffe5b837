// The privileged helper: started by the system bus as root when the process
// services ask for an act the system refuses their user. It does exactly one
// of two acts, on exactly the process whose pidfd it is handed, once polkit
// says the caller may: end it (SIGKILL), or give it one of the four priority
// classes. It takes no PID, no signal number, no nice value, no path and no
// string from the caller, runs nothing, and exits when idle.
//
// It faces every local user at once. polkit is asked without waiting: a call
// waiting for consent is parked, and answered when polkit answers or the
// helper's own deadline passes (the prompt is then cancelled, so that a late
// password grants nothing); meanwhile every other caller is served. Each
// caller may have one call waiting, and all of them a few: the rest are
// answered at once, their descriptors closed. The prompt names the target;
// every decision leaves one line in the system's authentication log. The
// helper keeps only the capabilities of its two acts.
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "../visibletext.h"
#include "platform/linux/accounts.h"
#include "platform/linux/helperbus.h"
#include "platform/linux/kernel.h"
#include "platform/linux/priority.h"
#include "platform/linux/procfs.h"
#include "platform/linux/reschedule.h"
#include "platform/linux/testhooks.h"
#include "platform/priorityclasses.h"

namespace {

using namespace platform;

constexpr std::uint64_t kIdleUsec = 30ULL * 1000000;
// Long enough for a user to read the dialog and type a password; the process
// services wait a little longer, so that this deadline always decides.
constexpr std::uint64_t consentWithinUsec = helperbus::kConsentWithinUsec;
constexpr long kPidfsMagic = 0x50494446;  // PID_FS_MAGIC (Linux 6.9)
// Calls waiting for consent: one per calling user, a few in all.
constexpr int kWaitingPerUser = 1;
constexpr int kWaitingInAll = 8;

// The process behind a descriptor the caller passed, if it is a pidfd: sets
// its PID here, or says why not (EINVAL not a pidfd, ESRCH ended).
int pidOfPidfd(int fd, int& pid) {
  struct statfs fs {};
  bool pidfd = kernelFeatures().pidfs && fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kPidfsMagic;
  if (!pidfd) {  // before pidfs, an anonymous inode of its own name
    char path[48], link[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, link, sizeof link - 1);
    pidfd = n > 0 && std::string(link, static_cast<std::size_t>(n)) == "anon_inode:[pidfd]";
  }
  if (!pidfd) return EINVAL;
  char path[48], buf[1024];
  std::snprintf(path, sizeof path, "self/fdinfo/%d", fd);
  std::size_t n = 0;
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  if (readSmallFile(procFd, path, buf, sizeof buf - 1, n) != 0 || n == 0) return EIO;
  buf[n] = '\0';
  const char* at = std::strstr(buf, "\nPid:");
  pid = at ? std::atoi(at + 5) : 0;
  if (pid <= 0) return pid < 0 ? ESRCH : EINVAL;  // -1: it has been reaped; 0: not in this PID namespace
  return 0;
}

// What the prompt and the log say of the target: its name as the list shows
// it, and its owner.
struct Target {
  int fd = -1;  // owned by the call's message
  int pid = 0;
  std::string name = "?";
  std::uint32_t ownerUid = 0;
  std::string owner = "?";
};

void describe(Target& t) {
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return;
  ProcessRecord record;
  if (readProcess(procFd, t.pid, record) == 0)
    t.name = visibleText(std::string_view(record.entry.szExeFile, strnlen(record.entry.szExeFile, MAX_PATH)));
  char path[48], buf[4096];
  std::snprintf(path, sizeof path, "%d/status", t.pid);
  std::size_t n = 0;
  if (readSmallFile(procFd, path, buf, sizeof buf, n) == 0)
    if (auto status = parseStatus(std::string_view(buf, n))) {
      t.ownerUid = status->effectiveUid;
      std::string account;
      t.owner = AccountNames::system().nameOf(t.ownerUid, account) == 0 ? visibleText(account)
                                                                        : std::to_string(t.ownerUid);
    }
}

const char* className(std::uint32_t priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return "Low";
    case NORMAL_PRIORITY_CLASS: return "Normal";
    case HIGH_PRIORITY_CLASS: return "High";
    case REALTIME_PRIORITY_CLASS: return "Real-time";
    default: return "?";
  }
}

// One call, from its arrival to its answer.
struct Request {
  sd_bus_message* call = nullptr;  // kept: it holds the pidfd
  bool terminate = false;
  std::uint32_t priorityClass = 0;
  Target target;
  std::uint32_t callerUid = 0;
  pid_t callerPid = 0;
  std::string cancellationId;
  sd_bus_slot* asking = nullptr;    // the pending question to polkit
  sd_bus_slot* watching = nullptr;  // whether the caller goes away meanwhile

  ~Request() {
    sd_bus_slot_unref(watching);
    sd_bus_slot_unref(asking);
    sd_bus_message_unref(call);
  }
  std::string act() const {
    return terminate ? "end" : std::string("set the ") + className(priorityClass) + " class of";
  }
};

std::list<std::unique_ptr<Request>> waiting;
unsigned long asked = 0;

// The one line a decision leaves in the system's authentication log.
void logDecision(const Request& r, const char* outcome) {
  char line[1024];
  std::snprintf(line, sizeof line, "caller uid %u pid %d: %s \"%s\" (PID %d) of %s (uid %u): %s", r.callerUid,
                static_cast<int>(r.callerPid), r.act().c_str(), r.target.name.c_str(), r.target.pid,
                r.target.owner.c_str(), r.target.ownerUid, outcome);
  syslog(LOG_NOTICE, "%s", line);
#ifdef LP_HELPER_TEST_SWITCHES
  // The tests' machine has no system log: the same lines, to a file it names.
  if (const char* file = std::getenv("LP_TEST_LOG_FILE"))
    if (FILE* f = std::fopen(file, "ae")) {
      std::fprintf(f, "%s\n", line);
      std::fclose(f);
    }
#endif
}

int failed(sd_bus_error* error, int e) {
  if (e == ESRCH) return sd_bus_error_set(error, helperbus::kErrorGone, "the process has ended");
  if (e == EINVAL) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not a pidfd");
  if (e == EACCES) return sd_bus_error_set(error, helperbus::kErrorEnded, "the process has already ended");
  return sd_bus_error_set(error, helperbus::kErrorFailed, strerrorname_np(e) ? strerrorname_np(e) : "error");
}

// Answers the parked call with an error, and logs the decision.
void refuse(Request& r, const char* name, const char* message, const char* outcome) {
  logDecision(r, outcome);
  sd_bus_reply_method_errorf(r.call, name, "%s", message);
}

// The act itself, once polkit said yes.
void actOn(Request& r) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int e = 0;
  if (r.terminate) {
    // An ended process is refused as the process services refuse it: a
    // signal to it would succeed and do nothing.
    e = !pidfdAlive(r.target.fd)       ? ESRCH   // reaped: gone
        : allThreadsEnded(r.target.fd) ? EACCES  // a zombie
                                       : signalThroughPidfd(r.target.fd, SIGKILL);
  } else {
    // Every thread is checked to be the process's right before it changes,
    // and the process to have held its PID throughout.
    e = setClassOfProcess(r.target.fd, r.target.pid, *settingForClass(r.priorityClass));
    if (e == 0 && !pidfdAlive(r.target.fd)) e = ESRCH;
  }
  if (e == 0) {
    logDecision(r, "done");
    sd_bus_reply_method_return(r.call, "");
    return;
  }
  std::string outcome = std::string("authorized, failed: ") + (strerrorname_np(e) ? strerrorname_np(e) : "?");
  logDecision(r, outcome.c_str());
  failed(&error, e);
  sd_bus_reply_method_error(r.call, &error);
  sd_bus_error_free(&error);
}

void forget(Request* r) {
  waiting.remove_if([r](const std::unique_ptr<Request>& p) { return p.get() == r; });
}

// Tells polkit to close a prompt that no longer decides anything.
void cancel(sd_bus* bus, const Request& r) {
  sd_bus_call_method_async(bus, nullptr, "org.freedesktop.PolicyKit1",
                           "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority",
                           "CancelCheckAuthorization", nullptr, nullptr, "s", r.cancellationId.c_str());
}

int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* r = static_cast<Request*>(userdata);
  sd_bus* bus = sd_bus_message_get_bus(reply);
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    bool late =
        sd_bus_error_has_name(e, SD_BUS_ERROR_TIMEOUT) || sd_bus_error_has_name(e, SD_BUS_ERROR_NO_REPLY);
    if (late) cancel(bus, *r);  // a password typed from now on grants nothing
    std::string outcome = std::string(late ? "refused: no answer in time" : "refused: polkit said ") +
                          (late ? "" : (e && e->name ? e->name : "?"));
    refuse(*r, SD_BUS_ERROR_ACCESS_DENIED, "not authorized", outcome.c_str());
  } else {
    int yes = 0, challenge = 0;
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") >= 0 &&
        sd_bus_message_read(reply, "bb", &yes, &challenge) >= 0 && yes)
      actOn(*r);
    else
      refuse(*r, SD_BUS_ERROR_ACCESS_DENIED, "not authorized", "refused");
  }
  forget(r);
  return 1;
}

// The caller left the bus with its prompt open: the prompt is withdrawn, so
// that a password typed into it grants nothing, and the call is dropped.
int onCallerGone(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto* r = static_cast<Request*>(userdata);
  const char* name = nullptr;
  const char* from = nullptr;
  const char* to = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &from, &to) < 0 || (to && *to)) return 0;
  cancel(sd_bus_message_get_bus(signal), *r);
  logDecision(*r, "refused: the caller went away");
  forget(r);
  return 0;
}

// Asks polkit on the caller's bus name (never a PID the caller could have lost
// to another process), with a prompt that says what for, letting polkit ask
// the user where the call allows it; the answer comes to onAnswer.
int ask(sd_bus* bus, Request& r) {
  const char* sender = sd_bus_message_get_sender(r.call);
  if (!sender) return -EINVAL;
  const char* action = r.terminate ? helperbus::kTerminateAction : helperbus::kSetPriorityAction;
  std::uint32_t flags = sd_bus_message_get_allow_interactive_authorization(r.call) > 0 ? 1 : 0;
  std::string pid = std::to_string(r.target.pid);
  std::string message = r.terminate ? "Authentication is required to end \"" + r.target.name + "\" (PID " +
                                          pid + ") of " + r.target.owner
                                    : "Authentication is required to give \"" + r.target.name + "\" (PID " +
                                          pid + ") of " + r.target.owner + " the " +
                                          className(r.priorityClass) + " priority class";
  r.cancellationId = "listprocesses-" + std::to_string(getpid()) + "-" + std::to_string(++asked);
  std::uint64_t within = consentWithinUsec;
#ifdef LP_HELPER_TEST_SWITCHES
  // A deadline a test sets for the calls from then on, in a file it names.
  if (const char* file = std::getenv("LP_TEST_CONSENT_WITHIN_MS_FILE"))
    if (FILE* f = std::fopen(file, "re")) {
      unsigned long ms = 0;
      if (std::fscanf(f, "%lu", &ms) == 1 && ms > 0) within = ms * 1000ULL;
      std::fclose(f);
    }
#endif
  sd_bus_message* call = nullptr;
  int e = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.PolicyKit1",
                                         "/org/freedesktop/PolicyKit1/Authority",
                                         "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
  if (e >= 0) e = sd_bus_message_append(call, "(sa{sv})s", "system-bus-name", 1, "name", "s", sender, action);
  // Details rules can match on, and the message the prompt shows.
  if (e >= 0)
    e = sd_bus_message_append(call, "a{ss}", r.terminate ? 4 : 5, "polkit.message", message.c_str(), "pid",
                              pid.c_str(), "name", r.target.name.c_str(), "owner", r.target.owner.c_str(),
                              "class", className(r.priorityClass));
  if (e >= 0) e = sd_bus_message_append(call, "us", flags, r.cancellationId.c_str());
  if (e >= 0) e = sd_bus_call_async(bus, &r.asking, call, onAnswer, &r, within);
  sd_bus_message_unref(call);
  if (e < 0) return e;
  std::string match = std::string(
                          "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                          "member='NameOwnerChanged',arg0='") +
                      sender + "'";
  return sd_bus_add_match_async(bus, &r.watching, match.c_str(), onCallerGone, nullptr, &r);
}

int waitingFor(std::uint32_t uid) {
  int n = 0;
  for (const auto& r : waiting) n += r->callerUid == uid;
  return n;
}

// A call: checked and described before anything is asked, then parked until
// polkit answers.
int onCall(sd_bus_message* m, bool terminate, sd_bus_error* error) {
  auto r = std::make_unique<Request>();
  r->terminate = terminate;
  int passed = -1;
  if (int e = sd_bus_message_read(m, "h", &passed); e < 0) return e;
  r->target.fd = passed;  // the message owns it, and is kept as long as the call
  if (!terminate) {
    if (int e = sd_bus_message_read(m, "u", &r->priorityClass); e < 0) return e;
    if (!settingForClass(r->priorityClass))
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not one of the four classes");
  }
  if (int e = pidOfPidfd(r->target.fd, r->target.pid)) return failed(error, e);
  if (!pidfdAlive(r->target.fd)) return failed(error, ESRCH);
  sd_bus_creds* creds = nullptr;
  uid_t uid = 0;
  pid_t pid = 0;
  int c = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID, &creds);
  if (c >= 0) c = sd_bus_creds_get_euid(creds, &uid);
  if (c >= 0) c = sd_bus_creds_get_pid(creds, &pid);
  sd_bus_creds_unref(creds);
  if (c < 0) return failed(error, -c);
  r->callerUid = uid;
  r->callerPid = pid;
  describe(r->target);
  r->call = sd_bus_message_ref(m);
  if (r->target.pid == getpid()) {
    refuse(*r, helperbus::kErrorFailed, "the helper does not act on itself", "refused: the helper itself");
    return 1;
  }
  if (waitingFor(uid) >= kWaitingPerUser || static_cast<int>(waiting.size()) >= kWaitingInAll) {
    refuse(*r, helperbus::kErrorBusy, "too many acts are waiting for consent", "refused: too many waiting");
    return 1;
  }
  if (int e = ask(sd_bus_message_get_bus(m), *r); e < 0) {
    refuse(*r, helperbus::kErrorFailed, "polkit could not be asked", "failed: polkit could not be asked");
    return 1;
  }
  waiting.push_back(std::move(r));
  return 1;
}

int onTerminate(sd_bus_message* m, void*, sd_bus_error* error) {
  return onCall(m, true, error);
}

int onSetPriorityClass(sd_bus_message* m, void*, sd_bus_error* error) {
  return onCall(m, false, error);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Terminate", "h", "", onTerminate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPriorityClass", "hu", "", onSetPriorityClass, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Keeps only CAP_KILL and CAP_SYS_NICE, for good: nothing it runs or becomes
// can gain another.
bool keepOnlyWhatTheActsNeed() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  for (int cap = 0; cap <= 63; ++cap)
    if (cap != CAP_KILL && cap != CAP_SYS_NICE && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 &&
        errno != EINVAL)
      return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  for (int cap : {CAP_KILL, CAP_SYS_NICE}) {
    data[CAP_TO_INDEX(cap)].effective |= CAP_TO_MASK(cap);
    data[CAP_TO_INDEX(cap)].permitted |= CAP_TO_MASK(cap);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

int main() {
#ifdef LP_HELPER_TEST_SWITCHES
  // The tests' build only: the paths of kernels before Linux 6.9, and a short
  // deadline for consent.
  if (const char* older = std::getenv("LP_TEST_OLDER_KERNEL"); older && std::strcmp(older, "1") == 0)
    testhooks::olderKernel = true;
#endif
  openlog("listprocesses-helper", LOG_PID, LOG_AUTHPRIV);
  if (!keepOnlyWhatTheActsNeed()) {
    syslog(LOG_ERR, "could not give up the capabilities it does not need: %s", std::strerror(errno));
    return 1;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, helperbus::kPath, helperbus::kInterface, kVtable, nullptr) < 0)
    return 1;
  if (sd_bus_request_name(bus, helperbus::kName, 0) < 0) return 1;
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    // Idle only with nothing waiting for consent: the bus's own deadlines for
    // those wake it.
    r = sd_bus_wait(bus, waiting.empty() ? kIdleUsec : UINT64_MAX);
    if (r == 0 && waiting.empty()) {
      // Idle: give the name back first, so that a call sent from now on starts
      // a new helper, then answer whatever came meanwhile.
      sd_bus_release_name(bus, helperbus::kName);
      for (;;) {
        int p = sd_bus_process(bus, nullptr);
        if (p < 0) break;
        if (p > 0) continue;
        if (waiting.empty() || sd_bus_wait(bus, UINT64_MAX) < 0) break;
      }
      break;
    }
    if (r < 0 && r != -EINTR) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
