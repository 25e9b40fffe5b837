// The program's one window: the process list, the details of the selected
// process and the commands that act on it.
#pragma once

#include <string>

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
  // The process on the selected line when a rebuild began, opened to be
  // recognised in the new list.
  struct Chosen {
    bool any = false;  // a line with a process was selected
    DWORD pid = 0;
    HANDLE process = nullptr;
    bool ended = false;  // it could not be opened because it has ended
  };
  // What the system says of a line's process: the chosen one, another, or
  // it cannot tell.
  enum class Verdict { Same, Other, Unknown };
  void selectAfterRebuild(int saved, const Chosen& chosen);
  Verdict isChosen(int line, const Chosen& chosen) const;
  std::string lineHint(int line);
  // The process object of a line, or null when there is no such line or it carries none.
  procObject* objectOf(int line) const;
  void buildLayout();
};

// The lines of ThePrio, in order: the class each line gives the process, the
// base priority by which a process shows on it, and its caption.
struct PriorityLine {
  DWORD priorityClass;
  LONG basePriority;
  const char* caption;
};
inline constexpr PriorityLine priorityLines[] = {
    {IDLE_PRIORITY_CLASS, 4, "Low priority"},
    {NORMAL_PRIORITY_CLASS, 8, "Normal priority"},
    {HIGH_PRIORITY_CLASS, 13, "High priority"},
    {REALTIME_PRIORITY_CLASS, 24, "Real-time priority"},
};

extern TForm1* Form1;
// True once a process has been shown, until a rebuild finds no process.
extern bool ProcInfoValid;
