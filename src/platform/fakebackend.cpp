#include "fakebackend.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace platform {

namespace {

// The base priority the original platform reports for each class.
LONG basePriorityOfClass(DWORD priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return 4;
    case HIGH_PRIORITY_CLASS: return 13;
    case REALTIME_PRIORITY_CLASS: return 24;
    default: return 8;
  }
}

}  // namespace

ProcessRecord FakeBackend::makeRecord(int pid, const std::string& name, int ppid, int threads,
                                      LONG basePriority) {
  ProcessRecord r{};
  r.entry.dwSize = sizeof(PROCESSENTRY32);
  r.entry.th32ProcessID = static_cast<DWORD>(pid);
  r.entry.th32ParentProcessID = static_cast<DWORD>(ppid);
  r.entry.cntThreads = static_cast<DWORD>(threads);
  r.entry.pcPriClassBase = basePriority;
  std::strncpy(r.entry.szExeFile, name.c_str(), MAX_PATH - 1);
  r.startTime = static_cast<std::uint64_t>(pid) * 10;
  return r;
}

ProcessRecord* FakeBackend::find(int pid) {
  for (ProcessRecord& r : table)
    if (static_cast<int>(r.entry.th32ProcessID) == pid) return &r;
  return nullptr;
}

bool FakeBackend::readTable(std::vector<ProcessRecord>& out) {
  if (failSnapshot) {
    errno = ENOMEM;
    return false;
  }
  out = table;
  return true;
}

bool FakeBackend::beforeRead(std::size_t index) {
  if (index == 0 && failFirstRead) {
    errno = EIO;
    return false;
  }
  if (raiseAtEntry && *raiseAtEntry == index) throw std::bad_alloc();
  return true;
}

int FakeBackend::openProcess(int pid, DWORD access, const ListedIdentity* listed) {
  calls.push_back({Op::Open, pid, access});
  if (refuseEveryOpen) {
    errno = ENOTSUP;
    return -1;
  }
  ProcessRecord* r = find(pid);
  if (!r || (listed && r->startTime != listed->startTime)) {
    errno = ESRCH;
    return -1;
  }
  if (refuseOpen.count(pid) && (access & kActingRights)) {
    errno = EPERM;
    return -1;
  }
  ++openCount_;
  opened_[nextToken_] = {pid, access, r->startTime};
  return nextToken_++;
}

bool FakeBackend::terminate(int /*token*/, int pid, unsigned exitCode) {
  calls.push_back({Op::Terminate, pid, exitCode});
  if (refuseTerminate.count(pid)) {
    errno = EPERM;
    return false;
  }
  if (applyEffects)
    std::erase_if(table,
                  [pid](const ProcessRecord& r) { return static_cast<int>(r.entry.th32ProcessID) == pid; });
  return true;
}

bool FakeBackend::setPriorityClass(int /*token*/, int pid, DWORD priorityClass) {
  calls.push_back({Op::SetPriority, pid, priorityClass});
  if (refuseSetPriority.count(pid)) {
    errno = EPERM;
    return false;
  }
  if (applyEffects)
    if (ProcessRecord* r = find(pid)) r->entry.pcPriClassBase = basePriorityOfClass(priorityClass);
  return true;
}

bool FakeBackend::imagePath(int /*token*/, int pid, std::string& out) {
  ProcessRecord* r = find(pid);
  if (!r) {
    errno = ESRCH;
    return false;
  }
  if (refuseImagePath.count(pid)) {
    errno = EACCES;
    return false;
  }
  out = std::string("/fake/bin/") + r->entry.szExeFile;
  return true;
}

bool FakeBackend::exitCode(int /*token*/, int pid, DWORD& code) {
  if (!find(pid)) {
    errno = ESRCH;
    return false;
  }
  code = zombies.count(pid) ? 9 + 128 : STILL_ACTIVE;  // a zombie here was ended by SIGKILL
  return true;
}

bool FakeBackend::ownerOf(int /*token*/, int pid, std::uint32_t& uid) {
  if (!find(pid)) {
    errno = ESRCH;
    return false;
  }
  auto it = ownerOfPid.find(pid);
  uid = it == ownerOfPid.end() ? 1000 : it->second;
  return true;
}

bool FakeBackend::accountName(std::uint32_t uid, std::string& name) {
  auto it = accounts.find(uid);
  if (it == accounts.end()) {
    errno = ENOENT;
    return false;
  }
  name = it->second;
  return true;
}

ProcessBackend::Sameness FakeBackend::sameProcess(int tokenA, int /*pidA*/, int tokenB, int /*pidB*/) {
  auto a = opened_.find(tokenA), b = opened_.find(tokenB);
  if (a == opened_.end() || b == opened_.end()) {
    errno = EBADF;
    return Sameness::Unknown;
  }
  bool same = a->second.pid == b->second.pid && a->second.startTime == b->second.startTime;
  return same ? Sameness::Same : Sameness::Different;
}

void FakeBackend::closeProcess(int token) {
  auto it = opened_.find(token);
  calls.push_back(
      {Op::Close, it == opened_.end() ? 0 : it->second.pid, it == opened_.end() ? 0 : it->second.access});
  if (it != opened_.end()) opened_.erase(it);
  --openCount_;
}

void FakeBackend::sleep(DWORD milliseconds) {
  calls.push_back({Op::Sleep, 0, milliseconds});
  if (onSleep) onSleep(milliseconds);
}

std::vector<FakeBackend::Call> FakeBackend::actingCallsOf(Op op) const {
  std::vector<Call> out;
  for (const Call& c : callsOf(op))
    if (c.value & kActingRights) out.push_back(c);
  return out;
}

std::vector<FakeBackend::Call> FakeBackend::callsOf(Op op) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.op == op) out.push_back(c);
  return out;
}

}  // namespace platform
