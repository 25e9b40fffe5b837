#include "testproc.h"

#include <iterator>
#include <string>

#include "process.h"
#include "vcl/dialogs.h"
#include "visibletext.h"

using namespace vcl;

TForm1* Form1 = nullptr;
bool ProcInfoValid = false;

TForm1::TForm1() {
  buildLayout();
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
  ClearProcessList();
}

void TForm1::ClearProcessList() {
  clearProcessList(ListBox1);
}

void TForm1::RefreshProcessList() {
  if (!rebuildProcessList(ListBox1)) ProcInfoValid = false;
}

procObject* TForm1::objectOf(int line) const {
  return processOfLine(ListBox1, line);
}

void TForm1::RefreshActionExecute(TObject* /*Sender*/) {
  RefreshProcessList();
  ShowProcessInfo();
}

void TForm1::ListBox1Click(TObject* /*Sender*/) {
  ShowProcessInfo();
}

// Numbers are shown as the field read as a signed 32-bit value.
static std::string signedText(DWORD field) {
  return std::to_string(static_cast<LONG>(field));
}

void TForm1::ShowProcessInfo() {
  int index = ListBox1->ItemIndex();
  procObject* object = index == -1 ? nullptr : objectOf(index);
  if (!object) {
    // No line chosen: the panel shows no process rather than one the list may
    // no longer have, as if it were current. ProcInfoValid stays as it is.
    for (TLabel* value : {TheFlags, Thecount, TheProcID, TheHeapId, TheModID, TheThreads, Theparent})
      value->SetCaption("");
    ThePrio->SetItemIndex(-1);
    return;
  }
  PROCESSENTRY32 entry = object->GetEntry();

  TheFlags->SetCaption(signedText(entry.dwFlags));
  Thecount->SetCaption(signedText(entry.cntUsage));
  TheProcID->SetCaption(signedText(entry.th32ProcessID));
  TheHeapId->SetCaption(signedText(entry.th32DefaultHeapID));
  TheModID->SetCaption(signedText(entry.th32ModuleID));
  TheThreads->SetCaption(signedText(entry.cntThreads));
  Theparent->SetCaption(signedText(entry.th32ParentProcessID));

  // Only an exact base priority picks a line; any other leaves the combo box as it is.
  for (int line = 0; line < static_cast<int>(std::size(priorityLines)); ++line)
    if (platform::basePriorityOfClass(priorityLines[line].priorityClass) == object->GetBasePriority())
      ThePrio->SetItemIndex(line);
  ProcInfoValid = true;
}

void TForm1::ThePrioChange(TObject* /*Sender*/) {
  int line = ThePrio->ItemIndex();
  int index = ListBox1->ItemIndex();
  if (line >= 0 && line < static_cast<int>(std::size(priorityLines)) && index != -1) {
    if (procObject* object = objectOf(index)) object->SetPriority(priorityLines[line].priorityClass);
  }
  RefreshProcessList();
  ShowProcessInfo();
}

void TForm1::KillActionExecute(TObject* /*Sender*/) {
  if (!ProcInfoValid) return;
  Screen->SetCursor(crHourGlass);
  int index = ListBox1->ItemIndex();
  if (index != -1) {
    if (procObject* object = objectOf(index)) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, object->GetEntry().th32ProcessID);
      TerminateProcess(process, 0);  // a null handle fails here, doing nothing
      if (process != nullptr) CloseHandle(process);
    } else {
      // A selected line without its process: the one failure the command
      // reports itself, with an error code of its own rather than an earlier call's.
      SetLastError(ERROR_INVALID_HANDLE);
      ShowMessage("An error has occurred while trying to kill the selected application.\rError code :" +
                  std::to_string(static_cast<LONG>(GetLastError())));
    }
  }
  Sleep(200);
  RefreshProcessList();
  Screen->SetCursor(crDefault);
  ShowProcessInfo();
}

void TForm1::CloseBtnClick(TObject* /*Sender*/) {
  Close();
}

// The account a process runs as, where the system names it; empty otherwise.
static std::string ownerName(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) BYTE buffer[64];
  DWORD length = 0;
  std::string name;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
    CHAR account[256], domain[64];
    DWORD accountSize = sizeof account, domainSize = sizeof domain;
    SID_NAME_USE use;
    if (LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, account, &accountSize,
                          domain, &domainSize, &use))
      name.assign(account, accountSize);
  }
  CloseHandle(token);
  return name;
}

// A line's tooltip: its process ID and, where the system tells them, the full
// path of its executable, so that lines of the same name can be told apart,
// the user it runs as, and whether it has already ended, so that a user sees
// before acting why Kill may ask for consent or do nothing.
std::string TForm1::lineHint(int line) {
  procObject* object = objectOf(line);
  if (!object) return {};
  PROCESSENTRY32 entry = object->GetEntry();
  std::string hint = "PID " + signedText(entry.th32ProcessID);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
  if (process) {
    CHAR path[4096];
    DWORD size = sizeof path;
    if (QueryFullProcessImageNameA(process, 0, path, &size))
      hint += "\n" + visibleText(std::string_view(path, size));  // a path may hold a newline too
    std::string owner = ownerName(process);
    if (!owner.empty()) hint += "\nUser: " + visibleText(owner);
    DWORD exitCode = STILL_ACTIVE;
    if (GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE)
      hint += "\nEnded: waits for its parent to collect it (a zombie); Kill cannot end it again";
    CloseHandle(process);
  }
  return hint;
}
