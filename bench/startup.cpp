// Start-up to the first painted window: "live" is the program's own start-up
// with the live process list; "bare" is the same window over an empty table.
// Prints "painted <peak resident KiB>" once the window has been painted, then
// leaves at once.
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/fakebackend.h"
#include "testproc.h"
#include "vcl/native.h"

namespace {

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The list is painted last; once its paint has been handled the window is up.
    if (e->type() == QEvent::Paint && !seen_ && Form1 && watched == listViewport()) {
      seen_ = true;
      QTimer::singleShot(0, [] {
        std::printf("painted %ld\n", peakResidentKiB());
        std::fflush(stdout);
        _exit(0);
      });
    }
    return false;
  }

 private:
  static QObject* listViewport() {
    auto* view = qobject_cast<QAbstractScrollArea*>(vcl::widgetOf(Form1->ListBox1));
    return view ? view->viewport() : nullptr;
  }
  bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::FakeBackend empty;
  if (bare) platform::setBackend(&empty);
  vcl::TApplication application(argc, argv);
  FirstPaint watcher;
  qApp->installEventFilter(&watcher);
  vcl::Application->Initialize();
  vcl::Application->CreateForm(Form1);
  return vcl::Application->Run();
}
