#include "process.h"

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "testproc.h"
#include "vcl/dialogs.h"
#include "vcl/stdctrls.h"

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

static std::string displayName(const PROCESSENTRY32& entry) {
  std::string_view name = exeName(entry);
  return name.empty() ? "< Unknown >" : std::string(name);
}

void TForm1::ClearProcessList() {
  int n = ListBox1->Items()->Count();
  for (int i = n - 1; i >= 0; --i) delete objectOf(i);
  ListBox1->Clear();
}

void TForm1::RefreshProcessList() {
  int saved = ListBox1->ItemIndex();
  std::optional<PROCESSENTRY32> chosen;
  if (procObject* object = objectOf(saved)) chosen = object->GetEntry();
  ClearProcessList();
  ListBox1->Items()->BeginUpdate();
  // Whatever happens below, a line is chosen and the list repaints once.
  struct FinishRebuild {
    TForm1* form;
    int saved;
    const std::optional<PROCESSENTRY32>& chosen;
    ~FinishRebuild() {
      form->selectAfterRebuild(saved, chosen);
      form->ListBox1->Items()->EndUpdate();
    }
  } finish{this, saved, chosen};

  HANDLE snapshot = INVALID_HANDLE_VALUE;
  try {
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof(PROCESSENTRY32);
    BOOL more = Process32First(snapshot, &entry);
    while (more) {
      auto object = std::unique_ptr<procObject>(procObject::Create(entry));
      ListBox1->Items()->AddObject(displayName(entry), object.get());
      object.release();  // the line owns it now
      more = Process32Next(snapshot, &entry);
    }
  } catch (const std::exception&) {
    if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
    ShowMessage("An error occurred while reading task information");
    return;
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
}

// The same process: a PID alone may have been handed to a newcomer since the
// last snapshot, so its parent and name must match too.
static bool sameProcess(const PROCESSENTRY32& a, const PROCESSENTRY32& b) {
  return a.th32ProcessID == b.th32ProcessID && a.th32ParentProcessID == b.th32ParentProcessID &&
         exeName(a) == exeName(b);
}

// The selection follows the process the user chose while it is still listed,
// so that the next command reaches it and not whatever took its place. Only
// when it is gone does the old position decide.
void TForm1::selectAfterRebuild(int saved, const std::optional<PROCESSENTRY32>& chosen) {
  int count = ListBox1->Items()->Count();
  if (count <= 0) {
    ProcInfoValid = false;
    return;
  }
  if (chosen) {
    for (int i = 0; i < count; ++i) {
      procObject* object = objectOf(i);
      if (object && sameProcess(object->GetEntry(), *chosen)) {
        ListBox1->SetItemIndex(i);
        return;
      }
    }
  }
  ListBox1->SetItemIndex(saved <= 0 ? 0 : saved);
}

procObject* TForm1::objectOf(int line) const {
  if (line < 0 || line >= ListBox1->Items()->Count()) return nullptr;
  return static_cast<procObject*>(ListBox1->Items()->Objects(line));
}
