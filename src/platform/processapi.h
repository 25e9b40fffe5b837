// Process services with the Win32 names and signatures, implemented over the
// Linux process table and pidfd. The program is written against this surface
// alone, so the same program code could be built on the original platform by
// swapping this folder for the system's own API.
//
// Contract of the calls
// ---------------------
// General
//   - No call throws. Failure is reported by the result (FALSE, nullptr or
//     INVALID_HANDLE_VALUE) and GetLastError(), which is set by every failing
//     call, mapped once at this boundary from the error number the system
//     gave (see win32Error in processapi.cpp).
//     Running out of memory is ERROR_NOT_ENOUGH_MEMORY, out of descriptors
//     ERROR_TOO_MANY_OPEN_FILES; neither leaves anything open.
//   - A handle is an opaque token from CreateToolhelp32Snapshot or OpenProcess.
//     It is valid until CloseHandle closes it, exactly once. A null, closed or
//     never-issued handle makes every call fail with ERROR_INVALID_HANDLE and
//     nothing done: it never turns into PID 0 or -1 (the caller's process
//     group, or every process).
//   - Handle values are never reused within a run, so a stale handle cannot
//     reach an object opened later.
//   - Calls are made from one thread: the services are not thread-safe and
//     take no lock. The wait hook (waiting.h) may run the caller's event loop,
//     so a call may be entered again on that thread while another waits; each
//     stays correct then. Inside a call the services may use more threads;
//     all of them end with the call, but one: the question LookupAccountSidA
//     puts to the user database goes on in a thread of its own when the call
//     stops waiting for it (see there). That thread shares only its own
//     answers, under a lock of its own, and runs no code of the caller's.
//
// CreateToolhelp32Snapshot(flags, processId)
//   Takes a copy of the process table at that moment: every process
//   (thread-group leader) in ascending PID. A process that ends, or is reaped,
//   while the table is read is left out. Needs TH32CS_SNAPPROCESS in flags to
//   hold processes; processId is ignored for processes (as on the original
//   API). Returns INVALID_HANDLE_VALUE on failure: the system's process table
//   cannot be opened (tried again on every call), /proc is not procfs (a
//   sandbox's empty file system over it: ERROR_NOT_SUPPORTED, never an empty
//   list), or descriptors or memory ran out part way. The snapshot also becomes the "latest snapshot" that
//   OpenProcess checks identities against: each process's start time, and for
//   a process that started within a clock tick of being read (whose start
//   time a newcomer of the same tick could share) a handle that pins it (see
//   OpenProcess), held until the next snapshot replaces this one. No process
//   that can be read is left out for want of a handle: where none can be had
//   for it (a security module refuses it), it is listed under the kernel's
//   own 15-byte name, and known by its start time alone. Which processes are pinned is
//   decided from a clock read before any of their fields. The snapshot reads
//   only what the kernel holds in /proc: it never waits on the file system an
//   executable lives on.
//
// Process32First(snapshot, entry) / Process32Next(snapshot, entry)
//   entry->dwSize must be sizeof(PROCESSENTRY32) (296) or the call fails with
//   ERROR_BAD_LENGTH and leaves entry untouched. First rewinds to the first
//   process; Next moves on. They fill every field and return TRUE, or return
//   FALSE with ERROR_NO_MORE_FILES when no process is left.
//   Fields on Linux: th32ProcessID = PID, th32ParentProcessID = PPID,
//   cntThreads = thread count, pcPriClassBase from the scheduling policy and
//   nice value (4, 6, 8, 10, 13 or 24), szExeFile = the executable name,
//   NUL-terminated (at most 259 bytes), read from the same process as the
//   other fields: the kernel's name of the process (which the process may set,
//   and which the kernel cuts at 15 bytes), completed from the executable's
//   file name where it was cut and that file name continues it. The bytes
//   are the system's, unchecked: they may be any but NUL. cntUsage, th32DefaultHeapID, th32ModuleID and
//   dwFlags are 0: nothing on Linux corresponds to them.
//
// OpenProcess(access, inherit, processId)
//   Returns a handle holding the process and the access asked for: its pidfd,
//   or where a system call filter (a container's, a sandbox's) refuses
//   pidfd_open or pidfd_send_signal, its /proc/PID directory, which the kernel
//   ties to that one process as it ties a pidfd. A call such a filter refuses
//   (EPERM or ENOSYS) is taken as one the kernel lacks, and the older path
//   serves; only that answer decides, never a failure of the moment. Returns
//   nullptr when: the PID is 0, negative as a signed value, or above the
//   kernel's pid_max as it stands at the call (ERROR_INVALID_PARAMETER, no
//   system call made); the process does not exist (ERROR_INVALID_PARAMETER);
//   the caller may not use an asked-for right on it and consent cannot be
//   asked for it (ERROR_ACCESS_DENIED: see "Consent" below);
//   /proc shows another PID namespace than the caller's, so that its PIDs are
//   not the caller's (ERROR_NOT_SUPPORTED, for every PID); the system could not
//   tell (its own error, never "access denied" or "ended" in its place).
//   When the latest snapshot recorded this PID and the PID now belongs to
//   another process, the call fails as for a process that has ended: exactly,
//   by the pin where one was taken and by the start time elsewhere.
//   inherit is accepted and ignored: the descriptor is always close-on-exec.
//
// TerminateProcess(process, exitCode)
//   Needs PROCESS_TERMINATE on the handle. Sends SIGKILL through the handle
//   (pidfd_send_signal takes a /proc directory too); where a filter refuses
//   pidfd_send_signal, by PID right after the directory showed its process
//   still holding the PID, which leaves the microseconds between open to a
//   process reaped and succeeded inside them. The exit code cannot be imposed
//   on another Linux process. On the caller's own
//   process it ends the program at once with exitCode (_exit) and never
//   returns. A process that has already ended (every thread of it, waiting
//   for its parent) is refused with ERROR_ACCESS_DENIED, as the original
//   platform refuses it: a signal to it would succeed and do nothing. So are,
//   before any signal, the processes the kernel throws a SIGKILL away for: a
//   kernel thread, and the init of the caller's own PID namespace (PID 1: a
//   container's or a sandbox's, or the machine's), as the original platform
//   refuses ending its system processes. Where the kernel queues the signal
//   and the end comes later (a member of a frozen cgroup-v1 freezer, a
//   process in an uninterruptible wait or held at its exit by a tracer),
//   TRUE stands, as the original API's termination is asynchronous too.
//
// SetPriorityClass(process, priorityClass)
//   Needs PROCESS_SET_INFORMATION. Applies the class to every thread of the
//   process, policy and nice both, in one system call per thread
//   (sched_setattr; where a filter refuses it, sched_setscheduler and then
//   setpriority), the threads of a process of many split among the cores the
//   caller may use; a thread that resets its children's policy on fork
//   (SCHED_RESET_ON_FORK, which rtkit gives real-time audio threads) keeps
//   that, which lets an unprivileged user lower their own such process (see
//   the table in linux/priority.h). TRUE
//   means every thread the process has when the call returns has the class:
//   the threads are listed again until a pass finds none left to change, since
//   a thread started meanwhile by one not yet changed inherits the old class.
//   Returns FALSE if the class is unknown (ERROR_INVALID_PARAMETER, nothing
//   changed), if the process has already ended (ERROR_ACCESS_DENIED, as
//   TerminateProcess refuses it, and without asking consent), if any thread
//   refused, if the system could not tell whether a
//   thread is the process's (ERROR_TOO_MANY_OPEN_FILES,
//   ERROR_NOT_ENOUGH_MEMORY), or if threads with another class still came
//   after 16 passes (ERROR_GEN_FAILURE). All or nothing: where a thread
//   refuses (a cpu cgroup with no real-time budget, say), the threads already
//   changed are given their former setting back, each checked again to be
//   the process's; where going back is not allowed (a raise this user may not
//   make), such a thread keeps the new one. The process's autogroup (the
//   session's scheduling group, which autogroup scheduling weighs as one
//   against other sessions) takes the class's nice too (19, 0, -10, and 0 for
//   Real-time), first, and back with the threads, but only where the process
//   is its only member, the caller may write its group (its owner, or root;
//   through consent, the caller hands the helper the group's file), and /proc
//   shows every process that could share it (no hidepid hides any, and the
//   session that made the group was made inside the caller's PID namespace);
//   else only the process's own
//   threads change, and the class weighs within its session alone (and within
//   its cpu cgroup, whose weight the call never changes). The kernel takes
//   ten group writes a second from the whole machine; while others' writes
//   keep that spent for a quarter of a second, the call fails with ERROR_BUSY
//   and changes nothing. Where the system refuses a right,
//   consent, where it can be asked, covers the whole process. Each pass lists the threads in one
//   reading of the task directory, read again whole when it did not fit:
//   the kernel resumes a listing split over reads by position, and threads
//   that end between two reads would hide live ones. A thread
//   changes by its ID, a number another process may take once the thread
//   ends, so right before each change the thread holding that ID is pinned
//   (Linux 6.9 and later) and checked to be one of the process's. What remains
//   is the few microseconds between that check and the change: a thread that
//   ends inside them and whose ID another process takes inside them too.
//   And a thread still being created when its creator changed: the kernel
//   gives it the creator's class at the start of its creation and lists it
//   only at the end, so a pass that ran in between cannot see it, and it
//   keeps the former class (the kernel's own group-wide setpriority shares
//   this window. Without sched_setattr, policy and nice are two calls, and a
//   thread ID could change hands between them as well. Its cost against a
//   bare loop is measured in bench/.
//
// QueryFullProcessImageNameA(process, flags, exeName, size)
//   Needs PROCESS_QUERY_LIMITED_INFORMATION. Writes the full path of the
//   process's executable, NUL-terminated, into exeName (*size bytes), sets
//   *size to its length and returns TRUE. FALSE with ERROR_INSUFFICIENT_BUFFER
//   when it does not fit, ERROR_ACCESS_DENIED when the system will not say (a
//   process of another user, or one /proc hides with hidepid),
//   ERROR_INVALID_PARAMETER when it has ended or has no executable (a kernel
//   thread). A process whose main thread has ended while others run has its
//   path read through one of those. flags must be 0. The path is the kernel's text for the
//   executable, without the " (deleted)" it adds once the file is gone (a
//   file whose own name ends so loses it too: telling them apart would ask
//   the file system, which may never answer). Never waits on that file system.
//
// CompareObjectHandles(first, second)
//   TRUE when the two handles stand for the same object: the same handle, or
//   two process handles for one and the same process (however they were
//   opened), exactly: a later process given the same PID is another object.
//   FALSE with ERROR_SUCCESS when they stand for different objects; FALSE with
//   ERROR_INVALID_HANDLE when either is not an open handle; FALSE with another
//   error when the system cannot tell (both processes have been reaped, or the
//   system ran out of a resource). No right is needed on either handle.
//
// GetExitCodeProcess(process, exitCode)
//   Needs PROCESS_QUERY_LIMITED_INFORMATION. STILL_ACTIVE while any thread of
//   the process runs (its main thread may have ended: the kernel then shows
//   the leader as a zombie, and that alone decides nothing); once it has ended but its parent has not reaped
//   it (a zombie, still listed), its exit status (a signal's number plus 128 when a signal ended it). FALSE
//   with ERROR_INVALID_PARAMETER once it has been reaped.
//
// OpenProcessToken(process, access, token)
//   Needs PROCESS_QUERY_LIMITED_INFORMATION on process, and TOKEN_QUERY in
//   access. The token holds who the process runs as (its effective uid), read
//   when the token is opened. Closed with CloseHandle.
//
// GetTokenInformation(token, TokenUser, buffer, length, returnLength)
//   Writes a TOKEN_USER whose SID (S-1-22-1-UID) follows it in the buffer, and
//   the length used in *returnLength; FALSE with ERROR_INSUFFICIENT_BUFFER and
//   the length needed when it does not fit. Any other class:
//   ERROR_INVALID_PARAMETER.
//
// LookupAccountSidA(system, sid, name, nameSize, domain, domainSize, use)
//   system must be null (this machine). The user's account name and the
//   domain "Unix User", NUL-terminated, with the lengths written (without
//   the NUL) and SidTypeUser; FALSE with ERROR_INSUFFICIENT_BUFFER and the
//   sizes needed (with the NUL) when one does not fit, ERROR_NONE_MAPPED when
//   no account has that uid, ERROR_INVALID_PARAMETER for a SID of another form.
//   The user database may sit on a network or a file system that hangs: the
//   call waits 200 ms at most, then fails with ERROR_TIMEOUT, while the
//   question goes on in a background thread (one at most, whatever the
//   number of calls); a later call has the name once the database answers.
//
// Consent (Linux)
//   Where the system refuses this user PROCESS_TERMINATE or
//   PROCESS_SET_INFORMATION (another user's process, or a raise of a class),
//   and a privileged helper is installed on the system bus, OpenProcess grants
//   the right, and TerminateProcess or SetPriorityClass asks the helper, which
//   asks polkit (and so the user) and acts through the handle's pidfd. Given,
//   the call succeeds as if the user had the right; refused, cancelled, or
//   with no agent to ask, or unanswered for 5 minutes (the prompt is then
//   withdrawn), it fails with ERROR_ACCESS_DENIED; a process that ended
//   meanwhile fails it with ERROR_INVALID_PARAMETER; while the helper already
//   waits on another prompt of this user (or on many users'), at once with
//   ERROR_BUSY. Each consent is for one act. While it waits the call runs
//   the hook of waiting.h. The helper takes only a pidfd: where a filter
//   refuses pidfds, no consent is asked and a refused right stays refused.
//
// CloseHandle(handle)
//   Releases the snapshot or the process's handle. TRUE once; FALSE with
//   ERROR_INVALID_HANDLE on a second close or an unknown handle.
//
// Sleep(milliseconds)
//   Blocks the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using ULONG_PTR = std::uintptr_t;
using CHAR = char;
using HANDLE = void*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
inline constexpr std::size_t MAX_PATH = 260;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;
inline constexpr DWORD TH32CS_SNAPALL =
    TH32CS_SNAPHEAPLIST | TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;

// The ANSI process entry, laid out as the original API lays it out for 32-bit
// programs: 9 four-byte fields and a MAX_PATH name, 296 bytes.
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];
};
static_assert(sizeof(PROCESSENTRY32) == 296, "PROCESSENTRY32 must be 296 bytes");

// Who a process runs as, in the original API's shape: a token of the process,
// its user as a security identifier (SID), and the SID's account name.
using BYTE = std::uint8_t;
using PSID = void*;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD ERROR_NONE_MAPPED = 1332;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_BUSY = 170;
enum TOKEN_INFORMATION_CLASS { TokenUser = 1 };
enum SID_NAME_USE { SidTypeUser = 1 };
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
// A SID with its sub-authorities after it; a user's on Linux is S-1-22-1-UID,
// the form Samba gives Unix users.
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe);
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe);
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL TerminateProcess(HANDLE hProcess, unsigned int uExitCode);
BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, CHAR* lpExeName, DWORD* lpdwSize);
BOOL CompareObjectHandles(HANDLE hFirstObjectHandle, HANDLE hSecondObjectHandle);
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle);
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         void* TokenInformation, DWORD TokenInformationLength, DWORD* ReturnLength);
BOOL LookupAccountSidA(const CHAR* lpSystemName, PSID Sid, CHAR* Name, DWORD* cchName,
                       CHAR* ReferencedDomainName, DWORD* cchReferencedDomainName, SID_NAME_USE* peUse);
BOOL CloseHandle(HANDLE hObject);
void Sleep(DWORD dwMilliseconds);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
