"""The in-app browser's toolbar buttons take the tint's foreground colour:
on a dark tint the enabled Back button's icon has a contrast ratio of at
least 4.5:1 against the tint, clearly above the disabled Forward button's
(public/cases/browser_contrast.js opens the browser; measured on a
screenshot)."""

from driver import check

TINT = (0x1B, 0x2A, 0x3A)
SECOND = "<!doctype html><title>second</title><body style='background:#2e86de'>second page</body>"
FIRST = "<!doctype html><title>first</title><script>setTimeout(function () { location.href = '/second'; }, 50)</script>"

def luminance(rgb):
    def channel(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b

def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)

def icons(img, rect):
    """The icons in rect, left to right: (first column, last column, the
    strongest contrast of any of their pixels against the tint)."""
    x0, y0, w, h = rect
    columns = []
    for x in range(x0, x0 + w):
        best = max(contrast(img.pixel(x, y), TINT) for y in range(y0, y0 + h))
        columns.append((x, best))
    found, current = [], None
    for x, best in columns:
        if best > 1.3:
            current = [x, x, best] if current is None else [current[0], x, max(current[2], best)]
        elif current is not None and x - current[1] > 3:
            found.append(tuple(current))
            current = None
    if current is not None:
        found.append(tuple(current))
    return found

def run(s):
    base, requests = s.serve({"/first": FIRST, "/second": SECOND})
    app = s.start("run", s.bundle, "--container", s.work + "/container", env={"CALVENTO_E2E_PARAM": base})
    app.wait_line(r"E2E-STEP look", 60)
    window = s.window("Calvento E2E")
    x, y, w, h = s.geometry(window)
    s.xdo("mousemove", str(x + w // 2), str(y + h - 20))  # no button under the pointer

    def measured():
        img = s.screenshot()
        if img.fraction((x, y + 60, w, h - 80), (0x2E, 0x86, 0xDE)) < 0.6:
            return None  # the second page is not up yet
        # Back and Forward are the toolbar's last two buttons.
        found = icons(img, (x + w - 120, y + 8, 114, 32))
        return found if len(found) == 2 and found[0][2] > 2 else None

    found = s.poll(measured, 20, "the toolbar's Back and Forward icons")
    path = s.save_screenshot("browser-toolbar")
    (_, _, back), (_, _, forward) = found
    print("toolbar contrast: Back (enabled) %.2f:1, Forward (disabled) %.2f:1; %s" % (back, forward, path))
    check(back >= 4.5, "the enabled Back button's contrast is %.2f:1, below 4.5:1" % back)
    check(forward < back / 1.5, "disabled Forward (%.2f:1) is not clearly weaker than Back (%.2f:1)" % (forward, back))
    check(forward > 1.3, "disabled Forward cannot be seen (%.2f:1)" % forward)
