#include <cstdio>
#include <cstring>

#include "platform/waiting.h"
#include "testproc.h"

namespace {

// Answers --help and --version without opening the display; every other
// argument is left to the window platform (Qt's own options).
bool answeredFromTheCommandLine(int argc, char** argv, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "Usage: listprocesses [Qt options]\n"
          "Shows the running processes in one window, \"List Processes\", and changes\n"
          "their priority class or ends them. See listprocesses(1).\n\n"
          "  -h, --help     print this help and exit\n"
          "      --version  print the version and exit\n");
      exitCode = 0;
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("listprocesses %s\n", LP_VERSION);
      exitCode = 0;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (int exitCode; answeredFromTheCommandLine(argc, argv, exitCode)) return exitCode;
  vcl::TApplication application(argc, argv);
  vcl::Application->Initialize();
  // A command that waits for the user's consent keeps the window painting.
  platform::setWaitHook([] { vcl::Application->KeepPainting(); });
  vcl::Application->CreateForm(Form1);
  return vcl::Application->Run();
}
