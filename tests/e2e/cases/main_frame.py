"""The main frame never shows about:, view-source: or file: documents
(public/cases/main_frame.js): each refusal is logged (a repeat of one kind
within a few seconds folds into its first line), and when a
script's about:blank got in, the application's page comes back with its
bridge and says so in the log, up to three times a minute; the fourth time
the shell's own page shows instead."""

from driver import COVER_RGB, check


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.expect_checks(["view-source: and about:config are refused, the page stays",
                       "a file: link is refused, the page stays", "a srcdoc frame still shows",
                       "the application comes back after about:blank",
                       "the application comes back after ABOUT:blank#x"], timeout=90)
    lines = app.output.snapshot()
    for pattern in (r"navigation: refused a page of view-source:app://localhost/: ",
                    r"navigation: refused a page of about:config: ",
                    r"navigation: refused a link to file:///etc/hostname: "):
        check(app.has_line(pattern), "no line %r" % pattern)
    app.wait_line(r"navigation: the main frame keeps leaving the application \(for about:blank\); the page is not "
                  r"loaded again", 30, after_cursor=False)
    lines = app.output.snapshot()
    back = [l for l in lines if "the main frame left the application for" in l]
    check(len(back) == 3 and all("loading app://localhost/" in l for l in back), "lines: %s" % back)
    window = s.window("Calvento E2E")
    s.xdo("windowactivate", "--sync", window)
    rect = s.geometry(window)
    s.poll(lambda: s.screenshot().fraction(rect, COVER_RGB) > 0.6, 20, "the shell's page")
