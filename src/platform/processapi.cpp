// The Win32-shaped front of the process services: handle table, argument
// checks and the last error. What the calls do to processes is the backend's.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <variant>

#include "backend.h"
#include "priorityclasses.h"
#include "waiting.h"

namespace platform {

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

struct Token {
  std::uint32_t uid;
};

struct Identity {
  int pid;
  std::uint64_t startTime;
  std::shared_ptr<const ProcessPin> pin;
};

// Used from one thread, as the contract says, and so unlocked. A call may be
// entered again on that thread while it waits (the wait hook runs the event
// loop, whose handlers may call in): a call copies what it needs out of the
// table before the backend runs and looks a handle up again after it.
struct State {
  ProcessBackend* backend = nullptr;
  std::map<std::uintptr_t, std::variant<Snapshot, Process, Token>> handles;
  std::uintptr_t nextHandle = 0x100;
  // What the latest snapshot recorded of each process, in ascending PID.
  std::vector<Identity> latest;
};

State& state() {
  static State s;
  return s;
}

thread_local DWORD lastError = ERROR_SUCCESS;

DWORD win32Error(SysError e) {
  switch (e.code()) {
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ESRCH:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOSYS:
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EBUSY: return ERROR_BUSY;
    default: return ERROR_GEN_FAILURE;  // 0 among them: a failure that did not say why
  }
}

BOOL fail(DWORD error) {
  lastError = error;
  return FALSE;
}

BOOL failWith(SysError e) {
  return fail(win32Error(e));
}

// A backend's outcome as the call's result.
BOOL result(SysError e) {
  return e == 0 ? TRUE : failWith(e);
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

HANDLE issue(State& s, std::variant<Snapshot, Process, Token> object) {
  std::uintptr_t value = s.nextHandle;
  s.nextHandle += 4;  // never reused, never null, never INVALID_HANDLE_VALUE
  s.handles.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

const Identity* latestOf(const State& s, int pid) {
  auto it = std::lower_bound(s.latest.begin(), s.latest.end(), pid,
                             [](const Identity& id, int p) { return id.pid < p; });
  return it != s.latest.end() && it->pid == pid ? &*it : nullptr;
}

ProcessBackend& current(State& s) {
  if (!s.backend) s.backend = &systemBackend();
  return *s.backend;
}

BOOL readEntry(HANDLE hSnapshot, PROCESSENTRY32* lppe, bool first) {
  State& s = state();
  Snapshot* snap = lookUp<Snapshot>(s, hSnapshot);
  if (!snap) return fail(ERROR_INVALID_HANDLE);
  if (!lppe || lppe->dwSize != sizeof(PROCESSENTRY32)) return fail(ERROR_BAD_LENGTH);
  if (first) snap->next = 0;
  if (snap->next >= snap->records.size()) return fail(ERROR_NO_MORE_FILES);
  std::size_t index = snap->next;
  // A fake may fail here, as an enumeration that runs out of memory would.
  if (SysError e = current(s).beforeRead(index)) return failWith(e);
  snap = lookUp<Snapshot>(s, hSnapshot);
  if (!snap || index >= snap->records.size()) return fail(ERROR_INVALID_HANDLE);
  *lppe = snap->records[index].entry;
  snap->next = index + 1;
  return TRUE;
}

// The process opened as h, copied, when it was opened with the right; nothing
// with the last error set otherwise.
std::optional<Process> openedWith(HANDLE h, DWORD right) {
  Process* p = lookUp<Process>(state(), h);
  if (!p) {
    fail(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  if (!(p->access & right)) {
    fail(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return *p;
}

}  // namespace

ProcessBackend& backend() {
  return current(state());
}

ProcessBackend* setBackend(ProcessBackend* b) {
  State& s = state();
  ProcessBackend* previous = &current(s);
  s.backend = b ? b : &systemBackend();
  s.latest.clear();
  return previous;
}

}  // namespace platform

using namespace platform;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD /*th32ProcessID*/) {
  // Nothing may throw past this boundary: running out of memory is a failed call.
  try {
    ProcessBackend& b = backend();
    Snapshot snap;
    std::vector<Identity> identities;
    if (dwFlags & TH32CS_SNAPPROCESS) {
      if (SysError e = b.readTable(snap.records)) {
        failWith(e);
        return INVALID_HANDLE_VALUE;
      }
      identities.reserve(snap.records.size());
      for (ProcessRecord& r : snap.records)
        identities.push_back({static_cast<int>(r.entry.th32ProcessID), r.startTime, std::move(r.pin)});
      // The table comes in ascending PID; look-ups rely on it.
      auto byPid = [](const Identity& x, const Identity& y) { return x.pid < y.pid; };
      if (!std::is_sorted(identities.begin(), identities.end(), byPid))
        std::sort(identities.begin(), identities.end(), byPid);
    }
    State& s = state();
    HANDLE h = issue(s, std::move(snap));
    if (dwFlags & TH32CS_SNAPPROCESS) s.latest = std::move(identities);
    return h;
  } catch (const std::bad_alloc&) {
    fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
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
  State& s = state();
  ProcessBackend& b = current(s);
  if (pid <= 0 || pid > b.maxPid()) {
    fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwDesiredAccess == 0 || (dwDesiredAccess & ~(PROCESS_TERMINATE | PROCESS_SET_INFORMATION |
                                                   PROCESS_QUERY_LIMITED_INFORMATION))) {
    // Only the rights this program uses are implemented.
    fail(dwDesiredAccess == 0 ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // What the latest snapshot recorded: its pin stays alive through the shared
  // owner even if a snapshot taken meanwhile replaces it.
  std::optional<ListedIdentity> listed;
  std::shared_ptr<const ProcessPin> pin;
  if (const Identity* id = latestOf(s, pid)) {
    pin = id->pin;
    listed = ListedIdentity{id->startTime, pin.get()};
  }
  int token = -1;
  if (SysError e = b.openProcess(pid, dwDesiredAccess, listed ? &*listed : nullptr, token)) {
    failWith(e);
    return nullptr;
  }
  try {
    return issue(s, Process{token, pid, dwDesiredAccess, &b});
  } catch (const std::bad_alloc&) {
    b.closeProcess(token);  // never leave the descriptor behind
    fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL TerminateProcess(HANDLE hProcess, unsigned int uExitCode) {
  auto p = openedWith(hProcess, PROCESS_TERMINATE);
  if (!p) return FALSE;
  return result(p->owner->terminate(p->token, p->pid, uExitCode));
}

BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
  auto p = openedWith(hProcess, PROCESS_SET_INFORMATION);
  if (!p) return FALSE;
  if (!isPriorityClass(dwPriorityClass)) return fail(ERROR_INVALID_PARAMETER);
  try {
    return result(p->owner->setPriorityClass(p->token, p->pid, dwPriorityClass));
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, CHAR* lpExeName, DWORD* lpdwSize) {
  auto p = openedWith(hProcess, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!p) return FALSE;
  if (dwFlags != 0 || !lpExeName || !lpdwSize) return fail(ERROR_INVALID_PARAMETER);
  try {
    std::string path;
    if (SysError e = p->owner->imagePath(p->token, p->pid, path)) return failWith(e);
    if (path.size() + 1 > *lpdwSize) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpExeName, path.c_str(), path.size() + 1);
    *lpdwSize = static_cast<DWORD>(path.size());
    return TRUE;
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL CompareObjectHandles(HANDLE hFirstObjectHandle, HANDLE hSecondObjectHandle) {
  State& s = state();
  auto first = s.handles.find(key(hFirstObjectHandle));
  auto second = s.handles.find(key(hSecondObjectHandle));
  if (first == s.handles.end() || second == s.handles.end()) return fail(ERROR_INVALID_HANDLE);
  if (first == second) return TRUE;
  auto* a = std::get_if<Process>(&first->second);
  auto* b = std::get_if<Process>(&second->second);
  // Two snapshots are two objects, and a snapshot is never a process.
  if (!a || !b || a->owner != b->owner) return fail(ERROR_SUCCESS);
  Process x = *a, y = *b;
  bool same = false;
  if (SysError e = x.owner->sameProcess(x.token, x.pid, y.token, y.pid, same)) return failWith(e);
  return same ? TRUE : fail(ERROR_SUCCESS);
}

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  auto p = openedWith(hProcess, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!p) return FALSE;
  if (!lpExitCode) return fail(ERROR_INVALID_PARAMETER);
  DWORD code = 0;
  if (SysError e = p->owner->exitCode(p->token, p->pid, code)) return failWith(e);
  *lpExitCode = code;
  return TRUE;
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle) {
  auto p = openedWith(ProcessHandle, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!p) return FALSE;
  if (!TokenHandle || !(DesiredAccess & TOKEN_QUERY)) return fail(ERROR_INVALID_PARAMETER);
  std::uint32_t uid = 0;
  if (SysError e = p->owner->ownerOf(p->token, p->pid, uid)) return failWith(e);
  try {
    *TokenHandle = issue(state(), Token{uid});
    return TRUE;
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

namespace {
constexpr BYTE kUnixUsers[6] = {0, 0, 0, 0, 0, 22};  // S-1-22: Unix users and groups
constexpr DWORD kSidSize = 8 + 2 * sizeof(DWORD);    // S-1-22-1-UID
}  // namespace

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         void* TokenInformation, DWORD TokenInformationLength, DWORD* ReturnLength) {
  Token* token = lookUp<Token>(state(), TokenHandle);
  if (!token) return fail(ERROR_INVALID_HANDLE);
  if (TokenInformationClass != TokenUser || !ReturnLength) return fail(ERROR_INVALID_PARAMETER);
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER)) + kSidSize;
  *ReturnLength = needed;
  if (!TokenInformation || TokenInformationLength < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
  auto* user = static_cast<TOKEN_USER*>(TokenInformation);
  auto* sid = reinterpret_cast<SID*>(user + 1);
  sid->Revision = 1;
  sid->SubAuthorityCount = 2;
  std::memcpy(sid->IdentifierAuthority.Value, kUnixUsers, sizeof kUnixUsers);
  DWORD sub[2] = {1, token->uid};  // 1: a user (2 would be a group)
  std::memcpy(sid->SubAuthority, sub, sizeof sub);
  user->User.Sid = sid;
  user->User.Attributes = 0;
  return TRUE;
}

BOOL LookupAccountSidA(const CHAR* lpSystemName, PSID Sid, CHAR* Name, DWORD* cchName,
                       CHAR* ReferencedDomainName, DWORD* cchReferencedDomainName, SID_NAME_USE* peUse) {
  if (lpSystemName || !Sid || !cchName || !cchReferencedDomainName || !peUse)
    return fail(ERROR_INVALID_PARAMETER);
  const auto* sid = static_cast<const SID*>(Sid);
  DWORD sub[2];
  if (sid->Revision != 1 || sid->SubAuthorityCount != 2 ||
      std::memcmp(sid->IdentifierAuthority.Value, kUnixUsers, sizeof kUnixUsers) != 0)
    return fail(ERROR_INVALID_PARAMETER);
  std::memcpy(sub, sid->SubAuthority, sizeof sub);
  if (sub[0] != 1) return fail(ERROR_NONE_MAPPED);
  try {
    std::string name;
    if (SysError e = backend().accountName(sub[1], name))
      return e == ENOENT ? fail(ERROR_NONE_MAPPED) : failWith(e);
    const std::string domain = "Unix User";
    bool fits =
        name.size() < *cchName && domain.size() < *cchReferencedDomainName && Name && ReferencedDomainName;
    if (!fits) {
      *cchName = static_cast<DWORD>(name.size() + 1);
      *cchReferencedDomainName = static_cast<DWORD>(domain.size() + 1);
      return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(Name, name.c_str(), name.size() + 1);
    std::memcpy(ReferencedDomainName, domain.c_str(), domain.size() + 1);
    *cchName = static_cast<DWORD>(name.size());
    *cchReferencedDomainName = static_cast<DWORD>(domain.size());
    *peUse = SidTypeUser;
    return TRUE;
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL CloseHandle(HANDLE hObject) {
  State& s = state();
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

namespace platform {

namespace {
WaitHook installedWaitHook = nullptr;
}

WaitHook setWaitHook(WaitHook hook) {
  WaitHook previous = installedWaitHook;
  installedWaitHook = hook;
  return previous;
}

WaitHook waitHook() {
  return installedWaitHook;
}

}  // namespace platform
