// The Win32-shaped front of the process services: handle table, argument
// checks and the last error. What the calls do to processes is the backend's.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <variant>

#include "backend.h"

namespace platform {

ProcessBackend& linuxBackend();

namespace {

struct Snapshot {
  std::vector<ProcessRecord> records;
  std::size_t next = 0;
};

struct Process {
  int token;
  int pid;
  DWORD access;
  ProcessBackend* owner;  // the backend that opened it closes it
};

struct State {
  std::mutex mutex;
  ProcessBackend* backend = nullptr;
  std::map<std::uintptr_t, std::variant<Snapshot, Process>> handles;
  std::uintptr_t nextHandle = 0x100;
  // PID and start time of each process the latest snapshot recorded, by PID.
  std::vector<std::pair<int, std::uint64_t>> latest;
};

State& state() {
  static State s;
  return s;
}

thread_local DWORD lastError = ERROR_SUCCESS;

DWORD lastErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_GEN_FAILURE;  // a failure that left errno unset
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ESRCH:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSYS: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL fail(DWORD error) {
  lastError = error;
  return FALSE;
}

BOOL failFromErrno(int e) {
  return fail(lastErrorFromErrno(e));
}

std::uintptr_t key(HANDLE h) {
  return reinterpret_cast<std::uintptr_t>(h);
}

template <typename T>
T* lookUp(State& s, HANDLE h) {
  auto it = s.handles.find(key(h));
  if (it == s.handles.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

HANDLE issue(State& s, std::variant<Snapshot, Process> object) {
  std::uintptr_t value = s.nextHandle;
  s.nextHandle += 4;  // never reused, never null, never INVALID_HANDLE_VALUE
  s.handles.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::uint64_t latestStartOf(const State& s, int pid) {
  auto it = std::lower_bound(s.latest.begin(), s.latest.end(), pid,
                             [](const auto& rec, int p) { return rec.first < p; });
  return it != s.latest.end() && it->first == pid ? it->second : 0;
}

BOOL readEntry(HANDLE hSnapshot, PROCESSENTRY32* lppe, bool first) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Snapshot* snap = lookUp<Snapshot>(s, hSnapshot);
  if (!snap) return fail(ERROR_INVALID_HANDLE);
  if (!lppe || lppe->dwSize != sizeof(PROCESSENTRY32)) return fail(ERROR_BAD_LENGTH);
  if (first) snap->next = 0;
  if (snap->next >= snap->records.size()) return fail(ERROR_NO_MORE_FILES);
  std::size_t index = snap->next;
  ProcessBackend* b = s.backend;
  lock.unlock();  // a fake may raise here, as an enumeration can run out of memory
  errno = 0;
  if (!b->beforeRead(index)) return failFromErrno(errno);
  lock.lock();
  snap = lookUp<Snapshot>(s, hSnapshot);
  if (!snap || index >= snap->records.size()) return fail(ERROR_INVALID_HANDLE);
  *lppe = snap->records[index].entry;
  snap->next = index + 1;
  return TRUE;
}

Process* openedFor(State& s, HANDLE h, DWORD right, BOOL& result) {
  Process* p = lookUp<Process>(s, h);
  if (!p) {
    result = fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!(p->access & right)) {
    result = fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return p;
}

}  // namespace

ProcessBackend& backend() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.backend) s.backend = &linuxBackend();
  return *s.backend;
}

ProcessBackend* setBackend(ProcessBackend* b) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ProcessBackend* previous = s.backend ? s.backend : &linuxBackend();
  s.backend = b ? b : &linuxBackend();
  s.latest.clear();
  return previous;
}

int maxPid() {
  static const int value = [] {
    int v = 0;
    if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
      if (std::fscanf(f, "%d", &v) != 1) v = 0;
      std::fclose(f);
    }
    return v > 0 ? v : 4194304;  // PID_MAX_LIMIT on 64-bit kernels
  }();
  return value;
}

}  // namespace platform

using namespace platform;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD /*th32ProcessID*/) {
  ProcessBackend& b = backend();
  Snapshot snap;
  if (dwFlags & TH32CS_SNAPPROCESS) {
    errno = 0;
    if (!b.readTable(snap.records)) {
      failFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
  }
  std::vector<std::pair<int, std::uint64_t>> identities;
  identities.reserve(snap.records.size());
  for (const ProcessRecord& r : snap.records)
    identities.emplace_back(static_cast<int>(r.entry.th32ProcessID), r.startTime);
  std::sort(identities.begin(), identities.end());

  State& s = state();
  std::lock_guard lock(s.mutex);
  if (dwFlags & TH32CS_SNAPPROCESS) s.latest = std::move(identities);
  return issue(s, std::move(snap));
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  return readEntry(hSnapshot, lppe, true);
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) {
  return readEntry(hSnapshot, lppe, false);
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, DWORD dwProcessId) {
  // A PID of 0 or with the top bit set would become "the caller's group" or
  // "every process" in kill(); they are refused before any system call.
  int pid = static_cast<int>(dwProcessId);
  if (pid <= 0 || pid > maxPid()) {
    fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwDesiredAccess == 0 || (dwDesiredAccess & ~(PROCESS_TERMINATE | PROCESS_SET_INFORMATION))) {
    // Only the rights this program uses are implemented.
    fail(dwDesiredAccess == 0 ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  State& s = state();
  std::uint64_t expected;
  ProcessBackend* b;
  {
    std::lock_guard lock(s.mutex);
    if (!s.backend) s.backend = &linuxBackend();
    b = s.backend;
    expected = latestStartOf(s, pid);
  }
  errno = 0;
  int token = b->openProcess(pid, dwDesiredAccess, expected);
  if (token < 0) {
    failFromErrno(errno);
    return nullptr;
  }
  std::lock_guard lock(s.mutex);
  return issue(s, Process{token, pid, dwDesiredAccess, b});
}

BOOL TerminateProcess(HANDLE hProcess, unsigned int uExitCode) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  BOOL result = FALSE;
  Process* p = openedFor(s, hProcess, PROCESS_TERMINATE, result);
  if (!p) return result;
  Process target = *p;
  lock.unlock();
  errno = 0;
  return target.owner->terminate(target.token, target.pid, uExitCode) ? TRUE : failFromErrno(errno);
}

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  BOOL result = FALSE;
  Process* p = openedFor(s, hProcess, PROCESS_SET_INFORMATION, result);
  if (!p) return result;
  switch (dwPriorityClass) {
    case IDLE_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS: break;
    default: return fail(ERROR_INVALID_PARAMETER);
  }
  Process target = *p;
  lock.unlock();
  errno = 0;
  return target.owner->setPriorityClass(target.token, target.pid, dwPriorityClass) ? TRUE
                                                                                   : failFromErrno(errno);
}

BOOL CloseHandle(HANDLE hObject) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.handles.find(key(hObject));
  if (it == s.handles.end()) return fail(ERROR_INVALID_HANDLE);
  if (auto* p = std::get_if<Process>(&it->second)) p->owner->closeProcess(p->token);
  s.handles.erase(it);
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  backend().sleep(dwMilliseconds);
}

DWORD GetLastError() {
  return lastError;
}

void SetLastError(DWORD dwErrCode) {
  lastError = dwErrCode;
}
