#!/usr/bin/python3
"""A screen reader's view of the client, over AT-SPI: starts the client, finds its login
view's controls by role and name, types through EditableText, presses through Action, and
after the sign-in finds the signed-in view's buttons and the Wi-Fi list: with a simulated
wireless library (TAVOLOWIFI_WLAN=sim:FILE) every open network of FILE is a list item named by
its SSID, and one is joined through its Action. Last the title-bar menu opens as a window of
its own with its items named. Each view's tree is written to OUT_DIR as text, one node a line,
as a reader would walk it.

usage: atspi_journey.py CLIENT PHONE PASSWORD OUT_DIR [X,Y,W,H]
(the last: where the document lays the sign-in button out, which its extents must match)
Exit status 0 when every step was done; otherwise a line on stderr says which was not."""

import json
import os
import subprocess
import sys
import time

import pyatspi


def fail(message):
    sys.stderr.write("atspi journey: " + message + "\n")
    sys.exit(1)


def wait_for(what, find, seconds=20.0):
    end = time.time() + seconds
    while time.time() < end:
        try:
            found = find()
        except Exception:  # a node went away while walking: look again
            found = None
        if found:
            return found
        time.sleep(0.2)
    fail("no " + what)


def walk(node, depth=0):
    yield node, depth
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find(root, role, name_part):
    for node, _ in walk(root):
        if node.getRoleName() == role and name_part in (node.name or ""):
            return node
    return None


def dump(root, path):
    lines = []
    for node, depth in walk(root):
        states = node.getState()
        words = [w for w, s in (("focused", pyatspi.STATE_FOCUSED),
                                ("checked", pyatspi.STATE_CHECKED),
                                ("editable", pyatspi.STATE_EDITABLE)) if states.contains(s)]
        if not states.contains(pyatspi.STATE_SENSITIVE):
            words.append("disabled")
        line = "  " * depth + node.getRoleName() + ' "' + (node.name or "") + '"'
        if words:
            line += " [" + " ".join(words) + "]"
        lines.append(line)
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


def simulated_networks():
    """(open SSIDs, secured SSIDs) of the simulated wireless library; None without one."""
    wlan = os.environ.get("TAVOLOWIFI_WLAN", "")
    if not wlan.startswith("sim:"):
        return None
    with open(wlan[len("sim:"):], encoding="utf-8") as f:
        networks = json.load(f).get("networks", [])
    return ([n["name"] for n in networks if not n.get("secure")],
            [n["name"] for n in networks if n.get("secure")])


def list_items(frame):
    return [node for node, _ in walk(frame) if node.getRoleName() == "list item"]


def item_named(frame, ssid):
    """The list item whose name is the SSID (a joined one adds its 已连接)."""
    for item in list_items(frame):
        name = item.name or ""
        if name == ssid or name.startswith(ssid + " "):
            return item
    return None


def join_a_network(frame, open_ssids, secured_ssids):
    items = wait_for("a list item for every open network", lambda: (
        all(item_named(frame, ssid) for ssid in open_ssids) and list_items(frame)))
    for ssid in secured_ssids:
        if item_named(frame, ssid):
            fail("the secured network %s is listed" % ssid)
    if len(items) != len(open_ssids):
        fail("%d list items for %d open networks: %s" % (
            len(items), len(open_ssids), [i.name for i in items]))
    for item in items:
        if item.name not in open_ssids:
            fail("a list item is named %r, not by its SSID alone" % item.name)
    ssid = open_ssids[-1]
    item = item_named(frame, ssid)
    action = item.queryAction()
    if action.nActions < 1:
        fail("the list item %s has no action" % ssid)
    action.doAction(0)
    # The next refresh lists it as the connected network.
    wait_for("%s joined" % ssid, lambda: "已连接" in (item_named(frame, ssid).name or ""), 20)


def open_the_title_bar_menu(app, frame, out_dir):
    menu = wait_for("title-bar menu button", lambda: find(frame, "push button", "菜单"))
    menu.queryAction().doAction(0)

    def popup():
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is None or window == frame:
                continue
            if find(window, "push button", "关于我们") and find(window, "push button", "联系我们"):
                return window
        return None
    window = wait_for("the title-bar menu as a window of its own", popup)
    for name in ("检查更新", "使用帮助"):
        if not find(window, "push button", name):
            fail("the title-bar menu has no item " + name)
    dump(window, os.path.join(out_dir, "atspi-title-menu.txt"))


def main():
    client, phone, password, out_dir = sys.argv[1:5]
    expected_box = [int(v) for v in sys.argv[5].split(",")] if len(sys.argv) > 5 else None
    os.makedirs(out_dir, exist_ok=True)
    # The display answers before the client opens it.
    wait_for("display", lambda: subprocess.run(["xdotool", "getdisplaygeometry"],
                                               capture_output=True).returncode == 0, 10)
    # Under a fresh session bus the client now and then fails to open the display at once
    # (it says so and ends): started again, up to three times.
    for _ in range(3):
        gui = subprocess.Popen([client])
        try:
            gui.wait(2)
        except subprocess.TimeoutExpired:
            break
    else:
        fail("the client did not start")
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("client on the AT-SPI desktop", lambda: next(
            (a for a in desktop if a is not None and (a.name or "").startswith("tavolowifi")), None))
        frame = wait_for("main frame", lambda: find(app, "frame", "塔沃WiFi"))
        phone_field = wait_for("phone entry", lambda: find(frame, "entry", "手机号"))
        password_field = wait_for("password text", lambda: find(frame, "password text", "密码"))
        remember = wait_for("remember check box", lambda: find(frame, "check box", "记住密码"))
        sign_in = wait_for("sign-in button", lambda: find(frame, "push button", "登录"))
        dump(frame, os.path.join(out_dir, "atspi-login.txt"))

        if not phone_field.getState().contains(pyatspi.STATE_FOCUSED):
            fail("the phone field does not have the focus at start")
        # Extents: where the reader's highlight goes, inside the window.
        box = sign_in.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        if box.width <= 0 or box.height <= 0:
            fail("the sign-in button has no extents")
        if expected_box is not None:
            got = [box.x, box.y, box.width, box.height]
            if any(abs(a - b) > 3 for a, b in zip(got, expected_box)):
                fail("the sign-in button's extents %s are not its box %s" % (got, expected_box))

        phone_field.queryEditableText().setTextContents(phone)
        wait_for("phone typed", lambda: phone_field.queryText().getText(0, -1) == phone)
        text = phone_field.queryText()
        if text.caretOffset != len(phone) or text.getNSelections() != 0:
            fail("after typing the caret is not at the end of the phone number")
        password_field.queryEditableText().setTextContents(password)
        wait_for("password typed", lambda:
                 password_field.queryText().characterCount == len(password))
        if password in password_field.queryText().getText(0, -1):
            fail("the password field gives its text out")
        was_checked = remember.getState().contains(pyatspi.STATE_CHECKED)
        remember.queryAction().doAction(0)
        wait_for("remember toggled", lambda:
                 remember.getState().contains(pyatspi.STATE_CHECKED) != was_checked)
        sign_in.queryAction().doAction(0)

        logout = wait_for("退出 after sign-in", lambda: find(frame, "push button", "退出"), 30)
        for name in ("开通会员", "关闭", "最小化", "网址导航", "一键上网"):
            wait_for(name, lambda: find(frame, "push button", name))
        # The Wi-Fi list while it searches, or the note that stands for it (no wireless
        # adapter here, or no free network near).
        wait_for("Wi-Fi list or its note", lambda: find(frame, "list", "") or
                 find(frame, "label", "无线网卡") or find(frame, "label", "附近没有"))
        dump(frame, os.path.join(out_dir, "atspi-signed-in.txt"))
        del logout

        networks = simulated_networks()
        if networks is not None:
            join_a_network(frame, *networks)
            dump(frame, os.path.join(out_dir, "atspi-wifi.txt"))
        open_the_title_bar_menu(app, frame, out_dir)
    finally:
        gui.terminate()
        try:
            gui.wait(10)
        except subprocess.TimeoutExpired:
            gui.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
