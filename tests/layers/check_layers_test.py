#!/usr/bin/env python3
"""tools/check-layers.py on small trees: each case is a tree of files, whether
the check passes, and what its report must say."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-layers.py")

CASES = [
    ("a tree without cycles passes",
     {"base/A.h": "", "base/A.cpp": '#include "base/A.h"\n',
      "bridge/B.h": '#include "base/A.h"\n', "bridge/B.cpp": '#include "bridge/B.h"\n#include "base/A.h"\n'},
     0, ["no include cycle"]),
    ("a header and a source that include each other's units form a cycle",
     {"bridge/Bridge.h": '#include "bridge/Service.h"\n', "bridge/Service.h": "",
      "bridge/Service.cpp": '#include "bridge/Service.h"\n#include "bridge/Bridge.h"\n'},
     1, ["include cycle among bridge/Bridge, bridge/Service:",
         "bridge/Bridge.h:1 includes bridge/Service.h", "bridge/Service.cpp:2 includes bridge/Bridge.h",
         "1 include cycle(s)"]),
    ("a cycle through three units is one group",
     {"ports/gtk/A.h": '#include "ports/gtk/B.h"\n', "ports/gtk/B.h": "",
      "ports/gtk/B.cpp": '#include "C.h"\n', "ports/gtk/C.h": "", "ports/gtk/C.cpp": '#include "ports/gtk/A.h"\n'},
     1, ["include cycle among ports/gtk/A, ports/gtk/B, ports/gtk/C:", "ports/gtk/B.cpp:1 includes ports/gtk/C.h",
         "1 include cycle(s)"]),
    ("two separate cycles are two groups",
     {"base/A.h": '#include "base/B.h"\n', "base/B.h": '#include "base/A.h"\n',
      "platform/C.h": "", "platform/C.cpp": '#include "platform/D.h"\n', "platform/D.h": '#include "platform/C.h"\n'},
     1, ["include cycle among base/A, base/B:", "include cycle among platform/C, platform/D:", "2 include cycle(s)"]),
    ("an include of the file's own header is no cycle",
     {"services/x/S.h": "", "services/x/S.cpp": '#include "services/x/S.h"\n'},
     0, ["no include cycle"]),
    ("an include that runs up still fails beside a cycle check that passes",
     {"base/A.h": '#include "bridge/B.h"\n', "bridge/B.h": ""},
     1, ["base/A.h:1: #include \"bridge/B.h\"  (base may not include bridge)"]),
    ("the GTK port includes the toolkit and the other ports include GLib and the GLib port",
     {"ports/gtk/W.cpp": "#include <gtk/gtk.h>\n#include <webkit/webkit.h>\n#include <jsc/jsc.h>\n",
      "ports/gtk/webprocess/E.cpp": "#include <webkit/webkit-web-process-extension.h>\n",
      "ports/glib/G.h": "#include <glib.h>\n#include <gio/gio.h>\n",
      "ports/distribution/D.cpp": '#include <glib.h>\n#include "ports/glib/G.h"\n',
      "ports/testing/T.cpp": "#include <glib.h>\n"},
     0, ["no include cycle"]),
    ("a port folder other than the GTK port's includes no toolkit header",
     {"ports/distribution/D.cpp": "#include <gtk/gtk.h>\n", "ports/glib/G.cpp": "#include <webkit/webkit.h>\n",
      "ports/testing/T.cpp": "#include <jsc/jsc.h>\n", "ports/glib/H.cpp": "#include <gdk/gdk.h>\n"},
     1, ["ports/distribution/D.cpp:1: #include <gtk/gtk.h>  (only ports/gtk may include GTK, GDK, WebKit or "
         "JavaScriptCore; ports/distribution builds without them)",
         "ports/glib/G.cpp:1: #include <webkit/webkit.h>  (only ports/gtk",
         "ports/testing/T.cpp:1: #include <jsc/jsc.h>  (only ports/gtk",
         "ports/glib/H.cpp:1: #include <gdk/gdk.h>  (only ports/gtk",
         "4 include(s)"]),
    ("a port folder other than the GTK port's includes no header of the GTK port",
     {"ports/gtk/Views.h": "", "ports/distribution/D.cpp": '#include "ports/gtk/Views.h"\n',
      "ports/testing/T.cpp": '#include "../gtk/Views.h"\n'},
     1, ["ports/distribution/D.cpp:1: #include \"ports/gtk/Views.h\"  (ports/distribution may not include "
         "ports/gtk, which brings GTK and WebKit with it)",
         "ports/testing/T.cpp:1: #include \"../gtk/Views.h\"  (ports/testing may not include ports/gtk"]),
]


def main():
    failures = 0
    for name, files, expected, lines in CASES:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            report = run.stdout + run.stderr
            problems = []
            if run.returncode != expected:
                problems.append(f"exit {run.returncode}, expected {expected}")
            problems += [f"missing {line!r}" for line in lines if line not in report]
            if problems:
                failures += 1
                print(f"FAIL {name}: {'; '.join(problems)}\n{report}")
            else:
                print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
