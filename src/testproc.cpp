#include "testproc.h"

#include <string>

#include "process.h"

using namespace vcl;

TForm1* Form1 = nullptr;
bool ProcInfoValid = false;

TForm1::TForm1() { buildLayout(); }

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) { ClearProcessList(); }

void TForm1::RefreshActionExecute(TObject* /*Sender*/) {
  RefreshProcessList();
  ShowProcessInfo();
}

void TForm1::ListBox1Click(TObject* /*Sender*/) { ShowProcessInfo(); }

// Numbers are shown as the field read as a signed 32-bit value.
static std::string signedText(DWORD field) { return std::to_string(static_cast<LONG>(field)); }

void TForm1::ShowProcessInfo() {
  int index = ListBox1->ItemIndex();
  if (index == -1) return;
  auto* object = static_cast<procObject*>(ListBox1->Items()->Objects(index));
  if (!object) return;
  PROCESSENTRY32 entry = object->GetEntry();

  TheFlags->SetCaption(signedText(entry.dwFlags));
  Thecount->SetCaption(signedText(entry.cntUsage));
  TheProcID->SetCaption(signedText(entry.th32ProcessID));
  TheHeapId->SetCaption(signedText(entry.th32DefaultHeapID));
  TheModID->SetCaption(signedText(entry.th32ModuleID));
  TheThreads->SetCaption(signedText(entry.cntThreads));
  Theparent->SetCaption(signedText(entry.th32ParentProcessID));

  switch (object->GetBasePriority()) {
    case 4: ThePrio->SetItemIndex(0); break;
    case 8: ThePrio->SetItemIndex(1); break;
    case 13: ThePrio->SetItemIndex(2); break;
    case 24: ThePrio->SetItemIndex(3); break;
    default: break;  // any other value leaves the combo box as it is
  }
  ProcInfoValid = true;
}

void TForm1::ThePrioChange(TObject* /*Sender*/) {}

void TForm1::KillActionExecute(TObject* /*Sender*/) {}

void TForm1::CloseBtnClick(TObject* /*Sender*/) { Close(); }
