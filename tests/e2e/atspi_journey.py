#!/usr/bin/python3
"""A screen reader's view of the client, over AT-SPI: starts the client, finds its login
view's controls by role and name, types through EditableText, presses through Action, and
after the sign-in finds the signed-in view's buttons and the Wi-Fi list: with a simulated
wireless library (TAVOLOWIFI_WLAN=sim:FILE) every open network of FILE is a list item named by
its SSID, and one is joined through its Action; the wheel in the window scrolls the list, as
its items' extents show. With TAVOLOWIFI_TEST_CARD set, a package is bought in the member
centre, its order confirmed, and the top-up field the dialog then shows typed into with that
card and 立即充值 pressed. Last the title-bar menu, and from it the about and the contact
window, each a window of its own with its items named. Each view's tree is written to OUT_DIR
as text, one node a line, as a reader would walk it.

usage: atspi_journey.py CLIENT PHONE PASSWORD OUT_DIR [X,Y,W,H]
(the last: where the document lays the sign-in button out, which its extents must match)
Exit status 0 when every step was done; otherwise a line on stderr says which was not."""

import json
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_common import (dump, fail, find, press, running_client, wait_for,  # noqa: E402
                          walk, window)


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


def wheel_the_list(frame):
    """The wheel turned over the Wi-Fi list in the window (xdotool's buttons 4 and 5, at a
    point of the screen) scrolls the list: its items' extents move by a notch, no further
    than its ends, and a wheel turned outside the list moves nothing of it."""
    notch = 48

    def extents(node):
        return node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)

    def first_y():
        return extents(list_items(frame)[0]).y

    def last_bottom():
        box = extents(list_items(frame)[-1])
        return box.y + box.height

    the_list = wait_for("the Wi-Fi list, named", lambda: find(frame, "list", "附近的免费WiFi"))
    view = extents(the_list)
    screen = the_list.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    over_list = [str(screen.x + screen.width // 2), str(screen.y + screen.height // 2)]
    over_header = [str(screen.x + screen.width // 2), str(screen.y - view.y + 10)]

    def wheel(at, button, times=1):
        subprocess.run(["xdotool", "mousemove"] + at + ["click", "--repeat", str(times),
                                                          "--delay", "60", button], check=True)

    def settled(seen):
        seen.append(first_y())
        return len(seen) > 3 and seen[-1] == seen[-4]

    # Joining scrolled the list to the network pressed: up to its start first.
    wheel(over_list, "4", 40)
    start = []
    wait_for("the list at its start", lambda: settled(start) and start[-1] >= view.y, 10)
    top = start[-1]
    if last_bottom() <= view.y + view.height:
        fail("the Wi-Fi list does not overflow its box: nothing to scroll")
    wheel(over_list, "5")
    wait_for("the list a notch down", lambda: first_y() == top - notch, 10)
    wheel(over_list, "4", 3)
    wait_for("the list back at its start", lambda: first_y() == top, 10)
    wheel(over_list, "5")
    wait_for("a notch down from its start, not from above it",
             lambda: first_y() == top - notch, 10)
    wheel(over_list, "5", 30)
    seen = []
    wait_for("the list at its end, its last item shown", lambda: settled(seen) and
             view.y + view.height - notch < last_bottom() <= view.y + view.height, 10)
    end = seen[-1]
    wheel(over_header, "4", 2)
    wheel(over_list, "4")
    wait_for("a notch up from the end the header's wheel left it at",
             lambda: first_y() == end + notch, 10)
    wheel(over_list, "4", 40)
    wait_for("the list back at its start", lambda: first_y() == top, 10)


def in_dialog(frame, name_part):
    """The shown dialog of the document whose tree holds a node named with name_part."""
    for node, _ in walk(frame):
        if node.getRoleName() in ("dialog", "alert") and \
                any(name_part in (n.name or "") for n, _ in walk(node)):
            return node
    return None


def buy_and_top_up(frame, card, out_dir):
    """开通会员, the first package ordered, its order confirmed with too little money, a card
    typed into the top-up field that the dialog turns to, 立即充值: the order is paid."""
    press(wait_for("开通会员", lambda: find(frame, "push button", "开通会员")))
    package = wait_for("开通月卡 in the member centre",
                       lambda: find(frame, "push button", "开通月卡"), 30)
    for label in ("会员中心", "会员套餐"):
        wait_for(label + " in the member centre", lambda: find(frame, "label", label))
    dump(frame, os.path.join(out_dir, "atspi-member-centre.txt"))
    press(package)

    order = wait_for("the order dialog", lambda: in_dialog(frame, "确认支付"), 30)
    if not (order.name or ""):
        fail("the order dialog has no name")
    if not find(order, "push button", "关闭"):
        fail("the order dialog's close button is not named 关闭")
    if find(frame, "push button", "退出"):
        fail("the view under the order dialog is offered beside it")
    dump(order, os.path.join(out_dir, "atspi-order.txt"))
    press(find(order, "push button", "确认支付"))

    field = wait_for("the card field after 确认支付",
                     lambda: find(in_dialog(frame, "立即充值"), "entry", "充值卡"), 30)
    dialog = in_dialog(frame, "立即充值")
    wait_for("余额不足 read out", lambda: find(dialog, "label", "余额不足"))
    if find(dialog, "push button", "确认支付"):
        fail("确认支付 is still offered beside the top-up field")
    field.queryEditableText().setTextContents(card)
    wait_for("card typed", lambda: field.queryText().getText(0, -1) == card)
    dump(dialog, os.path.join(out_dir, "atspi-top-up.txt"))
    press(find(dialog, "push button", "立即充值"))

    notice = wait_for("the notice of the paid order",
                      lambda: in_dialog(frame, "套餐开通成功"), 30)
    dump(notice, os.path.join(out_dir, "atspi-message.txt"))
    ok = find(notice, "push button", "确定")
    if ok is None:
        fail("the notice has no 确定")
    press(ok)
    wait_for("the notice closed", lambda: in_dialog(frame, "套餐开通成功") is None, 10)
    wait_for("the member name after buying", lambda: find(frame, "label", "黄金会员"), 10)


def open_the_title_bar_menu(app, frame, out_dir):
    """The title-bar menu, and from it the about and the contact window, each a window of
    its own with its content named; each closes through its 关闭."""
    for item in ("关于我们", "联系我们"):
        press(wait_for("title-bar menu button", lambda: find(frame, "push button", "菜单")))

        def popup():
            for i in range(app.childCount):
                w = app.getChildAtIndex(i)
                if w is None or w == frame:
                    continue
                if find(w, "push button", "关于我们") and find(w, "push button", "联系我们"):
                    return w
            return None
        menu = wait_for("the title-bar menu as a window of its own", popup)
        for name in ("检查更新", "使用帮助"):
            if not find(menu, "push button", name):
                fail("the title-bar menu has no item " + name)
        autostart = find(menu, "check box", "开机自动启动")
        if autostart is None or autostart.getState().contains(pyatspi.STATE_CHECKED):
            fail("开机自动启动 is not a check box, unticked (nothing starts this client)")
        dump(menu, os.path.join(out_dir, "atspi-title-menu.txt"))
        press(find(menu, "push button", item))
        shown = wait_for(item + " window", lambda: window(app, item))
        wait_for(item + "'s content", lambda: any(
            n.getRoleName() == "label" for n, _ in walk(shown)))
        dump(shown, os.path.join(out_dir, "atspi-" + item + ".txt"))
        press(wait_for("关闭 of " + item, lambda: find(shown, "push button", "关闭")))
        wait_for(item + " closed", lambda: window(app, item) is None, 10)


def caret_and_selection(field, phone):
    """The caret and the selection a reader sets are the field's own: what it reads back, and
    what typing replaces."""
    text = field.queryText()
    if not text.setCaretOffset(3):
        fail("the caret cannot be set")
    wait_for("the caret at 3", lambda: text.caretOffset == 3 and text.getNSelections() == 0)
    text.setSelection(0, 2, 7)
    wait_for("2-7 selected", lambda: text.getNSelections() == 1 and
             tuple(text.getSelection(0)) == (2, 7) and text.caretOffset == 7)
    if text.addSelection(8, 9):
        fail("a second selection was taken")
    text.removeSelection(0)
    wait_for("nothing selected, the caret kept", lambda: text.getNSelections() == 0 and
             text.caretOffset == 7)
    if not text.addSelection(1, 4):
        fail("no selection added")
    wait_for("1-4 selected", lambda: tuple(text.getSelection(0)) == (1, 4))
    # A key typed in the window replaces what the reader selected (the pointer over the
    # field: without a window manager the keyboard goes where it is).
    box = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + 5), str(box.y + box.height // 2),
                    "type", "9"], check=True)
    typed = phone[:1] + "9" + phone[4:]
    wait_for("the selection typed over", lambda: text.getText(0, -1) == typed and
             text.caretOffset == 2)
    field.queryEditableText().setTextContents(phone)
    wait_for("phone typed again", lambda: text.getText(0, -1) == phone)


def sign_in(frame, phone, password, expected_box, out_dir):
    phone_field = wait_for("phone entry", lambda: find(frame, "entry", "手机号"))
    password_field = wait_for("password text", lambda: find(frame, "password text", "密码"))
    remember = wait_for("remember check box", lambda: find(frame, "check box", "记住密码"))
    sign_in_button = wait_for("sign-in button", lambda: find(frame, "push button", "登录"))
    dump(frame, os.path.join(out_dir, "atspi-login.txt"))

    if not phone_field.getState().contains(pyatspi.STATE_FOCUSED):
        fail("the phone field does not have the focus at start")
    # Extents: where the reader's highlight goes, inside the window.
    box = sign_in_button.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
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
    caret_and_selection(phone_field, phone)
    password_field.queryEditableText().setTextContents(password)
    wait_for("password typed", lambda:
             password_field.queryText().characterCount == len(password))
    if password in password_field.queryText().getText(0, -1):
        fail("the password field gives its text out")
    was_checked = remember.getState().contains(pyatspi.STATE_CHECKED)
    press(remember)
    wait_for("remember toggled", lambda:
             remember.getState().contains(pyatspi.STATE_CHECKED) != was_checked)
    press(sign_in_button)


def main():
    client, phone, password, out_dir = sys.argv[1:5]
    expected_box = [int(v) for v in sys.argv[5].split(",")] if len(sys.argv) > 5 else None
    card = os.environ.get("TAVOLOWIFI_TEST_CARD", "")
    os.makedirs(out_dir, exist_ok=True)
    # The display answers before the client opens it.
    wait_for("display", lambda: subprocess.run(["xdotool", "getdisplaygeometry"],
                                               capture_output=True).returncode == 0, 10)
    with running_client(client, attempts=3) as app:
        frame = wait_for("main frame", lambda: find(app, "frame", "塔沃WiFi"))
        sign_in(frame, phone, password, expected_box, out_dir)

        wait_for("退出 after sign-in", lambda: find(frame, "push button", "退出"), 30)
        for name in ("开通会员", "关闭", "最小化", "网址导航", "一键上网"):
            wait_for(name, lambda: find(frame, "push button", name))
        # The Wi-Fi list while it searches, or the note that stands for it (no wireless
        # adapter here, or no free network near).
        wait_for("Wi-Fi list or its note", lambda: find(frame, "list", "") or
                 find(frame, "label", "无线网卡") or find(frame, "label", "附近没有"))
        dump(frame, os.path.join(out_dir, "atspi-signed-in.txt"))

        networks = simulated_networks()
        if networks is not None:
            join_a_network(frame, *networks)
            dump(frame, os.path.join(out_dir, "atspi-wifi.txt"))
            wheel_the_list(frame)
        if card:
            buy_and_top_up(frame, card, out_dir)
        open_the_title_bar_menu(app, frame, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
