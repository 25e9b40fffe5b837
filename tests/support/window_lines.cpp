#include "window_lines.h"

#include <string>

#include "process.h"
#include "testproc.h"

int lineOfPid(pid_t pid) {
  for (int i = 0; i < Form1->ListBox1->Items()->Count(); ++i) {
    auto* o = static_cast<procObject*>(Form1->ListBox1->Items()->Objects(i));
    if (o && o->GetEntry().th32ProcessID == static_cast<DWORD>(pid)) return i;
  }
  return -1;
}

bool selectPidLine(pid_t pid) {
  int line = lineOfPid(pid);
  if (line < 0) return false;
  Form1->ListBox1->SetItemIndex(line);
  Form1->ListBox1Click(Form1->ListBox1);
  return Form1->TheProcID->Caption() == std::to_string(pid);
}
