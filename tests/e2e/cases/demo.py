"""The demo bundle (bundle/) follows the desktop: under a German locale and
the dark style it comes up in German on dark surfaces, under an English one
and the light style in English on light ones. The demo says its language,
colours and status line once in the log; the screenshot checks the colours
below the header."""

import os
import shutil

from driver import check

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bundle")
DARK_BG = (0x0E, 0x18, 0x20)
LIGHT_BG = (0xEE, 0xF2, 0xF5)


def run(s):
    bundle = os.path.join(s.work, "demo")
    shutil.copytree(DEMO, bundle)
    runs = [
        ("german-dark", {"LANG": "de_DE.UTF-8", "LANGUAGE": "de_DE:de", "GTK_THEME": "Adwaita:dark"},
         r"demo: de, dark: Bridge bereit: App, Browser, Share, Filesystem, LocalNotifications", DARK_BG),
        ("english-light", {"LANG": "C.UTF-8", "LANGUAGE": "", "GTK_THEME": "Adwaita"},
         r"demo: en, light: Bridge ready: App, Browser, Share, Filesystem, LocalNotifications", LIGHT_BG),
    ]
    for name, env, line, background in runs:
        app = s.start("run", bundle, "--container", os.path.join(s.work, "container"), env=env, name=name)
        app.wait_line(line, 60)
        window = s.window("Calvento")
        x, y, w, h = s.geometry(window)
        # The gaps between the cards, along the window's left edge below the header
        # (GTK's own light grey, before the page paints, is 8 away in red).
        strip = (x + 4, y + 200, 16, h - 240)
        s.poll(lambda: s.screenshot().fraction(strip, background, tolerance=4) > 0.9, 20,
               "the %s page background" % name)
        s.save_screenshot("demo-" + name)
        check(not app.has_line(r"console\.error|unhandled"), "the demo logged an error")
        s.close_window(app, "Calvento")
