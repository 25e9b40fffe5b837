// The window run by an unprivileged user, for the commands the system refuses.
// Started by real_process_test.cpp through setpriv; exit code 0 when all holds,
// otherwise the step that failed.
//   as_nobody kill PID           Kill on PID (another user's) must show nothing and keep it listed
//   as_nobody priority SLEEPER   High on an own child must be refused with the message
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "support/children.h"
#include "support/window_lines.h"
#include "testproc.h"
#include "vcl/dialogs.h"

namespace {

std::vector<vcl::MessageRecord> messages;

int killOther(pid_t pid) {
  if (!selectPid(pid)) return 10;
  Form1->KillActionExecute(Form1->KillBtn);
  if (!messages.empty()) return 11;
  if (lineOfPid(pid) < 0) return 12;  // the rebuilt list still shows it
  return 0;
}

int raiseOwn(const char* sleeper) {
  testsupport::Child own = testsupport::Child::start(2, sleeper);
  if (!selectPid(own.pid())) return 20;
  if (Form1->ThePrio->ItemIndex() != 1) return 21;
  Form1->ThePrio->SetItemIndex(2);
  Form1->ThePrioChange(Form1->ThePrio);
  if (messages.size() != 1) return 22;
  if (messages[0].text != "An error occured while trying to change process priority") return 23;
  if (Form1->ThePrio->ItemIndex() != 1) return 24;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || getuid() == 0) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vcl::TApplication application(argc, argv);
  vcl::setMessageAnswerer([](const vcl::MessageRecord& r) { messages.push_back(r); });
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  std::string what = argv[1];
  int result = what == "kill" ? killOther(std::atoi(argv[2])) : what == "priority" ? raiseOwn(argv[2]) : 3;
  Form1->Close();
  return result;
}
