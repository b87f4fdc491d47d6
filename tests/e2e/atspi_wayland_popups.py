#!/usr/bin/python3
"""The client's popups under a Wayland compositor, opened as a screen reader opens them
(the compositor of the test has no seat, so nobody can click): the title bar's menu button
pressed through AT-SPI's Action opens the title-bar menu; its item 关于我们 opens the about
window and closes the menu; the about window's close button closes it; the same for
联系我们 and the contact window. Each window's tree is written to OUT_DIR.

usage: atspi_wayland_popups.py CLIENT OUT_DIR
With TW_WESTON_PICTURES=PREFIX (a compositor started with --debug that renders), a picture
of the output is taken once each window shows: PREFIX main.png, title-menu.png, about.png
and contact.png.
Exit status 0 when every step was done; otherwise a line on stderr says which was not."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_common import dump, fail, find, running_client, wait_for, walk, window  # noqa: E402


def named(root, name):
    """The first node named exactly `name` that has an action."""
    for node, _ in walk(root):
        if (node.name or "") == name:
            try:
                if node.queryAction().nActions > 0:
                    return node
            except NotImplementedError:
                pass
    return None


def picture(name):
    """The compositor's picture of its output, when asked for (TW_WESTON_PICTURES)."""
    prefix = os.environ.get("TW_WESTON_PICTURES")
    if not prefix:
        return
    # A window is on the AT-SPI desktop as soon as it is mapped, a moment before its first
    # frame is on the screen; the picture is for a person to look at, not a check.
    time.sleep(0.5)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["/usr/bin/weston-screenshooter"], cwd=work, check=True)
        taken = [f for f in os.listdir(work) if f.endswith(".png")]
        if len(taken) != 1:
            fail("no picture of the output for " + name)
        shutil.move(os.path.join(work, taken[0]), prefix + name + ".png")


def main():
    client, out_dir = sys.argv[1:3]
    os.makedirs(out_dir, exist_ok=True)
    with running_client(client) as app:
        frame = wait_for("main frame", lambda: window(app, "塔沃WiFi"))
        picture("main")
        for item, title, name in (("关于我们", "关于我们", "about"), ("联系我们", "联系我们", "contact")):
            menu_button = wait_for("menu button", lambda: find(frame, "push button", "菜单"))
            menu_button.queryAction().doAction(0)
            menu = wait_for("title-bar menu after pressing 菜单", lambda: window(app, "标题栏菜单"))
            dump(menu, os.path.join(out_dir, "wayland-title-menu.txt"))
            if name == "about":
                picture("title-menu")
            entry = wait_for(item + " in the menu", lambda: named(menu, item))
            entry.queryAction().doAction(0)
            wait_for("the menu to close after " + item,
                     lambda: window(app, "标题栏菜单") is None, 10)
            popup = wait_for(title + " window", lambda: window(app, title))
            dump(popup, os.path.join(out_dir, "wayland-" + item + ".txt"))
            picture(name)
            close = wait_for("close button of " + title, lambda: named(popup, "关闭"))
            close.queryAction().doAction(0)
            wait_for(title + " to close", lambda: window(app, title) is None, 10)
        # Still answering: the menu opens once more.
        find(frame, "push button", "菜单").queryAction().doAction(0)
        wait_for("title-bar menu once more", lambda: window(app, "标题栏菜单"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
