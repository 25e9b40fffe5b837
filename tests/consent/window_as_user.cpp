// The real window, run by a test user beside the private system bus of the
// consent tests, with the wait hook wired as the program wires it. Started by
// consent_test.cpp through setpriv; exit code 0 when what the mode expects
// holds, otherwise the step that failed.
//   window_as_user kill PID             Kill on PID (another user's): no message
//   window_as_user raise SLEEPER yes|no  an own child set to Low, then Normal:
//                                       with consent done, without it the message
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/waiting.h"
#include "process.h"
#include "support/children.h"
#include "support/window_lines.h"
#include "testproc.h"
#include "vcl/dialogs.h"

namespace {

std::vector<vcl::MessageRecord> messages;
int hookRuns = 0;
int arrowWhileWaiting = 0;  // waits during which the pointer did not show the program busy

int killOther(pid_t pid) {
  if (!selectPid(pid)) return 10;
  Form1->KillActionExecute(Form1->KillBtn);
  if (!messages.empty()) return 11;
  return 0;
}

bool ownThreadsAt(pid_t pid, int nice) {
  for (const auto& t : testsupport::threadsOf(pid))
    if (t.nice != nice) return false;
  return true;
}

int raiseOwn(const char* sleeper, bool consented) {
  testsupport::Child own = testsupport::Child::start(2, sleeper);
  if (!selectPid(own.pid())) return 20;
  Form1->ThePrio->SetItemIndex(0);  // Low: one's own to lower
  Form1->ThePrioChange(Form1->ThePrio);
  if (!messages.empty() || !ownThreadsAt(own.pid(), 19)) return 21;
  Form1->ThePrio->SetItemIndex(1);  // Normal again: a raise
  auto asked = std::chrono::steady_clock::now();
  Form1->ThePrioChange(Form1->ThePrio);
  auto took = std::chrono::steady_clock::now() - asked;
  if (consented) {
    if (!messages.empty()) return 22;
    if (!ownThreadsAt(own.pid(), 0)) return 23;
    if (Form1->ThePrio->ItemIndex() != 1) return 24;
    // The window is kept painting while consent is pending; an answer that
    // came at once left nothing to wait for.
    if (hookRuns == 0 && took > std::chrono::milliseconds(200)) return 25;
  }
  // The pointer says the window is busy for as long as consent is asked, and no longer.
  if (arrowWhileWaiting != 0) return 28;
  if (vcl::Screen->Cursor() != vcl::crDefault) return 29;
  if (!consented) {
    if (messages.size() != 1 ||
        messages[0].text != "An error occured while trying to change process priority")
      return 26;
    if (!ownThreadsAt(own.pid(), 19) || Form1->ThePrio->ItemIndex() != 0) return 27;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || getuid() == 0) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vcl::TApplication application(argc, argv);
  platform::setWaitHook([](bool waiting) {
    hookRuns += waiting;
    vcl::Application->KeepPainting(waiting);
    if (waiting && vcl::Screen->Cursor() != vcl::crHourGlass) ++arrowWhileWaiting;
  });
  vcl::setMessageAnswerer([](const vcl::MessageRecord& r) { messages.push_back(r); });
  vcl::Application->CreateForm(Form1);
  Form1->Show();
  std::string what = argv[1];
  int result = what == "kill"                 ? killOther(std::atoi(argv[2]))
               : what == "raise" && argc == 4 ? raiseOwn(argv[2], std::string(argv[3]) == "yes")
                                              : 3;
  Form1->Close();
  return result;
}
