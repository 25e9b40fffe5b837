#include "process.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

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

// The display name: the entry's name up to its first NUL, at most MAX_PATH
// characters even when no NUL ends it.
static std::string displayName(const PROCESSENTRY32& entry) {
  std::string name(entry.szExeFile, strnlen(entry.szExeFile, MAX_PATH));
  return name.empty() ? "< Unknown >" : name;
}

void TForm1::ClearProcessList() {
  int n = ListBox1->Items()->Count();
  for (int i = n - 1; i >= 0; --i) delete static_cast<procObject*>(ListBox1->Items()->Objects(i));
  ListBox1->Clear();
}

void TForm1::RefreshProcessList() {
  int saved = ListBox1->ItemIndex();
  ClearProcessList();
  ListBox1->Items()->BeginUpdate();
  // Whatever happens below, a line is chosen and the list repaints once.
  struct FinishRebuild {
    TForm1* form;
    int saved;
    ~FinishRebuild() {
      form->selectAfterRebuild(saved);
      form->ListBox1->Items()->EndUpdate();
    }
  } finish{this, saved};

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

void TForm1::selectAfterRebuild(int saved) {
  if (ListBox1->Items()->Count() <= 0) {
    ProcInfoValid = false;
    return;
  }
  ListBox1->SetItemIndex(saved <= 0 ? 0 : saved);
}
