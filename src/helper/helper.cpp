// The privileged helper: started by the system bus as root when the process
// services ask for an act the system refuses their user. It does exactly one
// of two acts, on exactly the process whose pidfd it is handed, once polkit
// says the caller may: end it (SIGKILL), or give it one of the four priority
// classes. It takes no PID, no signal number, no nice value, no path and no
// string from the caller, runs nothing, and exits when idle.
#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/helperbus.h"
#include "platform/linux/kernel.h"
#include "platform/linux/priority.h"
#include "platform/linux/procfs.h"
#include "platform/linux/reschedule.h"
#include "platform/linux/testhooks.h"

namespace {

using namespace platform;

constexpr std::uint64_t kIdleUsec = 30ULL * 1000000;
// Long enough for a user to read the dialog and type a password.
constexpr std::uint64_t kConsentWithinUsec = 10ULL * 60 * 1000000;
constexpr long kPidfsMagic = 0x50494446;  // PID_FS_MAGIC (Linux 6.9)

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

// Asks polkit whether the sender of m may do action, on the sender's bus name
// (never a PID the caller could have lost to another process), letting polkit
// ask the user where the call allows it.
bool authorized(sd_bus_message* m, const char* action) {
  sd_bus* bus = sd_bus_message_get_bus(m);
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender) return false;
  std::uint32_t flags = sd_bus_message_get_allow_interactive_authorization(m) > 0 ? 1 : 0;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int yes = 0, challenge = 0;
  int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.PolicyKit1",
                                         "/org/freedesktop/PolicyKit1/Authority",
                                         "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
  if (r >= 0)
    r = sd_bus_message_append(call, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", sender, action, 0,
                              flags, "");
  if (r >= 0) r = sd_bus_call(bus, call, kConsentWithinUsec, &error, &reply);
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", &yes, &challenge);
  if (r < 0)
    std::fprintf(stderr, "listprocesses-helper: polkit: %s\n", error.message ? error.message : strerror(-r));
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && yes;
}

int failed(sd_bus_error* error, int e) {
  if (e == ESRCH) return sd_bus_error_set(error, helperbus::kErrorGone, "the process has ended");
  if (e == EINVAL) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not a pidfd");
  return sd_bus_error_set(error, helperbus::kErrorFailed, strerrorname_np(e) ? strerrorname_np(e) : "error");
}

// The target, checked before anything is asked: a live process behind a pidfd.
int targetOf(sd_bus_message* m, int& fd, int& pid, sd_bus_error* error) {
  int passed = -1;
  int r = sd_bus_message_read(m, "h", &passed);
  if (r < 0) return r;
  fd = passed;  // the message owns it, and lives as long as the call
  if (int e = pidOfPidfd(fd, pid)) return failed(error, e);
  if (!pidfdAlive(fd)) return failed(error, ESRCH);
  return 1;
}

int onTerminate(sd_bus_message* m, void*, sd_bus_error* error) {
  int fd, pid;
  if (int r = targetOf(m, fd, pid, error); r <= 0) return r;
  if (!authorized(m, helperbus::kTerminateAction))
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not authorized");
  // Through the pidfd: a PID reused while consent was asked is never reached.
  if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) != 0) return failed(error, errno);
  return sd_bus_reply_method_return(m, "");
}

int onSetPriorityClass(sd_bus_message* m, void*, sd_bus_error* error) {
  int fd, pid;
  if (int r = targetOf(m, fd, pid, error); r <= 0) return r;
  std::uint32_t priorityClass = 0;
  if (int r = sd_bus_message_read(m, "u", &priorityClass); r < 0) return r;
  auto setting = settingForClass(priorityClass);
  if (!setting) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not one of the four classes");
  if (!authorized(m, helperbus::kSetPriorityAction))
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not authorized");
  // Every thread is checked to be the process's right before it changes, and
  // the process to have held its PID throughout.
  if (int e = setClassOfProcess(fd, pid, *setting)) return failed(error, e);
  if (!pidfdAlive(fd)) return failed(error, ESRCH);
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Terminate", "h", "", onTerminate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPriorityClass", "hu", "", onSetPriorityClass, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main() {
  // The tests' private bus runs it on the paths of kernels before Linux 6.9.
  // Only whoever starts the bus sets its environment: the system bus lets no
  // caller change what it passes to the services it starts.
  if (const char* older = std::getenv("LP_TEST_OLDER_KERNEL"); older && std::strcmp(older, "1") == 0)
    testhooks::olderKernel = true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, helperbus::kPath, helperbus::kInterface, kVtable, nullptr) < 0)
    return 1;
  if (sd_bus_request_name(bus, helperbus::kName, 0) < 0) return 1;
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    r = sd_bus_wait(bus, kIdleUsec);
    if (r == 0) {
      // Idle: give the name back first, so that a call sent from now on starts
      // a new helper, then answer whatever came meanwhile.
      sd_bus_release_name(bus, helperbus::kName);
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      break;
    }
    if (r < 0 && r != -EINTR) break;
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
