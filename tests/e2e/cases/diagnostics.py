"""Diagnostics on standard error (public/cases/diagnostics.js): each console
level, an uncaught error and an unhandled rejection as one line with its
level and file:line:column. Bridge calls are traced only with
CALVENTO_LOG=debug (or --verbose)."""

import os
import re

from driver import check

SOURCE = "app://localhost/cases/diagnostics.js"


def where(needle):
    """(line, length of that line) of the first occurrence of needle in the page script."""
    path = os.path.join(os.path.dirname(__file__), "..", "bundle", "public", "cases", "diagnostics.js")
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            if needle in text:
                return number, len(text.rstrip("\n"))
    raise AssertionError(needle)


def run(s):
    expected = [
        (r"info", r"console\.log", 'console.log("diag log"', r'diag log \{"n":1\}'),
        (r"info", r"console\.info", 'console.info(', r"diag info"),
        (r"info", r"console\.debug", 'console.debug(', r"diag debug"),
        (r"warn", r"console\.warn", 'console.warn(', r"diag warn"),
        (r"error", r"console\.error", 'console.error(', r"diag error"),
        (r"error", r"page: uncaught error", 'throw new TypeError', r"TypeError: diag uncaught"),
        (r"error", r"page: unhandled rejection", 'new RangeError', r"RangeError: diag rejected"),
    ]
    traced = r"^calvento\[debug\] bridge: (call|answered) E2EProbe\.getCase #\S+"
    for run_number, env in enumerate(({}, {"CALVENTO_LOG": "debug"})):
        app = s.start("run", s.bundle, "--container", s.work + "/container", env=env, name="app-%d" % run_number)
        app.expect_checks([])
        for level, kind, needle, message in expected:
            line, length = where(needle)
            # The line is exact; WebKit puts the column where the expression
            # is evaluated (a call's parenthesis, a throw's end).
            m = app.wait_line(r"^calvento\[%s\] %s \(%s:%d:(\d+)\): %s$" % (level, kind, re.escape(SOURCE), line, message),
                              10, after_cursor=False)
            check(1 <= int(m.group(1)) <= length + 1, "%s: column %s on a line of %d" % (kind, m.group(1), length))
        calls = [l for l in app.output.snapshot() if re.search(traced, l)]
        if env:
            check(len(calls) == 2, "one call and one answer line: %s" % calls)
        else:
            check(not calls, "bridge calls traced without CALVENTO_LOG=debug: %s" % calls)
        app.stop()
    code, out, err = s.run_cli("--help")
    check("--verbose" in out, "--help names --verbose")
