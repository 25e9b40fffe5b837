/*
 * Finds a process's row through the object attached to each list item, then selects it with a
 * simulated mouse click.
 */
#include "window_lines.h"

#include <QListView>
#include <QTest>
#include <string>

#include "process.h"
#include "testproc.h"
#include "vcl/native.h"

int lineOfPid(pid_t pid) {
  for (int i = 0; i < Form1->ListBox1->Items()->Count(); ++i) {
    auto* o = static_cast<procObject*>(Form1->ListBox1->Items()->Objects(i));
    if (o && o->GetEntry().th32ProcessID == static_cast<DWORD>(pid)) return i;
  }
  return -1;
}

void selectLineAsUser(int line) {
  auto* view = static_cast<QListView*>(vcl::widgetOf(Form1->ListBox1));
  QModelIndex at = view->model()->index(line, 0);
  // Scroll first: visualRect gives viewport coordinates, so the centre of an off-screen row would
  // lie outside the clickable area.
  view->scrollTo(at);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(at).center());
}

bool selectPid(pid_t pid) {
  // Refresh before the lookup, as rebuilding can shift line numbers.
  Form1->RefreshActionExecute(Form1->RefreshBtn);
  int line = lineOfPid(pid);
  if (line < 0) return false;
  selectLineAsUser(line);
  return Form1->TheProcID->Caption() == std::to_string(pid);
}
