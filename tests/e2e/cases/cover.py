"""The privacy cover on a real window: it fills the window in #123D56 with
"Calvento" in white when the window loses focus (also after a resize), is
gone when the window is active again, and is laid when the window is
minimised, before it is restored."""

from driver import COVER_RGB, check

TITLE = "Calvento E2E"
PAGE_RGB = (0xF4, 0xE0, 0x4D)  # the test page's background


def shows(s, rect, rgb, share, what):
    def probe():
        image = s.screenshot()
        return image if image.fraction(rect, rgb) >= share else None
    return s.poll(probe, 30, what, interval=0.2)


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.wait_line(r"E2E-READY", 60)
    window = s.window(TITLE)
    s.xdo("windowactivate", "--sync", window)
    app.wait_line(r"^e2e-scene sceneDidBecomeActive covered=0$", 15, after_cursor=False)
    rect = s.geometry(window)
    shows(s, rect, PAGE_RGB, 0.9, "the page to fill the active window")

    # Another window takes the focus: covered, the page hidden, the name shown.
    other = s.other_window()
    s.xdo("windowactivate", "--sync", other)
    app.wait_line(r"^e2e-scene sceneWillResignActive covered=1$", 30)
    image = shows(s, rect, COVER_RGB, 0.97, "the cover to fill the inactive window")
    check(image.fraction(rect, PAGE_RGB, step=2) == 0, "page pixels show through the cover")
    x, y, w, h = rect
    label = (x + w // 2 - 120, y + h // 2 - 40, 240, 80)
    check(image.count_near(label, (255, 255, 255)) > 40, "no white name at the cover's centre")
    check(image.count_near((x, y, w, h // 2 - 60), (255, 255, 255)) == 0, "white outside the cover's centre")

    # Resized while covered: the cover follows the window.
    s.xdo("windowsize", "--sync", window, "760", "520")
    resized = s.poll(lambda: (lambda r: r if r[2] == 760 and r[3] == 520 else None)(s.geometry(window)), 10, "the resize")
    shows(s, resized, COVER_RGB, 0.97, "the cover to fill the resized window")

    # Active again: the cover is gone.
    s.xdo("windowactivate", "--sync", window)
    app.wait_line(r"^e2e-scene sceneDidBecomeActive covered=0$", 30)
    shows(s, resized, PAGE_RGB, 0.9, "the page after the window is active again")

    # Minimised: resign active, then background, covered; restored and active: uncovered.
    # A Wayland compositor never tells a window it was hidden: there it only resigns.
    s.xdo("windowminimize", "--sync", window)
    app.wait_line(r"^e2e-scene sceneWillResignActive covered=1$", 30)
    if s.tells_minimised:
        app.wait_line(r"^e2e-scene sceneDidEnterBackground covered=1$", 30)
    s.xdo("windowactivate", "--sync", window)
    if s.tells_minimised:
        app.wait_line(r"^e2e-scene sceneWillEnterForeground covered=1$", 30)
    app.wait_line(r"^e2e-scene sceneDidBecomeActive covered=0$", 30)
    shows(s, s.geometry(window), PAGE_RGB, 0.9, "the page after the window is restored")
