#!/usr/bin/env python3
"""Checks the walls between the rooms of src/ by their includes. The build keeps
each room's include path to the fronts it may see (tests/walls' probes); what
no include path stops is a file of src/ reaching another room by a path
relative to itself, which this script catches:

- the program (src/*.{h,cpp}, src/resources/) includes its own headers, the
  process services' front (platform/processapi.h, platform/waiting.h), the component layer's public
  headers and the C++ standard library: never Qt, a system header, or a private
  header of either layer;
- the component layer (src/vcl/) never includes the process services;
- the process services (src/platform/) never include Qt or the component layer;
- nor does their privileged helper (src/helper/), which runs as root;
- inside a room the includes run one way: the base control knows no kind
  built on it, the form walks its controls without knowing their kinds, and
  the program's process model knows nothing of the window that shows it.

    check_walls.py SRC            exit 1 and a line per crossing when one is found
    check_walls.py --self-test SRC  also proves, on a copy, that each kind of
                                    crossing is caught
"""
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
VCL_PUBLIC = {"vcl/buttons.h", "vcl/controls.h", "vcl/dialogs.h", "vcl/forms.h", "vcl/menus.h", "vcl/stdctrls.h"}
PROGRAM_OWN = {"process.h", "testproc.h", "visibletext.h"}
PROGRAM_FRONT = {"platform/processapi.h", "platform/priorityclasses.h", "platform/waiting.h"}
# Headers a file may not include because they build on it.
BUILT_ON = {
    "process.h": {"testproc.h"},
    "process.cpp": {"testproc.h"},
    "vcl/controls.h": {"forms.h", "stdctrls.h", "buttons.h", "menus.h", "listview.h"},
    "vcl/controls.cpp": {"forms.h", "stdctrls.h", "buttons.h", "menus.h", "listview.h"},
    "vcl/forms.cpp": {"stdctrls.h", "buttons.h", "menus.h", "listview.h"},
}
STD = set("""algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits
cmath compare concepts cstddef cstdint cstdio cstdlib cstring ctime deque exception filesystem format functional
initializer_list iomanip ios iosfwd iostream istream iterator limits list map memory mutex new numeric optional
ostream queue random ranges ratio set span sstream stack stdexcept string string_view system_error thread tuple
type_traits typeinfo unordered_map unordered_set utility variant vector""".split())


def sources(root):
    for dirpath, _, files in os.walk(root):
        for f in files:
            if f.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, f)


def crossings(src):
    out = []
    for path in sources(src):
        rel = os.path.relpath(path, src)
        room = rel.split(os.sep)[0] if os.sep in rel else "program"
        if room == "resources":
            room = "program"
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for kind, name in INCLUDE.findall(text):
            bad = None
            if room == "program":
                if kind == "<" and name not in STD:
                    bad = "the program includes a system or toolkit header"
                elif kind == '"' and name not in PROGRAM_OWN | VCL_PUBLIC | PROGRAM_FRONT and \
                        os.path.normpath(os.path.join(os.path.dirname(rel), name)) not in PROGRAM_OWN:
                    bad = "the program includes a header that is not its own or a layer's public one"
            elif room == "vcl":
                if name.startswith("platform/") or "../platform" in name:
                    bad = "the component layer includes the process services"
            elif room in ("platform", "helper"):
                if kind == "<" and name.startswith("Q") or name.startswith("vcl/") or "../vcl" in name:
                    bad = "the process services include Qt or the component layer"
            if not bad and os.path.basename(name) in BUILT_ON.get(rel.replace(os.sep, "/"), ()):
                bad = "an include that runs backward inside the room"
            if bad:
                out.append(f"{rel}: #include {kind}{name}{'>' if kind == '<' else chr(34)}: {bad}")
    return out


PROBES = [
    ("testproc.cpp", "#include <QWidget>"),
    ("testproc.cpp", "#include <sys/syscall.h>"),
    ("process.cpp", "#include <unistd.h>"),
    ("testproc.cpp", '#include "vcl/native.h"'),
    ("testproc.cpp", '#include "platform/backend.h"'),
    ("vcl/menus.cpp", '#include "platform/processapi.h"'),
    ("platform/processapi.cpp", "#include <QObject>"),
    ("helper/main.cpp", '#include "vcl/forms.h"'),
    ("process.cpp", '#include "testproc.h"'),
    ("vcl/controls.cpp", '#include "forms.h"'),
    ("vcl/forms.cpp", '#include "buttons.h"'),
]


def self_test(src):
    failures = []
    for target, line in PROBES:
        tmp = tempfile.mkdtemp(prefix="lp-walls-")
        try:
            copy = os.path.join(tmp, "src")
            shutil.copytree(src, copy)
            if not os.path.exists(os.path.join(copy, target)):
                failures.append(f"no such file to try: {target}")
                continue
            with open(os.path.join(copy, target), "a") as f:
                f.write("\n" + line + "\n")
            if not crossings(copy):
                failures.append(f"not caught: {line} in {target}")
        finally:
            shutil.rmtree(tmp)
    return failures


def main():
    args = sys.argv[1:]
    check_self = "--self-test" in args
    args = [a for a in args if a != "--self-test"]
    if len(args) != 1:
        print(__doc__)
        return 2
    problems = crossings(args[0])
    if check_self:
        problems += self_test(args[0])
    for p in problems:
        print(p)
    print("walls: %d crossing(s)" % len(problems) if problems else "walls: every include stays in its room")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
