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

// What is left once Qt has taken its own options is nothing the program
// knows: said, rather than opening a window as if it had been understood.
bool refusedAnArgument(int argc, char** argv) {
  if (argc < 2) return false;
  const char* self = argv[0] && *argv[0] ? argv[0] : "listprocesses";
  if (const char* slash = std::strrchr(self, '/')) self = slash + 1;
  if (argv[1][0] == '-')
    std::fprintf(stderr, "%s: unrecognized option '%s'\n", self, argv[1]);
  else
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", self, argv[1]);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", self);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (int exitCode; answeredFromTheCommandLine(argc, argv, exitCode)) return exitCode;
  vcl::TApplication application(argc, argv);  // takes Qt's options out of argv
  if (refusedAnArgument(argc, argv)) return 2;
  vcl::Application->Initialize();
  // A command that waits for the user's consent keeps the window painting.
  platform::setWaitHook([] { vcl::Application->KeepPainting(); });
  vcl::Application->CreateForm(Form1);
  return vcl::Application->Run();
}
