#!/usr/bin/env python3
"""Draws the client's interface images (client/ui/img) from simple shapes.

Every picture is described below as signed-distance shapes painted over each other with
anti-aliased edges, and written as an RGBA PNG (or GIF for the list's connecting mark,
which the hotspot list markup names); icons also at twice the pixels as NAME@2x.png for
HiDPI screens. Run it after changing a shape:

    python3 scripts/ui_images.py client/ui/img
"""
import math
import os
import struct
import sys
import zlib

BLUE = (0x0C, 0xA4, 0xF3)
BLUE_DARK = (0x0A, 0x8C, 0xD4)
BLUE_LIGHT = (0x9E, 0xDB, 0xFB)
WHITE = (255, 255, 255)
GRAY = (0xC9, 0xD1, 0xDA)
GRAY_DARK = (0x8A, 0x96, 0xA3)
GREEN = (0x2E, 0xC2, 0x7E)
RED = (0xF2, 0x5C, 0x54)
GOLD = (0xFF, 0xB3, 0x2B)


# ---- shapes: each returns the signed distance (pixels, negative inside) of a point ----

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width, a0=None, a1=None):
    """A ring of the given width; with a0/a1 (degrees, 0 = up, clockwise) an arc with
    round caps."""
    def d(x, y):
        dist = abs(math.hypot(x - cx, y - cy) - r) - width / 2
        if a0 is None:
            return dist
        ang = math.degrees(math.atan2(x - cx, -(y - cy))) % 360
        lo, hi = a0 % 360, a1 % 360
        inside = lo <= ang <= hi if lo <= hi else (ang >= lo or ang <= hi)
        if inside:
            return dist
        caps = []
        for a in (a0, a1):
            px = cx + r * math.sin(math.radians(a))
            py = cy - r * math.cos(math.radians(a))
            caps.append(math.hypot(x - px, y - py) - width / 2)
        return min(caps)
    return d


def segment(x0, y0, x1, y1, width):
    def d(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) - width / 2
    return d


def polyline(points, width):
    segs = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: min(s(x, y) for s in segs)


def rrect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        out = math.hypot(max(qx, 0), max(qy, 0))
        return out + min(max(qx, qy), 0) - r
    return d


def polygon(points):
    n = len(points)

    def d(x, y):
        best = float("inf")
        sign = 1
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            ex, ey = xj - xi, yj - yi
            wx, wy = x - xi, y - yi
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            c1 = yi > y
            c2 = yj > y
            if c1 != c2 and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                sign = -sign
            j = i
        return sign * best
    return d


def star(cx, cy, r_out, r_in, points=5):
    pts = []
    for i in range(points * 2):
        r = r_out if i % 2 == 0 else r_in
        a = math.pi * i / points
        pts.append((cx + r * math.sin(a), cy - r * math.cos(a)))
    return polygon(pts)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


# ---- painting ----

# Pixels to a unit of the pictures being drawn: 1, or 2 for the "@2x" pictures a HiDPI
# screen shows in their place. Shapes are always given in units.
SCALE = 1


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w * SCALE, h * SCALE
        self.px = [list(fill) for _ in range(self.w * self.h)]

    def paint(self, shape, color, alpha=1.0, box=None):
        """Paints `shape` with `color` over the canvas (source-over), anti-aliased."""
        x0, y0, x1, y1 = [v * SCALE for v in box] if box else (0, 0, self.w, self.h)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                cov = 0.5 - shape((x + 0.5) / SCALE, (y + 0.5) / SCALE) * SCALE
                if cov <= 0:
                    continue
                a = min(1.0, cov) * alpha
                p = self.px[y * self.w + x]
                da = p[3] / 255.0
                oa = a + da * (1 - a)
                if oa <= 0:
                    continue
                for c in range(3):
                    p[c] = round((color[c] * a + p[c] * da * (1 - a)) / oa)
                p[3] = round(oa * 255)

    def rows(self):
        for y in range(self.h):
            yield self.px[y * self.w:(y + 1) * self.w]


def write_png(canvas, path):
    raw = bytearray()
    for row in canvas.rows():
        raw.append(0)
        for p in row:
            raw.extend(p)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write_gif(canvas, path, background=WHITE):
    """A GIF with one transparent index; colours quantised to a palette of <= 255 levels
    of the canvas's colours blended over `background`. LZW codes are written with a clear
    code often enough that the code size never grows (valid, simple, a little larger)."""
    palette = []
    index = {}
    pixels = []
    for row in canvas.rows():
        for p in row:
            if p[3] < 40:
                pixels.append(0)
                continue
            a = p[3] / 255.0
            rgb = tuple(int(round(p[c] * a + background[c] * (1 - a))) // 8 * 8 for c in range(3))
            if rgb not in index:
                index[rgb] = len(palette) + 1
                palette.append(rgb)
            pixels.append(index[rgb])
    assert len(palette) <= 255, "too many colours"
    table = [(255, 255, 255)] + palette
    while len(table) < 256:
        table.append((0, 0, 0))
    min_code = 8
    clear, end = 1 << min_code, (1 << min_code) + 1
    code_size = min_code + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    for i, p in enumerate(pixels):
        if i % 250 == 0:
            emit(clear)
        emit(p)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", canvas.w, canvas.h, 0xF7, 0, 0)
    for rgb in table:
        data += bytes(rgb)
    data += b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # transparent colour index 0
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, canvas.w, canvas.h, 0)
    data.append(min_code)
    for i in range(0, len(out), 255):
        block = out[i:i + 255]
        data.append(len(block))
        data += block
    data += b"\x00\x3B"
    with open(path, "wb") as f:
        f.write(bytes(data))


# ---- the pictures ----

def wifi_fan(c, cx, cy, scale, levels, on, off, width=None):
    """The usual wifi fan: a dot and three arcs; `levels` of the four parts lit."""
    w = width if width else 2.2 * scale
    parts = [circle(cx, cy - 1.2 * scale, 1.7 * scale)]
    for k in range(1, 4):
        parts.append(ring(cx, cy, 3.4 * scale * k, w, -45, 45))
    for i, part in enumerate(parts):
        c.paint(part, on if i < levels else off)


def icon_signal(level):
    """Five bars rising to the right; `level` of them lit."""
    c = Canvas(22, 18)
    for i in range(5):
        x = 1.5 + i * 4.2
        top = 14.5 - i * 3.0
        c.paint(rrect(x, top, x + 3, 17, 1), BLUE if i < level else (0xDD, 0xE3, 0xE9))
    return c


def icon_logo(size, fg, bg=None):
    c = Canvas(size, size)
    s = size / 36.0
    if bg:
        c.paint(rrect(0, 0, size, size, 9 * s), bg)
    wifi_fan(c, size / 2, size * 0.78, 2.35 * s, 4, fg, fg, width=3.0 * s)
    return c


def icon_sys(kind):
    c = Canvas(12, 12)
    if kind == "min":
        c.paint(segment(1.5, 6.5, 10.5, 6.5, 1.4), WHITE)
    elif kind == "max":
        c.paint(subtract(rrect(1, 1, 11, 11, 1), rrect(2.4, 2.4, 9.6, 9.6, 0.2)), WHITE)
    elif kind == "restore":
        c.paint(subtract(rrect(3.5, 1, 11, 8.5, 0.8), rrect(4.9, 2.4, 9.6, 7.1, 0.1)), WHITE)
        c.paint(rrect(0.2, 3.2, 9, 12, 0.5), BLUE)  # knock out under the front square
        c.paint(subtract(rrect(1, 4, 8.5, 11.5, 0.8), rrect(2.4, 5.4, 7.1, 10.1, 0.1)), WHITE)
    elif kind == "close":
        c.paint(union(segment(1.5, 1.5, 10.5, 10.5, 1.4), segment(10.5, 1.5, 1.5, 10.5, 1.4)), WHITE)
    elif kind == "menu":
        for y in (2.5, 6, 9.5):
            c.paint(segment(1.5, y, 10.5, y, 1.4), WHITE)
    return c


def icon_restore_on_blue():
    # drawn without the knock-out colour so it works over any background
    c = Canvas(12, 12)
    c.paint(polyline([(3.5, 3.5), (3.5, 1.2), (10.8, 1.2), (10.8, 8.5), (8.5, 8.5)], 1.3), WHITE)
    c.paint(subtract(rrect(1, 3.5, 8.5, 11, 0.6), rrect(2.3, 4.8, 7.2, 9.7, 0.1)), WHITE)
    return c


def icon_close_gray(color=GRAY_DARK, size=12):
    c = Canvas(size, size)
    m, n = 2, size - 2
    c.paint(union(segment(m, m, n, n, 1.4), segment(n, m, m, n, 1.4)), color)
    return c


def icon_go_button(kind):
    c = Canvas(72, 72)
    if kind == "wifi":
        wifi_fan(c, 36, 54, 4.7, 4, WHITE, WHITE, width=6)
    elif kind == "loading":
        c.paint(ring(36, 36, 24, 6, 20, 300), WHITE)
        c.paint(ring(36, 36, 24, 6, 310, 350), WHITE, 0.35)
    elif kind == "success":
        c.paint(polyline([(16, 37), (30, 51), (56, 23)], 7), WHITE)
    return c


def icon_loading(size, color):
    c = Canvas(size, size)
    r = size / 2 - size * 0.12
    for i in range(8):
        a = math.radians(i * 45)
        cx = size / 2 + r * math.sin(a)
        cy = size / 2 - r * math.cos(a)
        c.paint(circle(cx, cy, size * 0.085), color, 0.25 + 0.75 * (i / 7))
    return c


def icon_check(on):
    c = Canvas(16, 16)
    if on:
        c.paint(rrect(1, 1, 15, 15, 3), BLUE)
        c.paint(polyline([(4.2, 8.2), (7, 11), (12, 5.2)], 1.8), WHITE)
    else:
        c.paint(subtract(rrect(1, 1, 15, 15, 3), rrect(2.2, 2.2, 13.8, 13.8, 2)), GRAY)
    return c


def icon_hook():
    c = Canvas(14, 14)
    c.paint(rrect(0, 0, 14, 14, 3), BLUE)
    c.paint(polyline([(3.5, 7.2), (6, 9.8), (10.6, 4.4)], 1.7), WHITE)
    return c


def icon_vip():
    c = Canvas(20, 20)
    crown = polygon([(2, 6), (6.5, 10), (10, 3.5), (13.5, 10), (18, 6), (16.5, 15.5), (3.5, 15.5)])
    c.paint(crown, GOLD)
    c.paint(rrect(3.5, 16.5, 16.5, 18, 0.7), GOLD)
    return c


def icon_star():
    c = Canvas(14, 14)
    c.paint(star(7, 7.6, 6.4, 2.8), BLUE)
    return c


def icon_avatar(size, bg, fg):
    c = Canvas(size, size)
    s = size / 80.0
    c.paint(circle(size / 2, size / 2, size / 2 - 0.5), bg)
    head = circle(40 * s, 31 * s, 13 * s)
    body = subtract(circle(40 * s, 78 * s, 28 * s), circle(40 * s, 31 * s, 17 * s))
    inside = circle(size / 2, size / 2, size / 2 - 0.5)
    c.paint(lambda x, y: max(union(head, body)(x, y), inside(x, y)), fg)
    return c


def icon_error():
    c = Canvas(20, 20)
    c.paint(circle(10, 10, 9.5), RED)
    c.paint(segment(10, 5, 10, 11, 2.2), WHITE)
    c.paint(circle(10, 14.6, 1.3), WHITE)
    return c


def icon_info():
    c = Canvas(44, 44)
    c.paint(circle(22, 22, 21.5), BLUE)
    c.paint(segment(22, 19.5, 22, 32, 4), WHITE)
    c.paint(circle(22, 12.5, 2.6), WHITE)
    return c


def icon_point():
    c = Canvas(20, 20)
    c.paint(circle(10, 10, 9.5), WHITE, 0.25)
    c.paint(polyline([(5.5, 10.2), (8.6, 13.2), (14.5, 7)], 2), WHITE)
    return c


def icon_phone():
    c = Canvas(16, 16)
    c.paint(subtract(rrect(3.5, 0.5, 12.5, 15.5, 2), rrect(5, 2.5, 11, 12, 0.5)), BLUE)
    c.paint(circle(8, 13.8, 0.9), WHITE)
    return c


def icon_back():
    c = Canvas(12, 12)
    c.paint(polyline([(8, 1.5), (3.5, 6), (8, 10.5)], 1.8), BLUE)
    return c


def icon_arrow_right():
    c = Canvas(8, 12)
    c.paint(polyline([(2, 2), (6, 6), (2, 10)], 1.5), GRAY)
    return c


def picture_no_adapter():
    c = Canvas(96, 96)
    c.paint(circle(48, 48, 46), (0xF0, 0xF4, 0xF8))
    wifi_fan(c, 48, 66, 4.2, 4, GRAY, GRAY, width=5)
    c.paint(segment(24, 24, 72, 72, 5), (0xF0, 0xF4, 0xF8))
    c.paint(segment(26, 26, 70, 70, 3.4), GRAY_DARK)
    return c


def picture_no_wifi():
    c = Canvas(96, 96)
    c.paint(circle(48, 48, 46), (0xF0, 0xF4, 0xF8))
    wifi_fan(c, 48, 66, 4.2, 1, GRAY_DARK, GRAY, width=5)
    return c


def picture_login_background(w=1024, h=700):
    c = Canvas(w, h, list(BLUE) + [255])
    # large soft wifi arcs rising from the lower left, and a few light circles
    cx, cy = 230, 760
    for k, alpha in ((1, 0.10), (2, 0.08), (3, 0.06), (4, 0.05)):
        r = 150 * k
        c.paint(ring(cx, cy, r, 46), WHITE, alpha,
                box=(int(cx - r - 40), int(cy - r - 40), int(cx + r + 40), h))
    for (x, y, r, a) in ((900, 90, 150, 0.06), (980, 640, 120, 0.07), (560, 40, 40, 0.08),
                         (70, 120, 26, 0.10)):
        c.paint(circle(x, y, r), WHITE, a, box=(x - r - 2, y - r - 2, x + r + 2, y + r + 2))
    return c


def picture_header_wave(w=640, h=92):
    """Light circles drawn over the right end of the blue header."""
    c = Canvas(w, h)
    for (x, y, r, a) in ((560, 10, 120, 0.07), (640, 92, 90, 0.06), (330, 110, 70, 0.05)):
        c.paint(circle(x, y, r), WHITE, a)
    return c


def picture_popup_header(w=476, h=120):
    c = Canvas(w, h, list(BLUE) + [255])
    for (x, y, r, a) in ((420, 10, 110, 0.08), (40, 120, 70, 0.07), (300, 130, 40, 0.06)):
        c.paint(circle(x, y, r), WHITE, a)
    return c


def picture_cover():
    return Canvas(2, 2, (0x10, 0x1B, 0x26, 115))


def pictures():
    """Every picture by its file name, drawn at SCALE."""
    pictures = {
        "logo.png": icon_logo(36, WHITE),
        "logo-big.png": icon_logo(64, BLUE, WHITE),
        "sys-min.png": icon_sys("min"),
        "sys-max.png": icon_sys("max"),
        "sys-restore.png": icon_restore_on_blue(),
        "sys-close.png": icon_sys("close"),
        "sys-menu.png": icon_sys("menu"),
        "close-gray.png": icon_close_gray(),
        "close-white.png": icon_close_gray(WHITE),
        "go-wifi.png": icon_go_button("wifi"),
        "go-loading.png": icon_go_button("loading"),
        "go-success.png": icon_go_button("success"),
        "spinner.png": icon_loading(24, BLUE),
        "check-off.png": icon_check(False),
        "check-on.png": icon_check(True),
        "hook.png": icon_hook(),
        "vip.png": icon_vip(),
        "star.png": icon_star(),
        "avatar.png": icon_avatar(80, (0xE3, 0xF4, 0xFE), BLUE_LIGHT),
        "avatar-small.png": icon_avatar(32, WHITE, BLUE_LIGHT),
        "error.png": icon_error(),
        "info.png": icon_info(),
        "point.png": icon_point(),
        "phone.png": icon_phone(),
        "back.png": icon_back(),
        "arrow-right.png": icon_arrow_right(),
        "no-adapter.png": picture_no_adapter(),
        "no-wifi.png": picture_no_wifi(),
        "cover.png": picture_cover(),
        "login-bg.png": picture_login_background(),
        "header-wave.png": picture_header_wave(),
        "popup-header.png": picture_popup_header(),
        "logo-white.png": icon_logo(48, BLUE, WHITE),
    }
    for level in range(6):
        pictures["signal-%d.png" % level] = icon_signal(level)
    return pictures


# The large backgrounds are soft shapes that look the same enlarged; icons and small
# pictures are drawn again at twice the pixels (NAME@2x.png), which the renderer shows in
# their place on a HiDPI screen.
NOT_AT_2X = {"login-bg.png", "header-wave.png", "popup-header.png", "cover.png"}


def main():
    global SCALE
    out = sys.argv[1] if len(sys.argv) > 1 else "client/ui/img"
    os.makedirs(out, exist_ok=True)
    for name, canvas in pictures().items():
        write_png(canvas, os.path.join(out, name))
    write_gif(icon_loading(36, BLUE), os.path.join(out, "loading.gif"))
    SCALE = 2
    for name, canvas in pictures().items():
        if name not in NOT_AT_2X:
            write_png(canvas, os.path.join(out, name[:-len(".png")] + "@2x.png"))
    SCALE = 1


if __name__ == "__main__":
    main()
