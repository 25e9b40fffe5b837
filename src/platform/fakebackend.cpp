/*
 * Plays a process table from memory and records the calls that open, act, close or sleep.
 * openProcess hands out a token and remembers the PID, rights and start time behind it;
 * sameProcess and closeProcess go by that token, while the other calls on a process look only at
 * the PID. Calls are recorded before a refusal is decided, so refused ones appear in the record
 * too.
 */
#include "fakebackend.h"

#include <cerrno>
#include <cstring>

#include "priorityclasses.h"

namespace platform {

// The start time follows from the PID, 420 for PID 42, so two records made for one PID count as
// the same process until a test changes one's startTime.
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

// The pointer goes into table and is valid only until entries are added or removed.
ProcessRecord* FakeBackend::find(int pid) {
  for (ProcessRecord& r : table)
    if (static_cast<int>(r.entry.th32ProcessID) == pid) return &r;
  return nullptr;
}

SysError FakeBackend::readTable(std::vector<ProcessRecord>& out) {
  if (failSnapshot) return ENOMEM;
  // Copied in the order the test gave; nothing sorts it into the ascending PIDs the interface
  // promises.
  out = table;
  return 0;
}

SysError FakeBackend::beforeRead(std::size_t index) {
  if (index == 0 && failFirstRead) return EIO;
  if (failAtEntry && *failAtEntry == index) return ENOMEM;
  return 0;
}

SysError FakeBackend::openProcess(int pid, DWORD access, const ListedIdentity* listed, int& token) {
  calls.push_back({.op = Op::Open, .pid = pid, .access = access});
  if (refuseEveryOpen) return ENOTSUP;
  ProcessRecord* r = find(pid);
  // With no listed identity, the PID alone decides.
  if (!r || (listed && r->startTime != listed->startTime)) return ESRCH;
  if (refuseOpen.count(pid) && (access & kActingRights)) return EPERM;
  ++openCount_;
  // The start time is kept as it was at opening, so a later change to table does not alter what
  // the token stands for. Tokens count up from 1000 and are not reused.
  opened_[nextToken_] = {pid, access, r->startTime};
  token = nextToken_++;
  return 0;
}

SysError FakeBackend::terminate(int /*token*/, int pid, unsigned exitCode) {
  calls.push_back({.op = Op::Terminate, .pid = pid, .exitCode = exitCode});
  if (refuseTerminate.count(pid)) return EPERM;
  // The exit code is only recorded; what exitCode later reports depends on table and zombies.
  if (applyEffects)
    std::erase_if(table,
                  [pid](const ProcessRecord& r) { return static_cast<int>(r.entry.th32ProcessID) == pid; });
  return 0;
}

SysError FakeBackend::setPriorityClass(int /*token*/, int pid, DWORD priorityClass) {
  calls.push_back({.op = Op::SetPriority, .pid = pid, .priorityClass = priorityClass});
  if (refuseSetPriority.count(pid)) return EPERM;
  if (applyEffects)
    if (ProcessRecord* r = find(pid)) r->entry.pcPriClassBase = basePriorityOfClass(priorityClass);
  return 0;
}

SysError FakeBackend::imagePath(int /*token*/, int pid, std::string& out) {
  ProcessRecord* r = find(pid);
  if (!r) return ESRCH;
  if (refuseImagePath.count(pid)) return EACCES;
  out = std::string("/fake/bin/") + r->entry.szExeFile;
  return 0;
}

SysError FakeBackend::exitCode(int /*token*/, int pid, DWORD& code) {
  // Comes before the zombie check: a zombie must still be in table, and one taken out counts as
  // reaped.
  if (!find(pid)) return ESRCH;
  code = zombies.count(pid) ? 9 + 128 : STILL_ACTIVE;  // a zombie here was ended by SIGKILL
  return 0;
}

SysError FakeBackend::ownerOf(int /*token*/, int pid, std::uint32_t& uid) {
  if (!find(pid)) return ESRCH;
  auto it = ownerOfPid.find(pid);
  uid = it == ownerOfPid.end() ? 1000 : it->second;
  return 0;
}

SysError FakeBackend::accountName(std::uint32_t uid, std::string& name) {
  auto it = accounts.find(uid);
  if (it == accounts.end()) return ENOENT;
  name = it->second;
  return 0;
}

SysError FakeBackend::sameProcess(int tokenA, int /*pidA*/, int tokenB, int /*pidB*/, bool& same) {
  auto a = opened_.find(tokenA), b = opened_.find(tokenB);
  if (a == opened_.end() || b == opened_.end()) return EBADF;
  // PID 42 opened at start time 420 and again at 421 gives two different processes.
  same = a->second.pid == b->second.pid && a->second.startTime == b->second.startTime;
  return 0;
}

void FakeBackend::closeProcess(int token) {
  auto it = opened_.find(token);
  // The PID and rights are copied before the entry is erased, which lets actingCallsOf pick out
  // closes by their rights.
  Call call{.op = Op::Close};
  if (it != opened_.end()) {
    call.pid = it->second.pid;
    call.access = it->second.access;
    opened_.erase(it);
  }
  calls.push_back(call);
  --openCount_;
}

void FakeBackend::sleep(DWORD milliseconds) {
  calls.push_back({.op = Op::Sleep, .milliseconds = milliseconds});
  // Returns without pausing; the hook already finds this sleep in calls.
  if (onSleep) onSleep(milliseconds);
}

// Only Open and Close records carry rights, so another kind gives an empty list.
std::vector<FakeBackend::Call> FakeBackend::actingCallsOf(Op op) const {
  std::vector<Call> out;
  for (const Call& c : callsOf(op))
    if (c.access & kActingRights) out.push_back(c);
  return out;
}

std::vector<FakeBackend::Call> FakeBackend::callsOf(Op op) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.op == op) out.push_back(c);
  return out;
}

}  // namespace platform
