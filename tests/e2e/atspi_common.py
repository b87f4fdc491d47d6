"""What the AT-SPI scripts share: waiting with a time limit, walking and searching a tree,
writing it out as a reader hears it, and starting and stopping the client."""

import contextlib
import subprocess
import sys
import time

import pyatspi


def fail(message):
    sys.stderr.write("atspi: " + message + "\n")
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


def window(app, title):
    """The client's shown top-level window with that title."""
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and (child.name or "") == title and \
                child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def press(node):
    node.queryAction().doAction(0)


@contextlib.contextmanager
def running_client(client, attempts=1):
    """The client started and its application found on the AT-SPI desktop; ended after.
    Under a fresh session bus the client now and then fails to open the display at once (it
    says so and ends): with more attempts it is started again."""
    gui = None
    for _ in range(attempts):
        gui = subprocess.Popen([client])
        try:
            gui.wait(2 if attempts > 1 else 0.01)
        except subprocess.TimeoutExpired:
            break
    else:
        if attempts > 1:
            fail("the client did not start")
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("client on the AT-SPI desktop", lambda: next(
            (a for a in desktop if a is not None and (a.name or "").startswith("tavolowifi")),
            None))
        yield app
    finally:
        gui.terminate()
        try:
            gui.wait(10)
        except subprocess.TimeoutExpired:
            gui.kill()
