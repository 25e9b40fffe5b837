#include "display.h"

#include <sys/stat.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vcl::detail {

namespace {

bool ownFrames = false;
QtMessageHandler previousHandler = nullptr;
std::string programName = "listprocesses";

// The value of a Qt option given as "-name value" or "--name value", if any.
const char* optionValue(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0 || (argv[i][0] == '-' && std::strcmp(argv[i] + 1, name) == 0))
      return argv[i + 1];
  return nullptr;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool x11Opens(const char* name) {
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

// Connects once to list the compositor's globals: whether it frames windows
// itself is known only from them.
void probeWayland(DisplayFacts& facts) {
  wl_display* display = wl_display_connect(facts.waylandName.c_str());
  if (!display) return;
  facts.waylandOpens = true;
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) *static_cast<bool*>(data) = true;
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &facts.serverFrames);
  if (wl_display_roundtrip(display) < 0) facts.serverFrames = false;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
}

bool waylandPluginInstalled() {
  for (const QString& path : QCoreApplication::libraryPaths())
    if (!QDir(path + "/platforms").entryList({"libqwayland*.so"}, QDir::Files).isEmpty()) return true;
  return false;
}

void fatalEndsTheStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    // Said at every start by root, whose session has no runtime directory;
    // Qt makes one of its own, and there is nothing for the user to do.
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    if (previousHandler)
      previousHandler(type, context, message);
    else
      std::fprintf(stderr, "%s\n", qPrintable(message));
    return;
  }
  std::fprintf(stderr, "%s: cannot open the display: %s\n", programName.c_str(), qPrintable(message));
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

DisplayChoice chooseDisplay(const DisplayFacts& f) {
  // An empty name would read as the display "": say which setting is missing.
  const std::string x11 = !f.x11Name.empty() ? "cannot open the display \"" + f.x11Name + "\""
                          : f.chosen.empty() && f.waylandName.empty()
                              ? "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"
                              : "cannot open the X display: DISPLAY is not set";
  const std::string noWayland = "cannot open the display \"" + f.waylandName + "\" (Wayland)";
  const std::string noPlugin = " (Wayland): Qt's Wayland platform is not installed (package qt6-wayland)";
  bool list = f.chosen.find(';') != std::string::npos;
  if (startsWith(f.chosen, "xcb") && !list) {
    if (!f.x11Opens) return {"", false, x11};
    return {};
  }
  if (startsWith(f.chosen, "wayland") && !list) {
    if (!f.waylandOpens) return {"", false, noWayland};
    if (!f.waylandPlugin) return {"", false, "cannot open the display \"" + f.waylandName + "\"" + noPlugin};
    return {"", !f.serverFrames, ""};
  }
  // offscreen, vnc, a list to try in turn...: Qt's own, and its own failure.
  if (!f.chosen.empty()) return {};
  bool wayland = !f.waylandName.empty() && f.waylandOpens && f.waylandPlugin;
  if (wayland && f.serverFrames) return {"wayland", false, ""};
  if (f.x11Opens) return {"xcb", false, ""};
  if (wayland) return {"wayland", true, ""};
  if (!f.waylandName.empty() && f.waylandOpens)
    return {"", false, "cannot open the display \"" + f.waylandName + "\"" + noPlugin};
  if (!f.waylandName.empty() && f.x11Name.empty()) return {"", false, noWayland};
  return {"", false, x11};
}

// With no session bus to reach, the D-Bus library Qt loads starts one for
// the X display (dbus-launch --autolaunch), which then outlives the program
// for as long as the display lasts. The window needs no bus it would have to
// start: where the user has none, it uses none.
void startNoSessionBus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string bus = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      return;  // the user's bus, found where it always is
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

void openTheDisplay(int argc, char** argv) {
  startNoSessionBus();
  const char* self = argc > 0 && argv[0] ? argv[0] : "listprocesses";
  if (const char* slash = std::strrchr(self, '/')) self = slash + 1;
  programName = self;

  DisplayFacts facts;
  const char* chosen = optionValue(argc, argv, "-platform");
  if (!chosen) chosen = std::getenv("QT_QPA_PLATFORM");
  facts.chosen = chosen ? chosen : "";
  const char* waylandName = std::getenv("WAYLAND_DISPLAY");
  facts.waylandName = waylandName ? waylandName : "";
  const char* x11Name = optionValue(argc, argv, "-display");
  if (!x11Name) x11Name = std::getenv("DISPLAY");
  facts.x11Name = x11Name ? x11Name : "";

  bool asksWayland =
      startsWith(facts.chosen, "wayland") || (facts.chosen.empty() && !facts.waylandName.empty());
  bool asksX11 = startsWith(facts.chosen, "xcb") || facts.chosen.empty();
  if (asksWayland) {
    // wl_display_connect takes a null name as "wayland-0"; Qt does the same.
    if (facts.waylandName.empty()) facts.waylandName = "wayland-0";
    probeWayland(facts);
    facts.waylandPlugin = waylandPluginInstalled();
  }
  // X11 is asked only where it could be chosen: connecting may start XWayland
  // on a desktop that starts it on demand.
  bool waylandServes =
      facts.chosen.empty() && facts.waylandOpens && facts.waylandPlugin && facts.serverFrames;
  if (asksX11 && !waylandServes) facts.x11Opens = x11Opens(x11Name);

  DisplayChoice choice = chooseDisplay(facts);
  if (!choice.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", self, choice.error.c_str());
    std::exit(1);
  }
  if (!choice.platform.empty()) qputenv("QT_QPA_PLATFORM", choice.platform.c_str());
  ownFrames = choice.ownFrames;
  // Qt's own frame offers to maximise; the layer draws one without.
  if (ownFrames) qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
}

bool drawsOwnFrames() {
  return ownFrames;
}

void setOwnFrames(bool on) {
  ownFrames = on;
}

void beginStart() {
  previousHandler = qInstallMessageHandler(fatalEndsTheStart);
}

void endStart() {
  qInstallMessageHandler(previousHandler);
  previousHandler = nullptr;
}

}  // namespace vcl::detail
