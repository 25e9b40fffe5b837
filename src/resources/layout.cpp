// The window's layout: every component with its settings, and the events
// bound to the handlers by name.
#include "../testproc.h"

using namespace vcl;

namespace {

// Makes an event out of a handler method of the form. The closure keeps a bare pointer to the
// form, so the form must outlive whatever component holds the event.
template <typename Handler>
TNotifyEvent bind(TForm1* form, Handler handler) {
  return [form, handler](TObject* sender) { (form->*handler)(sender); };
}

TLabel* label(TWinControl* parent, const char* name, int left, int top, int width, const char* caption) {
  auto* l = new TLabel(parent);
  l->Name = name;
  l->SetBounds(left, top, width, 13);
  l->SetCaption(caption);
  return l;
}

// A value label: blue text in the window's font, empty until a process is shown.
// A screen reader finds its meaning in the caption beside it, which labels it.
TLabel* valueLabel(TWinControl* parent, const char* name, int top, TLabel* caption) {
  // All values start at 99, clear of the widest caption, which ends at 4 + 86 = 90.
  TLabel* l = label(parent, name, 99, top, 3, "");
  caption->SetLabelFor(l);
  TFont blue;
  blue.Color = clBlue;
  l->SetFont(blue);
  return l;
}

TBitBtn* button(TWinControl* parent, const char* name, int left, int top, int width, int height,
                int tabOrder) {
  auto* b = new TBitBtn(parent);
  b->Name = name;
  b->SetBounds(left, top, width, height);
  b->TabOrder = tabOrder;
  return b;
}

}  // namespace

// Runs from the constructor and gives every component pointer its value; the handlers use those
// pointers unchecked. A parent must be built before its children, and a caption before the value
// label that it is tied to.
void TForm1::buildLayout() {
  Name = "Form1";
  SetCaption("List Processes");
  SetBorderStyle(bsSingle);
  SetClientSize(543, 314);
  SetPosition(189, 105);
  SetFormFont(TFont{"MS Sans Serif", -11, clWindowText});
  PixelsPerInch = 96;
  TextHeight = 13;

  GroupBox1 = new TGroupBox(this);
  GroupBox1->Name = "GroupBox1";
  GroupBox1->SetBounds(9, 111, 177, 198);
  GroupBox1->SetCaption("Proc Info");
  GroupBox1->TabOrder = 0;

  // Positions inside the group box count from its own corner. Each value label below repeats the
  // top of its caption to share its row; the eighth row holds the combo box instead.
  Flagslbl = label(GroupBox1, "Flagslbl", 4, 24, 25, "Flags");
  ucountlbl = label(GroupBox1, "ucountlbl", 4, 45, 62, "Usage Count");
  procidlbl = label(GroupBox1, "procidlbl", 4, 67, 52, "Process ID");
  heaplbl = label(GroupBox1, "heaplbl", 4, 88, 77, "Default Heap ID");
  modlbl = label(GroupBox1, "modlbl", 4, 110, 49, "Module ID");
  threadlbl = label(GroupBox1, "threadlbl", 4, 131, 65, "Thread Count");
  parentlbl = label(GroupBox1, "parentlbl", 4, 153, 86, "Parent Process ID");
  priolbl = label(GroupBox1, "priolbl", 4, 174, 58, "Base Priority");
  TheFlags = valueLabel(GroupBox1, "TheFlags", 24, Flagslbl);
  Thecount = valueLabel(GroupBox1, "Thecount", 45, ucountlbl);
  TheProcID = valueLabel(GroupBox1, "TheProcID", 67, procidlbl);
  TheHeapId = valueLabel(GroupBox1, "TheHeapId", 88, heaplbl);
  TheModID = valueLabel(GroupBox1, "TheModID", 110, modlbl);
  TheThreads = valueLabel(GroupBox1, "TheThreads", 131, threadlbl);
  Theparent = valueLabel(GroupBox1, "Theparent", 153, parentlbl);

  ThePrio = new TComboBox(GroupBox1);
  ThePrio->Name = "ThePrio";
  // The box is 21 high and its caption 13, so tops of 170 and 174 put both centres at 180.5.
  ThePrio->SetBounds(70, 170, 98, 21);
  ThePrio->TabOrder = 0;
  // A line's index here must equal its index in priorityLines, since ShowProcessInfo and
  // ThePrioChange use one for the other; sorting the box would assign wrong classes.
  for (const PriorityLine& line : priorityLines) ThePrio->Items()->Add(line.caption);
  // No class is shown until a process is. OnChange is still unbound, so this cannot reach
  // ThePrioChange, which needs ListBox1.
  ThePrio->SetItemIndex(-1);
  priolbl->SetLabelFor(ThePrio);
  ThePrio->OnChange = bind(this, &TForm1::ThePrioChange);

  // Spans the two buttons beside it: 7 + 88 = 95, which is also where Kill ends, at 54 + 41.
  CloseBtn = button(this, "CloseBtn", 8, 7, 73, 88, 1);
  CloseBtn->SetKind(bkClose);
  CloseBtn->OnClick = bind(this, &TForm1::CloseBtnClick);

  RefreshBtn = button(this, "RefreshBtn", 88, 7, 97, 41, 2);
  RefreshBtn->SetCaption("&Refresh List");
  TBitmap computer;
  computer.LoadFromResourceName("REFRESH");
  RefreshBtn->SetGlyph(computer);
  RefreshBtn->OnClick = bind(this, &TForm1::RefreshActionExecute);

  KillBtn = button(this, "KillBtn", 88, 54, 97, 41, 3);
  KillBtn->SetCaption("&Kill");
  TBitmap prohibition;
  prohibition.LoadFromResourceName("KILL");
  KillBtn->SetGlyph(prohibition);
  KillBtn->OnClick = bind(this, &TForm1::KillActionExecute);

  Label1 = label(this, "Label1", 196, 6, 128, "&Process executable name :");

  ListBox1 = new TListBox(this);
  ListBox1->Name = "ListBox1";
  ListBox1->SetBounds(198, 26, 337, 281);
  ListBox1->SetAccessibleName("Process executable name");
  ListBox1->TabOrder = 4;
  ListBox1->OnClick = bind(this, &TForm1::ListBox1Click);
  ListBox1->OnDblClick = bind(this, &TForm1::ListBox1Click);
  // lineHint takes a line and returns text, so it needs a closure of its own; bind only fits
  // handlers that take a sender.
  ListBox1->OnLineHint = [this](int line) { return lineHint(line); };

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->Name = "PopupMenu1";
  mnuRefresh = new TMenuItem(PopupMenu1);
  mnuRefresh->Name = "mnuRefresh";
  mnuRefresh->SetCaption("Refresh");
  // The menu shares the buttons' handlers, so a check such as ProcInfoValid in KillActionExecute
  // covers both ways in.
  mnuRefresh->OnClick = bind(this, &TForm1::RefreshActionExecute);
  mnuKill = new TMenuItem(PopupMenu1);
  mnuKill->Name = "mnuKill";
  mnuKill->SetCaption("Kill process");
  mnuKill->OnClick = bind(this, &TForm1::KillActionExecute);
  ListBox1->PopupMenu = PopupMenu1;

  ActiveControl = ListBox1;
  // The first filling of the list is an ordinary refresh. It touches the list, the value labels
  // and the combo box, so all of them must exist before this event fires.
  OnCreate = bind(this, &TForm1::RefreshActionExecute);
  // The action goes by reference so that FormClose receives the caller's own variable; FormClose
  // deletes the process objects that the list's lines own.
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}
