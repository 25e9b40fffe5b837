// The program's one window: the process list, the details of the selected
// process and the commands that act on it.
#pragma once

#include <string>

#include "platform/priorityclasses.h"
#include "platform/processapi.h"
#include "vcl/buttons.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

class procObject;

class TForm1 : public vcl::TForm {
 public:
  TForm1();

  // Components, built from the layout; the window owns them.
  vcl::TPopupMenu* PopupMenu1;
  vcl::TMenuItem* mnuRefresh;
  vcl::TGroupBox* GroupBox1;
  vcl::TLabel* Flagslbl;
  vcl::TLabel* ucountlbl;
  vcl::TLabel* procidlbl;
  vcl::TLabel* heaplbl;
  vcl::TLabel* modlbl;
  vcl::TLabel* threadlbl;
  vcl::TLabel* parentlbl;
  vcl::TLabel* priolbl;
  vcl::TLabel* TheFlags;
  vcl::TLabel* Thecount;
  vcl::TLabel* TheProcID;
  vcl::TLabel* TheHeapId;
  vcl::TLabel* TheModID;
  vcl::TLabel* TheThreads;
  vcl::TLabel* Theparent;
  vcl::TBitBtn* CloseBtn;
  vcl::TBitBtn* RefreshBtn;
  vcl::TBitBtn* KillBtn;
  vcl::TLabel* Label1;
  vcl::TListBox* ListBox1;
  vcl::TMenuItem* mnuKill;
  vcl::TComboBox* ThePrio;

  // Event handlers, bound by the layout.
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void RefreshActionExecute(vcl::TObject* Sender);
  void KillActionExecute(vcl::TObject* Sender);
  void ListBox1Click(vcl::TObject* Sender);
  void CloseBtnClick(vcl::TObject* Sender);
  void ThePrioChange(vcl::TObject* Sender);

 private:
  void RefreshProcessList();
  void ClearProcessList();
  void ShowProcessInfo();
  std::string lineHint(int line);
  // The process object of a line, or null when there is no such line or it carries none.
  procObject* objectOf(int line) const;
  void buildLayout();
};

// The lines of ThePrio, in order: the class each line gives the process, and
// its caption. A process shows on the line whose class's base priority it has.
struct PriorityLine {
  DWORD priorityClass;
  const char* caption;
};
inline constexpr PriorityLine priorityLines[] = {
    {IDLE_PRIORITY_CLASS, "Low priority"},
    {NORMAL_PRIORITY_CLASS, "Normal priority"},
    {HIGH_PRIORITY_CLASS, "High priority"},
    {REALTIME_PRIORITY_CLASS, "Real-time priority"},
};

extern TForm1* Form1;
// True once a process has been shown, until a rebuild finds no process.
extern bool ProcInfoValid;
