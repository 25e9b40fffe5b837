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

// Qt's own options (QGuiApplication's, QApplication's and the X11
// platform's), each with or without a second dash: how many values follow.
// -1: not one of them.
int qtOptionValues(const char* arg) {
  static const char* const withValue[] = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "geometry",
                                          "qwindowicon",
                                          "icon",
                                          "qwindowtitle",
                                          "title",
                                          "session",
                                          "display",
                                          "name",
                                          "style",
                                          "stylesheet",
                                          "visual"};
  static const char* const alone[] = {"reverse", "nograb", "dograb", "sync", "testability", "widgetcount"};
  static const char* const joined[] = {"style=", "stylesheet=", "qmljsdebugger=", "platform="};
  if (arg[0] != '-') return -1;
  const char* name = arg + (arg[1] == '-' ? 2 : 1);
  for (const char* o : withValue)
    if (std::strcmp(name, o) == 0) return 1;
  for (const char* o : alone)
    if (std::strcmp(name, o) == 0) return 0;
  for (const char* o : joined)
    if (std::strncmp(name, o, std::strlen(o)) == 0) return 0;
  return -1;
}

// Says that arg is nothing the program knows.
int refuse(const char* argv0, const char* arg) {
  const char* self = argv0 && *argv0 ? argv0 : "listprocesses";
  if (const char* slash = std::strrchr(self, '/')) self = slash + 1;
  if (arg[0] == '-')
    std::fprintf(stderr, "%s: unrecognized option '%s'\n", self, arg);
  else
    std::fprintf(stderr, "%s: unexpected argument '%s'\n", self, arg);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", self);
  return 2;
}

// The first argument that is neither one of Qt's options nor an option's
// value, looked for before a display is opened: a mistyped option is said
// as such, with or without a display to open.
const char* unknownArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int values = qtOptionValues(argv[i]);
    if (values < 0) return argv[i];
    i += values;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (int exitCode; answeredFromTheCommandLine(argc, argv, exitCode)) return exitCode;
  if (const char* unknown = unknownArgument(argc, argv)) return refuse(argv[0], unknown);
  vcl::TApplication application(argc, argv);  // takes Qt's options out of argv
  // Whatever Qt left is nothing the program knows either.
  if (argc > 1) return refuse(argv[0], argv[1]);
  vcl::Application->Initialize();
  // A command that waits for the user's consent keeps the window painting.
  platform::setWaitHook([](bool waiting) { vcl::Application->KeepPainting(waiting); });
  vcl::Application->CreateForm(Form1);
  return vcl::Application->Run();
}
