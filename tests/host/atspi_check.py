#!/usr/bin/python3
"""What a screen reader hears of the real program, read over AT-SPI from outside the process.

Starts a private X server, the accessibility bus, the reference service and `veldra`, tries a
wrong password (its failure must arrive as a notification a screen reader speaks), then signs
in and opens the chats through the accessibility tree alone (typing with EditableText, pressing
with Action), and checks the names of the board's cards and of the chat list's rows against the
service's own records.

    atspi_check.py VELDRA VELDRA_DEVSERVER

Needs a session bus with an unlocked Secret Service (./test's with_keyring). Every missing tool
fails the run.
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
from datetime import datetime, timezone

PASSWORD = "atspi-check-pass"
BAD_CREDENTIALS = "These credentials do not match our records."
USER = "admin@orvanta.example"
LAUNCHER_CANDIDATES = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
# Generous: under the sanitizers the program runs several times slower.
WAIT = 120.0


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=WAIT, interval=0.2):
    """Polls probe() until it returns something true; its last answer (or error) names the failure."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
            last = value
        except Failure:
            raise
        except Exception as e:  # a node that went away while we looked: look again
            last = e
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what} (last: {last!r})")
        time.sleep(interval)


class Processes:
    """Everything this run starts, each in its own process group, stopped in reverse order."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.started = []

    def start(self, name, argv, env=None, pass_fds=()):
        log = open(os.path.join(self.workdir, name + ".log"), "wb")
        # A run killed on its time-out takes what it started with it (set by exec, as a hook
        # between fork and exec is unsafe once the bus connection has its thread).
        p = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--"] + argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT, pass_fds=pass_fds, start_new_session=True)
        log.close()
        self.started.append((name, p))
        return p

    def log(self, name):
        try:
            with open(os.path.join(self.workdir, name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def check_running(self, name, p):
        if p.poll() is not None:
            raise Failure(f"{name} exited with {p.returncode}:\n{self.log(name)}")

    def stop_all(self):
        for name, p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
            # What it left in its group (the bus daemon under the launcher, the registry under it).
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


def start_xvfb(procs):
    if not shutil.which("Xvfb"):
        raise Failure("Xvfb is not installed")
    r, w = os.pipe()
    # -noreset: the bus launcher's short visit would otherwise reset the server as it leaves, and
    # a client that connects during the reset is turned away.
    p = procs.start("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(w,))
    os.close(w)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(r, 16) if ready else b""
        if not chunk:
            os.close(r)
            procs.check_running("xvfb", p)
            raise Failure("Xvfb named no display")
        number += chunk
    os.close(r)
    return ":" + number.decode().strip()


def session_bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def bus_call(bus, method, args):
    from gi.repository import Gio, GLib
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                          GLib.Variant("(s)", args), None, Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()[0]


def start_accessibility_bus(procs, display):
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Failure("no session bus (run inside with_keyring, as ./test does)")
    launcher = next((c for c in LAUNCHER_CANDIDATES if os.access(c, os.X_OK)), None)
    if not launcher:
        raise Failure("at-spi-bus-launcher not found (package at-spi2-core)")
    bus = session_bus()
    if bus_call(bus, "NameHasOwner", ("org.a11y.Bus",)):
        owner = bus_call(bus, "GetConnectionUnixProcessID", ("org.a11y.Bus",))
        raise Failure(f"org.a11y.Bus is already owned on this session bus (pid {owner}); this run starts its own")
    env = dict(os.environ, DISPLAY=display)
    p = procs.start("at-spi-bus-launcher", [launcher, "--launch-immediately"], env=env)

    def ours():
        procs.check_running("at-spi-bus-launcher", p)
        return bus_call(bus, "NameHasOwner", ("org.a11y.Bus",)) and \
            bus_call(bus, "GetConnectionUnixProcessID", ("org.a11y.Bus",)) == p.pid
    wait_for("the accessibility bus", ours, timeout=30)


def start_service(procs):
    p = procs.start("veldra-devserver", [DEVSERVER, "--port", "0", "--seed", "demo", "--demo-password", PASSWORD,
                                         "--pbkdf2-iterations", "1000", "--realtime-port", "0"])

    def announced():
        procs.check_running("veldra-devserver", p)
        text = procs.log("veldra-devserver")
        api = re.search(r"^listening on (http://\S+)$", text, re.M)
        live = re.search(r"^realtime on (ws://\S+)/app/([A-Za-z0-9_-]+)$", text, re.M)
        return (api.group(1), live.group(1), live.group(2)) if api and live else None
    return wait_for("the reference service to listen", announced, timeout=30)


def service_get(origin, token, path):
    req = urllib.request.Request(origin + "/api/v1" + path, headers={"Authorization": "Bearer " + token,
                                                                     "Accept": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as reply:
        return json.load(reply)


def service_records(origin):
    """The admin's view of the demo data, straight from the service."""
    login = urllib.request.Request(origin + "/api/v1/auth/login", method="POST",
                                   data=json.dumps({"email": USER, "password": PASSWORD}).encode(),
                                   headers={"Content-Type": "application/json", "Accept": "application/json"})
    with urllib.request.urlopen(login, timeout=30) as reply:
        body = json.load(reply)
    token, me = body["token"], body["user"]["id"]
    tasks = service_get(origin, token, "/tasks?per_page=100")["data"]
    conversations = service_get(origin, token, "/conversations?per_page=100")["data"]
    # This session is only for reading; the program signs in with its own.
    urllib.request.urlopen(urllib.request.Request(origin + "/api/v1/auth/logout", method="POST",
                                                  headers={"Authorization": "Bearer " + token}), timeout=30).close()
    return me, tasks, conversations


def request_close(display, title):
    """Asks the window with this title to close, as a window manager's close button does."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    d = x.XOpenDisplay(display.encode())
    if not d:
        return False

    def search(parent):
        root, up, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x.XQueryTree(d, parent, ctypes.byref(root), ctypes.byref(up), ctypes.byref(children), ctypes.byref(count)):
            return 0
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        for w in windows:
            name = ctypes.c_char_p()
            if x.XFetchName(d, w, ctypes.byref(name)) and name.value is not None:
                same = name.value == title.encode()
                x.XFree(name)
                if same:
                    return w
            found = search(w)
            if found:
                return found
        return 0

    window = search(x.XDefaultRootWindow(d))
    if window:
        e = Event()
        e.xclient.type = 33  # ClientMessage
        e.xclient.window = window
        e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        e.xclient.format = 32
        e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, window, 0, 0, ctypes.byref(e))
        x.XFlush(d)
    x.XCloseDisplay(d)
    return bool(window)


# --- the accessibility tree ---------------------------------------------------------------------

def showing(node):
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SHOWING)


def walk(node, depth=0):
    """Every showing node under node; hidden pages (a screen left behind) are not entered."""
    if depth > 80:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child, depth + 1)


def find(root, role, name=None):
    return [n for n in walk(root) if n.getRole() == role and (name is None or n.name == name)]


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() in ("press", "click", "activate"):
            if not action.doAction(i):
                raise Failure(f"{node.name!r}: the {n!r} action was refused")
            return
    raise Failure(f"{node.name!r} offers no press action, only {names}")


def program_node(pid):
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def describe(nodes):
    return "\n".join(f"  {n.getRoleName()}: {n.name!r}" for n in nodes)


# --- what the names must say --------------------------------------------------------------------

def spoken_deadline(deadline, now):
    """The deadline as the card says it at the moment now: "3 days overdue", "Due Today", "Due 19 Dec"
    (a set: the date as the record gives it, or as the local clock shows it)."""
    t = datetime.fromisoformat(deadline.replace("Z", "+00:00"))
    seconds = (t - now).total_seconds()
    days = int(seconds / 86400)  # toward zero, as the card counts
    if days < 0:
        return {f"{-days} day{'s' if days != -1 else ''} overdue"}
    if days <= 1:
        return {"Due " + ("Today" if days == 0 else "Tomorrow")}
    return {f"Due {d.day} {d.strftime('%b')}" for d in (t, t.astimezone())}


def card_problems(name, task, named_from, named_by):
    """What is wrong with one card's name against its task record; empty when it reads right.
    The card was named between named_from and named_by."""
    count = lambda n, one, many: f"{n} {one if n == 1 else many}"
    head = ", ".join([task["title"], task["priority"].capitalize(), f"#TASK-{task['id']}",
                      (task.get("assignee") or {}).get("name") or "Unassigned"])
    if not name.startswith(head):
        return [f"expected it to start with {head!r}"]
    rest = name[len(head):]
    comments, files = task.get("comments_count") or 0, task.get("attachments_count") or 0
    tail = "".join([f", {count(comments, 'comment', 'comments')}" if comments else "",
                    f", {count(files, 'attachment', 'attachments')}" if files else ""])
    if not rest.endswith(tail):
        return [f"expected it to end with {tail!r}"]
    middle = rest[:len(rest) - len(tail)]
    if not task.get("deadline"):
        return [] if middle == "" else [f"no deadline, yet it says {middle!r}"]
    allowed = spoken_deadline(task["deadline"], named_from) | spoken_deadline(task["deadline"], named_by)
    if middle[2:] not in allowed or not middle.startswith(", "):
        return [f"the deadline {task['deadline']} reads {middle[2:]!r}, not one of {sorted(allowed)}"]
    return []


def channel_title(name):
    return "#" + re.sub(r"\s", "-", name.lower())


def conversation_title(c, me):
    if c.get("name"):
        title = c["name"]
    else:
        others = [u["name"] for u in c.get("participants", []) if u["id"] != me]
        title = ", ".join(others) or "Direct message"
    return channel_title(title) if c.get("type") != "direct" else title


class Heard:
    """What the accessibility bus tells a listener: (type, role, name, detail1) per event."""

    TYPES = ("object:", "window:", "focus:")

    def __init__(self):
        import pyatspi
        self.events = []
        pyatspi.Registry.registerEventListener(self.on_event, *self.TYPES)

    def on_event(self, event):
        try:
            role, name = event.source.getRole(), event.source.name
        except Exception as e:  # gone already
            role, name = None, repr(e)
        self.events.append((event.type, role, name, event.detail1))

    def pump(self):
        """Hands over what arrived meanwhile (events wait for the main loop)."""
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        return self.events

    def close(self):
        import pyatspi
        pyatspi.Registry.deregisterEventListener(self.on_event, *self.TYPES)

    def dump(self):
        return "\n".join(f"  {t} [{r.value_nick if r is not None else '?'}] {n!r} detail1={d}"
                         for t, r, n, d in self.events) or "  (nothing)"


def heard_failure(app, program, procs, email, password, submit):
    """A wrong password: the failure the form shows reaches a screen reader as a notification
    that shows, named with the text (which Orca speaks wherever the focus is)."""
    import pyatspi
    heard = Heard()
    try:
        for field, value in ((email, USER), (password, PASSWORD + "-wrong")):
            if not field.queryEditableText().setTextContents(value):
                raise Failure(f"the {field.name!r} field refused its text")
        press(submit)

        def spoken():
            procs.check_running("veldra", program)
            events = heard.pump()
            shown = [n for n in find(app, pyatspi.ROLE_LABEL) if n.name == BAD_CREDENTIALS]
            said = [e for e in events if e[0] == "object:state-changed:showing" and e[3] == 1
                    and e[1] == pyatspi.ROLE_NOTIFICATION and e[2] == BAD_CREDENTIALS]
            # Ready for the right password once the button is back.
            ready = submit.name == "Sign in" and submit.getState().contains(pyatspi.STATE_ENABLED)
            return shown and said and ready
        try:
            wait_for(f"{BAD_CREDENTIALS!r} on screen and shown as a notification", spoken)
        except Failure as e:
            raise Failure(f"{e}\nheard after a wrong password:\n{heard.dump()}")
    finally:
        heard.close()
    print(f"a wrong password: {BAD_CREDENTIALS!r} heard as a notification")


def check(display, procs, app_env):
    import pyatspi

    api, realtime, key = start_service(procs)
    me, tasks, conversations = service_records(api)
    if not tasks or not conversations:
        raise Failure(f"the demo data has {len(tasks)} tasks and {len(conversations)} conversations for {USER}")

    env = dict(app_env, QT_QPA_PLATFORM="xcb", DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               VELDRA_SERVER=api, VELDRA_REALTIME_URL=realtime, VELDRA_REALTIME_KEY=key)
    program = procs.start("veldra", [VELDRA], env=env)

    def app_node():
        procs.check_running("veldra", program)
        return program_node(program.pid)
    app = wait_for("the program on the accessibility bus", app_node)

    def sign_in_form():
        procs.check_running("veldra", program)
        email = find(app, pyatspi.ROLE_ENTRY, "Email") or find(app, pyatspi.ROLE_TEXT, "Email")
        password = find(app, pyatspi.ROLE_PASSWORD_TEXT, "Password") or find(app, pyatspi.ROLE_ENTRY, "Password")
        button = find(app, pyatspi.ROLE_PUSH_BUTTON, "Sign in")
        return (email[0], password[0], button[0]) if len(email) == 1 and len(password) == 1 and len(button) == 1 else None
    email, password, submit = wait_for("the sign-in form", sign_in_form)

    heard_failure(app, program, procs, email, password, submit)

    for field, value in ((email, USER), (password, PASSWORD)):
        if not field.queryEditableText().setTextContents(value):
            raise Failure(f"the {field.name!r} field refused its text")
    typed = email.queryText().getText(0, -1)
    if typed != USER:
        raise Failure(f"the Email field reads {typed!r} after typing {USER!r}")
    named_from = datetime.now(timezone.utc)
    press(submit)

    # The board: a list per status named "<status>, N tasks", a named item per card.
    by_id = {t["id"]: t for t in tasks}
    seen = {}

    def board():
        procs.check_running("veldra", program)
        columns = [n for n in find(app, pyatspi.ROLE_LIST) if re.search(r", \d+ tasks?$", n.name)]
        cards = {}
        for column in columns:
            items = find(column, pyatspi.ROLE_LIST_ITEM)
            listed = int(re.search(r"(\d+) tasks?$", column.name).group(1))
            if len(items) != listed:
                return None  # still filling
            for item in items:
                cards[item] = column.name
        seen["columns"], seen["cards"] = columns, cards
        return len(cards) == len(by_id)
    try:
        wait_for(f"the board's {len(by_id)} cards", board)
    except Failure as e:
        raise Failure(f"{e}\ncolumns:\n{describe(seen.get('columns', []))}\ncards:\n{describe(seen.get('cards', {}))}")

    named_by = datetime.now(timezone.utc)
    problems, ids = [], set()
    for card in seen["cards"]:
        name = card.name
        m = re.search(r", #TASK-(\d+),", name)
        if not name.strip() or card.getRole() != pyatspi.ROLE_LIST_ITEM:
            problems.append(f"nameless or not an item: {card.getRoleName()} {name!r}")
        elif not m or int(m.group(1)) not in by_id:
            problems.append(f"names no task of the service: {name!r}")
        else:
            ids.add(int(m.group(1)))
            problems += [f"{name!r}: {p}" for p in card_problems(name, by_id[int(m.group(1))], named_from, named_by)]
    if ids != set(by_id):
        problems.append(f"tasks without a card: {sorted(set(by_id) - ids)}")
    # The issue's own example, when the demo data still has it.
    booth = [t for t in tasks if t["title"] == "Book the booth for the trade fair"]
    if booth and not any(c.name.startswith(f"Book the booth for the trade fair, {booth[0]['priority'].capitalize()}, "
                                           f"#TASK-{booth[0]['id']}, ") for c in seen["cards"]):
        problems.append("no card reads 'Book the booth for the trade fair, <priority>, #TASK-n, ...'")
    # Nothing a user can act on in the board reads as a filler or says nothing.
    for n in walk(app):
        role = n.getRole()
        if role in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON) and not n.name.strip():
            problems.append(f"a nameless {n.getRoleName()} on the board")
        if role == pyatspi.ROLE_FILLER and n.getState().contains(pyatspi.STATE_FOCUSABLE):
            problems.append(f"a focusable filler on the board: {n.name!r}")
    if problems:
        raise Failure("the board's cards read wrong:\n  " + "\n  ".join(problems) + "\nread:\n" + describe(seen["cards"]))
    print(f"board: {len(seen['cards'])} cards in {len(seen['columns'])} columns, e.g. {next(iter(seen['cards'])).name!r}")

    # The chats, opened from the sidebar.
    def chats_button():
        found = [n for n in find(app, pyatspi.ROLE_PUSH_BUTTON) if re.fullmatch(r"Chats(, .*)?", n.name)]
        return found[0] if len(found) == 1 else None
    press(wait_for("the sidebar's Chats button", chats_button))

    titles = {conversation_title(c, me) for c in conversations}

    def chat_list():
        procs.check_running("veldra", program)
        lists = find(app, pyatspi.ROLE_LIST, "Conversations")
        if len(lists) != 1:
            return None
        rows = find(lists[0], pyatspi.ROLE_LIST_ITEM)
        seen["rows"] = rows
        return len(rows) == len(conversations)
    try:
        wait_for(f"the chat list's {len(conversations)} rows", chat_list)
    except Failure as e:
        raise Failure(f"{e}\nrows:\n{describe(seen.get('rows', []))}")

    problems, heard = [], set()
    for row in seen["rows"]:
        first = row.name.split(", ")[0]
        if not row.name.strip():
            problems.append("a nameless row")
        elif first not in titles:
            problems.append(f"{row.name!r} starts with no conversation's title")
        else:
            heard.add(first)
    if heard != titles:
        problems.append(f"conversations without a row: {sorted(titles - heard)}")
    if problems:
        raise Failure("the chat list reads wrong:\n  " + "\n  ".join(problems) + "\nread:\n" + describe(seen["rows"]))
    print(f"chats: {len(seen['rows'])} rows, e.g. {seen['rows'][0].name!r}")

    # Closed as a user closes it, the program ends cleanly (under the sanitizers: with no leak
    # found at its exit).
    procs.check_running("veldra", program)
    if not request_close(display, "Veldra"):
        raise Failure("no window titled 'Veldra' to close")
    try:
        code = program.wait(WAIT)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after its window was closed")
    if code != 0:
        raise Failure(f"the program ended with {code} after its window was closed:\n{procs.log('veldra')}")


def main():
    global VELDRA, DEVSERVER
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    VELDRA, DEVSERVER = sys.argv[1], sys.argv[2]
    # A stop from ctest still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    workdir = tempfile.mkdtemp(prefix="veldra-atspi-")
    procs = Processes(workdir)
    # The program gets a home of its own, not the keyring's; the runtime dir (sound) is shared.
    home = os.path.join(workdir, "home")
    app_env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    for d in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        os.makedirs(app_env[d], exist_ok=True)
    code = 1
    try:
        try:
            import gi
            gi.require_version("Atspi", "2.0")
        except (ImportError, ValueError) as e:
            raise Failure(f"pyatspi's GObject bindings are missing ({e}); install python3-pyatspi")
        display = start_xvfb(procs)
        os.environ["DISPLAY"] = display
        start_accessibility_bus(procs, display)
        try:
            import pyatspi  # connects to the accessibility bus: only once it is ours
        except ImportError as e:
            raise Failure(f"pyatspi is missing ({e}); install python3-pyatspi")
        pyatspi.setTimeout(30000, 60000)
        check(display, procs, app_env)
        code = 0
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
    except Exception:
        traceback.print_exc()
    finally:
        procs.stop_all()
        if code != 0:
            for name in ("veldra", "veldra-devserver", "at-spi-bus-launcher", "xvfb"):
                text = procs.log(name).strip()
                if text:
                    print(f"--- {name} said:\n{text[-6000:]}", file=sys.stderr)
        shutil.rmtree(workdir, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
