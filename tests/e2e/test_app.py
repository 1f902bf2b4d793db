"""The real app under Xvfb: start-up, the window and its page, command round
trips from the page, exit codes, and the user's whole road through a
conversion and the HLS tester, driven with WebKitWebDriver and xdotool.

Usage: test_app.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_FAILING_APP, PELMO_CLOSE_WINDOW, PELMO_SHOTS."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Display, Driver, WebDriverError  # noqa: E402

APP = os.environ["PELMO_APP"]
SHOTS = os.environ.get("PELMO_SHOTS", tempfile.mkdtemp(prefix="pelmo-shots-"))
SKIP = 77


def call(driver, command, args=None):
    """invoke() from the page; answers ("ok"|"err", value)."""
    script = """
const done = arguments[arguments.length - 1];
window.__WEBFRAME__.invoke(arguments[0], arguments[1])
  .then(v => done(['ok', v]), e => done(['err', e instanceof Error ? 'Error: ' + e.message : e]));"""
    return tuple(driver.execute_async(script, command, {} if args is None else args))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Session:
    """Xvfb, a data folder of its own, WebKitWebDriver and the app."""

    def __init__(self, display, home, name):
        self.display = display
        self.home = home
        self.name = name
        env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                          XDG_CACHE_HOME=os.path.join(home, "cache"),
                          XDG_CONFIG_HOME=os.path.join(home, "config"), GTK_USE_PORTAL="0",
                          NO_AT_BRIDGE="1")
        self.driver = Driver(APP, env, os.path.join(SHOTS, f"{name}-webdriver.log"))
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


def dismiss_welcome(session, remember=False):
    d = session.driver
    if not d.find_all(".modal-get-started-btn"):
        return
    if remember:
        d.click(d.find("input[type=checkbox]"))
    d.click(d.find(".modal-get-started-btn"))
    d.wait_for(lambda: not d.find_all(".modal-get-started-btn"), what="the welcome dialog to close")


def choose_in_file_chooser(display, title, path, shot=None):
    """Drives the GTK file chooser: type the path after Ctrl+L, then Enter."""
    out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         env=display.env(), capture_output=True, text=True, timeout=30)
    window = out.stdout.split()[-1]
    time.sleep(0.5)
    display.xdotool("windowfocus", "--sync", window)
    display.xdotool("key", "--window", window, "ctrl+l")
    time.sleep(0.3)
    display.xdotool("type", "--delay", "20", "--window", window, path)
    time.sleep(0.5)
    # Drop what the entry's inline completion added (a trailing "/" on a folder).
    display.xdotool("key", "--window", window, "Delete")
    time.sleep(0.2)
    if shot:
        display.screenshot(shot)
    display.xdotool("key", "--window", window, "Return")
    return window


def wait_window_gone(display, window, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "getwindowname", window], env=display.env(), capture_output=True)
        visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=display.env(),
                                 capture_output=True, text=True).stdout.split()
        if r.returncode != 0 or window not in visible:
            return
        time.sleep(0.2)
    raise AssertionError(f"the chooser {window} is still open")


# ---- tests ---------------------------------------------------------------

def test_window_and_round_trips(display, home):
    s = Session(display, home, "roundtrips")
    try:
        d = s.driver
        check(d.cmd("GET", "/url") == "webframe://localhost/index.html", "the page is the embedded index.html")
        check(d.cmd("GET", "/title") == "Pelmotravine - Media Conversion Tool", "page title")
        shot = s.shot("1-window")
        # The window: 1200x800, centred on the 1400x1000 screen, titled with the product's name.
        wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Pelmotravine$"],
                             env=display.env(), capture_output=True, text=True).stdout.split()
        check(wid, "a window titled Pelmotravine")
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid[0]], env=display.env(),
                             capture_output=True, text=True).stdout
        g = dict(line.split("=") for line in geo.split())
        check((g["WIDTH"], g["HEIGHT"]) == ("1200", "800"), f"window size {g}")
        check((g["X"], g["Y"]) == ("100", "100"), f"window centred {g}")

        api = d.execute("""const a = window.__WEBFRAME__; return [Object.isFrozen(a), a.pathSeparator, a.pattern,
            a.convertFileSrc('/tmp/a b/playlist.m3u8')];""")
        check(api == [True, "/", "brownfield", "asset://localhost/%2Ftmp%2Fa%20b%2Fplaylist.m3u8"], f"API {api}")

        # A conversion with a missing argument: the command's own argument error.
        r = call(d, "convert_to_hls", {"outputFolder": "/tmp", "segmentDuration": 10})
        check(r == ("err", "invalid args `inputPath` for command `convert_to_hls`: "
                           "command convert_to_hls missing required key inputPath"), f"missing argument: {r}")
        r = call(d, "convert_To_hls", {})
        check(r == ("err", "Command convert_To_hls not found"), f"unknown command: {r}")
        # A plug-in command the tables do not grant, and an unknown plug-in.
        r = call(d, "plugin:shell|execute", {"program": "sh"})
        check(r[0] == "err" and "not allowed" in r[1], f"refused plug-in call: {r}")
        r = call(d, "plugin:nope|open", {})
        check(r == ("err", "plugin nope not found"), f"unknown plug-in: {r}")
        # The fs plug-in is granted its commands but its scope admits no path.
        r = call(d, "plugin:fs|read_text_file", {"path": "/etc/hostname"})
        check(r[0] == "err" and "/etc/hostname" in r[1] and "scope" in r[1], f"fs scope: {r}")
        r = call(d, "plugin:shell|open", {"path": "file:///etc/passwd"})
        check(r[0] == "err" and "only http, https, mailto and tel" in r[1], f"shell scheme: {r}")

        # A granted plug-in call: the folder chooser opens; cancelling answers null.
        d.execute("""window.__answer = 'pending';
            window.__WEBFRAME__.dialog.open({directory: true}).then(v => window.__answer = v,
                                                                      e => window.__answer = 'error: ' + e);""")
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Select Folder$"],
                             env=display.env(), capture_output=True, text=True, timeout=30)
        chooser = out.stdout.split()[-1]
        time.sleep(0.5)
        s.shot("2-folder-chooser")
        display.xdotool("windowfocus", "--sync", chooser)
        display.xdotool("key", "--window", chooser, "Escape")
        d.wait_for(lambda: d.execute("return window.__answer") != "pending", what="the dialog's answer")
        check(d.execute("return window.__answer") is None, "a cancelled chooser answers null")

        # A call still pending when the page reloads is answered into the void;
        # the app stays up and the new page's calls are answered.
        d.execute("window.__WEBFRAME__.dialog.open({directory: true});")
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Select Folder$"],
                             env=display.env(), capture_output=True, text=True, timeout=30)
        chooser = out.stdout.split()[-1]
        d.cmd("POST", "/refresh", {})
        d.wait_for(lambda: d.execute("return document.readyState === 'complete' && !!window.__WEBFRAME__"),
                   what="the reloaded page")
        display.xdotool("windowfocus", "--sync", chooser)
        display.xdotool("key", "--window", chooser, "Escape")
        time.sleep(0.5)
        r = call(d, "convert_to_webp", {"inputPath": "/tmp/x.mp4"})
        check(r[0] == "err" and "outputFolder" in r[1], f"a call after the reload: {r}")

        # The local-file scheme across schemes: bytes, ranges, refusals.
        sample = os.path.join(home, "sample.ts")
        with open(sample, "wb") as f:
            f.write(b"0123456789")
        r = d.execute_async("""const done = arguments[arguments.length - 1];
            const u = window.__WEBFRAME__.convertFileSrc(arguments[0]);
            Promise.all([fetch(u), fetch(u, {headers: {Range: 'bytes=2-4'}}), fetch(u + 'x')])
              .then(async ([a, b, c]) => done([a.status, a.headers.get('content-type'), await a.text(),
                                               b.status, b.headers.get('content-range'), await b.text(), c.status]),
                    e => done(['error', String(e)]));""", sample)
        check(r == [200, "video/mp2t", "0123456789", 206, "bytes 2-4/10", "234", 404], f"asset scheme: {r}")
        print("screenshots:", shot)
    finally:
        s.close()


def app_window(display):
    out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pelmotravine$"],
                         env=display.env(), capture_output=True, text=True, timeout=30)
    return out.stdout.split()[-1]


def close_like_a_user(display, window, timeout=20):
    """Closes the app's window as a window manager would and waits for the app to exit."""
    pid = subprocess.run(["xdotool", "getwindowpid", window], env=display.env(), capture_output=True,
                         text=True).stdout.strip()
    subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], window], env=display.env(), check=True)
    deadline = time.time() + timeout
    while pid and os.path.exists(f"/proc/{pid}") and time.time() < deadline:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().split(")")[-1].split()[0] == "Z":
                break
        time.sleep(0.1)
    check(not pid or not os.path.exists(f"/proc/{pid}") or time.time() < deadline, "the app exited")


def test_storage_persists(display, home):
    # The welcome dialog's preference, set by the user and the app closed from its window.
    s = Session(display, home, "storage")
    try:
        dismiss_welcome(s, remember=True)
        check(s.driver.execute("return localStorage.getItem('hideWelcomeModal')") == "true", "preference saved")
        close_like_a_user(display, app_window(display))
    finally:
        s.close()
    s = Session(display, home, "storage2")
    try:
        time.sleep(1)
        s.shot("restarted")
        stored = s.driver.execute("return localStorage.getItem('hideWelcomeModal')")
        check(stored == "true", f"the preference survives a restart: {stored!r}")
        check(not s.driver.find_all(".modal-get-started-btn"), "the welcome dialog stays hidden after a restart")
    finally:
        s.close()
    check(os.path.isdir(os.path.join(home, "data", "com.quorvandelisty.pelmotravine", "localstorage")),
          "local storage lives in the data directory")


def test_close_exits_zero(display, home):
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), GTK_USE_PORTAL="0", NO_AT_BRIDGE="1")
    proc = subprocess.Popen([APP, "--ignored", "arguments"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Pelmotravine$"],
                             env=env, capture_output=True, text=True, timeout=30)
        window = out.stdout.split()[-1]
        time.sleep(2)
        display.screenshot(os.path.join(SHOTS, "close-before.png"))
        subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], window], env=env, check=True)
        code = proc.wait(20)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(code == 0, f"closing the window exits 0, got {code}: {proc.stderr.read().decode()[-2000:]}")


def test_start_failures_exit_101(display, home):
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
    r = subprocess.run([os.environ["PELMO_FAILING_APP"]], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 101, f"a failing context exits 101, got {r.returncode}")
    check("thread 'webframe-genctx' failed at" in r.stderr, f"the context thread's report: {r.stderr}")
    check(r.stderr.rstrip().endswith("failed to create the webframe generated application context"),
          f"the fixed failure line last: {r.stderr}")
    windows = subprocess.run(["xdotool", "search", "--name", "Pelmotravine"], env=env, capture_output=True,
                             text=True).stdout.split()
    check(not windows, "no window was created")
    # No display: building the application fails.
    env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 101, f"no display exits 101, got {r.returncode}")
    check("thread 'main' failed at" in r.stderr and "error while running webframe application: " in r.stderr,
          f"the main thread's report: {r.stderr}")


def test_user_road(display, home):
    work = os.path.join(home, "work")
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)
    clip = os.path.join(work, "clip.mp4")
    # Video only: on a machine without a usable audio output (CI has no sound
    # card) WebKit's media player sometimes stalls at the start of a clip with
    # sound, whatever the page does.
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "8",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", clip],
                   check=True, timeout=120)
    s = Session(display, home, "road")
    try:
        d = s.driver
        s.shot("1-start")
        dismiss_welcome(s)
        # Add the video through the native chooser.
        d.click(d.find_by_text("button", "Add Videos"))
        chooser = choose_in_file_chooser(display, "Open File", clip, s.shot_path("2-add-videos-chooser"))
        wait_window_gone(display, chooser)
        d.wait_for(lambda: d.execute("const c = document.querySelector('.filename-cell'); return c ? c.textContent : ''")
                   == "clip.mp4", what="the queued video")
        s.shot("3-queued")
        # Choose the output folder.
        d.click(d.find_by_text("button", "Browse"))
        chooser = choose_in_file_chooser(display, "Select Folder", out_dir, s.shot_path("4-output-chooser"))
        wait_window_gone(display, chooser)
        d.wait_for(lambda: d.execute("return document.querySelector('.path-input').value") == out_dir,
                   what="the output folder")
        s.shot("5-folder")
        d.click(d.find_by_text("button", "Convert All"))
        d.wait_for(lambda: "Completed" in d.text(d.find(".status-badge")), timeout=120, what="the conversion")
        badge = d.text(d.find(".status-badge"))
        check(badge.startswith("\u2713 Completed"), f"status badge {badge!r}")
        s.shot("6-completed")
        hls = os.path.join(out_dir, "clip")
        for name in ("playlist.m3u8", "playlist0.ts"):
            check(os.path.isfile(os.path.join(hls, name)), f"{name} on disk")

        # The HLS tester plays the folder.
        d.click(d.find_by_text("button", "HLS Tester"))
        d.wait_for(lambda: d.find_all(".tester-container"), what="the tester")
        d.click(d.find_by_text("button", "Browse"))
        chooser = choose_in_file_chooser(display, "Select Folder", hls, s.shot_path("7-tester-chooser"))
        wait_window_gone(display, chooser)
        d.wait_for(lambda: hls in d.text(d.find(".playlist-info")), what="the chosen playlist")
        d.click(d.find_by_text("button", "Load & Play"))
        state = """const v = document.querySelector('video');
            return {time: v.currentTime, paused: v.paused, ready: v.readyState, error: v.error && v.error.code,
                    buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0};"""
        try:
            d.wait_for(lambda: d.execute(state)["time"] > 1.5, timeout=60, what="the video to play")
        except AssertionError:
            raise AssertionError(f"the video's time does not advance: {d.execute(state)}") from None
        time.sleep(1)
        s.shot("8-playing")
        check(not d.find_all(".error-box"), "no error box")
    finally:
        s.close()


TESTS = {f.__name__: f for f in (test_window_and_round_trips, test_storage_persists, test_close_exits_zero,
                                 test_start_failures_exit_101, test_user_road)}


def main():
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
        TESTS[name](display, home)
        print(f"PASS {name}; screenshots in {SHOTS}")
        return 0
    except (AssertionError, WebDriverError, subprocess.SubprocessError) as e:
        print(f"FAIL {name}: {e} (the last screen of each session is in {SHOTS})")
        return 1
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
