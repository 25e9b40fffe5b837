#include "process.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "vcl/dialogs.h"
#include "visibletext.h"

using namespace vcl;

namespace {
int instances = 0;
}

procObject::procObject(const PROCESSENTRY32& entry) {
  SetEntry(entry);
  ++instances;
}

procObject::~procObject() {
  --instances;
}

int procObject::Instances() {
  return instances;
}

void procObject::SetEntry(const PROCESSENTRY32& entry) {
  std::memcpy(&entry_, &entry, sizeof entry_);
}

void procObject::SetPriority(DWORD priorityClass) {
  HANDLE process = OpenProcess(PROCESS_SET_INFORMATION, FALSE, entry_.th32ProcessID);
  if (!SetPriorityClass(process, priorityClass))
    ShowMessage("An error occured while trying to change process priority");
  if (process != nullptr) CloseHandle(process);
}

// The entry's name up to its first NUL, at most MAX_PATH characters even when
// no NUL ends it.
static std::string_view exeName(const PROCESSENTRY32& entry) {
  return {entry.szExeFile, strnlen(entry.szExeFile, MAX_PATH)};
}

// A process names itself: its name is shown with whatever would hide or fake
// text written out, so that no two names look alike.
static std::string displayName(const PROCESSENTRY32& entry) {
  constexpr std::string_view kNoName = "< Unknown >";
  std::string_view name = exeName(entry);
  if (name.empty()) return std::string(kNoName);
  // A process that names itself as a nameless one is told apart from it.
  if (name == kNoName) return "<\\x20Unknown\\x20>";
  return visibleText(name);
}

procObject* processOfLine(const TListBox* list, int line) {
  if (line < 0 || line >= list->Items()->Count()) return nullptr;
  return static_cast<procObject*>(list->Items()->Objects(line));
}

void clearProcessList(TListBox* list) {
  int n = list->Items()->Count();
  for (int i = n - 1; i >= 0; --i) delete processOfLine(list, i);
  list->Clear();
}

namespace {

// The process on the selected line when a rebuild began, opened to be
// recognised in the new list.
struct Chosen {
  bool any = false;  // a line with a process was selected
  DWORD pid = 0;
  HANDLE process = nullptr;
  bool ended = false;  // it could not be opened because it has ended
};

// What the system says of a line's process: the chosen one, another, or it
// cannot tell.
enum class Verdict { Same, Other, Unknown };

// Is the process of this line the chosen one? Asked of the process services,
// which tell a process from a later one given its PID; parent and name may
// both change (a re-parent, an exec) and say nothing either way.
Verdict isChosen(const TListBox* list, int line, const Chosen& chosen) {
  procObject* object = processOfLine(list, line);
  if (!object || object->GetEntry().th32ProcessID != chosen.pid) return Verdict::Other;
  if (chosen.process == nullptr) return chosen.ended ? Verdict::Other : Verdict::Unknown;
  HANDLE listed = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, chosen.pid);
  if (listed == nullptr) return Verdict::Unknown;
  Verdict verdict = CompareObjectHandles(chosen.process, listed) ? Verdict::Same
                    : GetLastError() == ERROR_SUCCESS            ? Verdict::Other
                                                                 : Verdict::Unknown;
  CloseHandle(listed);
  return verdict;
}

// The selection follows the process the user chose while it is still listed,
// so that the next command reaches it and not whatever took its place. Only
// when it is gone does the old position decide; a line that shows another
// process under the chosen one's PID is not taken for it, so that no line
// looks as if the selection had followed when it has not. Where the system
// cannot tell, the position decides alone.
void selectAfterRebuild(TListBox* list, int saved, const Chosen& chosen) {
  int count = list->Items()->Count();
  if (count <= 0) return;
  Verdict atItsPid = Verdict::Unknown;
  if (chosen.any) {
    for (int i = 0; i < count; ++i) {
      procObject* object = processOfLine(list, i);
      if (!object || object->GetEntry().th32ProcessID != chosen.pid) continue;
      atItsPid = isChosen(list, i, chosen);
      if (atItsPid == Verdict::Same) {
        list->SetItemIndex(i);
        return;
      }
      break;  // a snapshot lists a PID once
    }
  }
  int line = saved <= 0 ? 0 : saved;
  procObject* there = processOfLine(list, line);
  if (chosen.any && atItsPid == Verdict::Other && there && there->GetEntry().th32ProcessID == chosen.pid)
    line = -1;
  list->SetItemIndex(line);
}

}  // namespace

bool rebuildProcessList(TListBox* list) {
  int saved = list->ItemIndex();
  // The chosen process itself, held across the rebuild, so that the new list
  // can be asked which line is that very process, whatever else now shares
  // its PID, parent or name.
  Chosen chosen;
  if (procObject* object = processOfLine(list, saved)) {
    chosen.any = true;
    chosen.pid = object->GetEntry().th32ProcessID;
    chosen.process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, chosen.pid);
    // The services say "invalid parameter" of a listed process that has ended
    // or whose PID is now another's; any other failure tells nothing.
    chosen.ended = chosen.process == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
  }
  clearProcessList(list);
  list->Items()->BeginUpdate();
  // Whatever happens below, a line is chosen, the chosen process let go, and
  // the list repaints once.
  struct FinishRebuild {
    TListBox* list;
    int saved;
    const Chosen& chosen;
    ~FinishRebuild() {
      selectAfterRebuild(list, saved, chosen);
      if (chosen.process != nullptr) CloseHandle(chosen.process);
      list->Items()->EndUpdate();
    }
  } finish{list, saved, chosen};

  HANDLE snapshot = INVALID_HANDLE_VALUE;
  // A table that could not be read, whole or in part, is said to be so: a
  // list emptied or cut short in silence would pass for the system's state.
  bool failed = false;
  try {
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(PROCESSENTRY32);
    BOOL more = Process32First(snapshot, &entry);
    DWORD ended = GetLastError();
    while (more) {
      auto object = std::unique_ptr<procObject>(procObject::Create(entry));
      list->Items()->AddObject(displayName(entry), object.get());
      object.release();  // the line owns it now
      more = Process32Next(snapshot, &entry);
      ended = GetLastError();
    }
    failed = ended != ERROR_NO_MORE_FILES;
  } catch (const std::exception&) {
    failed = true;
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  if (failed) ShowMessage("An error occurred while reading task information");
  return list->Items()->Count() > 0;
}
