"""What every end-to-end script shares: the app under test, its session
(Xvfb, a data folder of its own, WebKitWebDriver and the app), command calls
from the page, the answers to the app's native file choosers, and the runner
that turns a test's outcome into an exit code.

Environment: PELMO_APP, PELMO_SHOTS, PELMO_CHOOSER_MODULE (the GTK module
that answers the choosers, built from chooser_answers.c)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

from webdriver import Display, Driver, WebDriverError

APP = os.environ["PELMO_APP"]
# Screenshots and WebDriver logs: PELMO_SHOTS, or a folder of this run's own
# in the temporary folder, made by main() only when a test runs.
SHOTS = os.environ.get("PELMO_SHOTS") or os.path.join(tempfile.gettempdir(), f"pelmo-shots-{uuid.uuid4().hex}")
CHOOSER_MODULE = os.environ.get("PELMO_CHOOSER_MODULE")
SKIP = 77


def call(driver, command, args=None):
    """invoke() from the page; answers ("ok"|"err", value)."""
    script = """
const done = arguments[arguments.length - 1];
window.__WEBFRAME__.invoke(arguments[0], arguments[1])
  .then(v => done(['ok', v]), e => done(['err', e instanceof Error ? 'Error: ' + e.message : e]));"""
    return tuple(driver.execute_async(script, command, {} if args is None else args))


def app_window(display, timeout=90):
    """The id of the app's mapped window, waiting until there is one (a start
    with every core and the disk busy can take half a minute). A search
    that meets a window going away as it looks (BadWindow: the web view's
    helper windows come and go) ends with an error and is run again."""
    deadline = time.time() + timeout
    out = None
    while time.time() < deadline:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Pelmotravine$"],
                             env=display.env(), capture_output=True, text=True, timeout=30)
        if out.stdout.split():
            return out.stdout.split()[-1]
        time.sleep(0.1)
    raise AssertionError(f"no window titled Pelmotravine after {timeout} s: {out.stderr if out else ''}")


def window_pid(display, window):
    """The process id the window names as its owner ("" when it names none)."""
    return subprocess.run(["xdotool", "getwindowpid", window], env=display.env(), capture_output=True,
                          text=True, timeout=30).stdout.strip()


def child_processes(pid):
    """The live children of process `pid`, as {pid: name}; zombies are left out."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except (FileNotFoundError, ProcessLookupError):
            continue  # gone between the listing and the look
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if ppid == str(pid) and state != "Z":
            children[int(entry)] = name
    return children


def app_with_ffmpeg(home, before="", options=""):
    """A copy of the app whose FFmpeg is a shell script: it runs the shell
    lines `before`, then the real FFmpeg with `options` and the app's
    arguments. The HLS command's first, short looks at its input (the only
    runs that start with -v) go straight to the real FFmpeg."""
    folder = tempfile.mkdtemp(prefix="app-", dir=home)
    os.makedirs(os.path.join(folder, "binaries"))
    app = os.path.join(folder, os.path.basename(APP))
    shutil.copy2(APP, app)
    ffmpeg = os.path.join(folder, "binaries", "ffmpeg-x86_64-unknown-linux-gnu")
    with open(ffmpeg, "w") as f:
        f.write("#!/bin/sh\n[ \"$1\" = -v ] && exec /usr/bin/ffmpeg \"$@\"\n"
                f"{before}exec /usr/bin/ffmpeg {options}\"$@\"\n")
    os.chmod(ffmpeg, 0o755)
    return app


def recorded_app(folder):
    """A stand-in for the app that runs it with its standard error kept in
    `folder`/stderr and, once it has exited, its exit status in `folder`/status
    (128 + the signal's number when a signal ended it)."""
    os.makedirs(folder, exist_ok=True)
    script = os.path.join(folder, "app")
    with open(script, "w") as f:
        f.write(f"""#!/bin/sh
"{APP}" "$@" 2>"{folder}/stderr"
echo $? >"{folder}/status.part" && mv "{folder}/status.part" "{folder}/status"
""")
    os.chmod(script, 0o755)
    return script


def recorded_exit(folder):
    """The recorded app's exit status and standard error; None while it runs."""
    try:
        with open(os.path.join(folder, "status")) as f:
            status = int(f.read())
    except FileNotFoundError:
        return None
    with open(os.path.join(folder, "stderr"), errors="replace") as f:
        return status, f.read()


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Choosers:
    """The app's native file choosers, answered by the GTK module loaded into
    the app (chooser_answers.c): the test leaves the answer for the next
    chooser in a folder the module watches, before or after the chooser
    opens, and reads back what each chooser did. A chooser with no answer
    stays open."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.folder = folder
        self.read = 0  # reports already looked at

    def env(self):
        """What the app's environment needs for the module to answer."""
        if not CHOOSER_MODULE:
            return {}
        return {"GTK_MODULES": os.path.abspath(CHOOSER_MODULE), "PELMO_CHOOSER_ANSWERS": self.folder}

    def accept(self, *paths):
        """The next chooser chooses `paths`: files of one folder, or one folder."""
        self._answer(["accept", *paths])

    def cancel(self):
        self._answer(["cancel"])

    def _answer(self, lines):
        # Renamed into place, so the module never reads half an answer.
        part = os.path.join(self.folder, "answer.part")
        with open(part, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(part, os.path.join(self.folder, "answer"))

    def reports(self):
        try:
            with open(os.path.join(self.folder, "events")) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [line.split("\t") for line in text.split("\n")[:-1]]  # whole lines only

    def expect(self, event, title, timeout=60):
        """Waits for the chooser titled `title` to report `event`: "shown",
        "answered accept" or "answered cancel". Reports of other choosers
        being shown are passed over; any other report fails."""
        check(CHOOSER_MODULE, "PELMO_CHOOSER_MODULE is not set: nothing answers the app's file choosers")
        kind, _, answer = event.partition(" ")
        wanted = [kind, title] + ([answer] if answer else [])
        deadline = time.time() + timeout
        while True:
            reports = self.reports()
            for report in reports[self.read:]:
                self.read += 1
                if report == wanted:
                    return
                if report[0] == "failed":
                    raise AssertionError(f"the {report[1]!r} chooser failed: {report[2]}")
                check(report[0] == "shown", f"waiting for {event!r} from the {title!r} chooser, got {report}")
            if time.time() > deadline:
                raise AssertionError(f"no {event!r} from the {title!r} chooser in {timeout} s; its reports: "
                                     f"{reports} (is {CHOOSER_MODULE} loaded into the app?)")
            time.sleep(0.05)


def app_env(display, home, **extra):
    """The app's environment: the display, and folders of its own under `home`."""
    return display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"), GTK_USE_PORTAL="0",
                       NO_AT_BRIDGE="1", **extra)


class Session:
    """Xvfb, a data folder of its own, WebKitWebDriver and the app; with
    `target`, the session joins the app already running with its inspector
    server there."""

    def __init__(self, display, home, name, target=None):
        self.display = display
        self.home = home
        self.name = name
        env = app_env(display, home)
        self.choosers = Choosers(os.path.join(home, f"choosers-{name}"))
        env.update(self.choosers.env())
        self.driver = Driver(APP, env, os.path.join(SHOTS, f"{name}-webdriver.log"), target)
        try:
            self.driver.set_script_timeout(60000)
            self.driver.wait_for(lambda: self.driver.execute(
                "return document.readyState === 'complete' && !!document.querySelector('.nav-brand-name')"),
                what="the page")
        except BaseException:
            self.driver.quit()
            raise

    def shot_path(self, step):
        return os.path.join(SHOTS, f"{self.name}-{step}.png")

    def shot(self, step):
        path = self.shot_path(step)
        self.display.screenshot(path)
        return path

    def close(self):
        self.shot("last")
        self.driver.quit()


def main(tests):
    """Runs the test named by the first argument; 0 passed, 1 failed, 77 skipped."""
    name = sys.argv[1]
    if not shutil.which("WebKitWebDriver") or not shutil.which("xdotool"):
        print("SKIP: WebKitWebDriver or xdotool is missing")
        return SKIP
    try:
        display = Display()
    except RuntimeError as e:
        print(f"SKIP: {e}")
        return SKIP
    home = tempfile.mkdtemp(prefix=f"pelmo-e2e-{name}-")
    os.makedirs(SHOTS, exist_ok=True)
    try:
        tests[name](display, home)
        print(f"PASS {name}; screenshots in {SHOTS}")
        return 0
    except (AssertionError, WebDriverError, subprocess.SubprocessError) as e:
        print(f"FAIL {name}: {e} (the last screen of each session is in {SHOTS})")
        return 1
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)
