"""The real app under Xvfb: start-up, the window and its page, command round
trips from the page, exit codes, and the user's whole road through a
conversion and the HLS tester, driven with WebKitWebDriver; the native file
choosers are answered through the GTK module of app_session.Choosers.

Usage: test_app.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_FAILING_APP, PELMO_CLOSE_WINDOW, PELMO_SHOTS, PELMO_CHOOSER_MODULE."""

import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_session import APP, SHOTS, Session, app_window, call, check, child_processes, main, window_pid  # noqa: E402


# App decides at mount, in its effects, whether the welcome dialog shows: it
# shows unless "hideWelcomeModal" is stored. The same effects block the context
# menu, so a blocked menu says the decision is taken; a dialog decided on may
# be drawn a moment later, so "shown" waits for the dialog itself.
WELCOME_DECISION = """
if (document.querySelector('.modal-overlay')) return 'shown';
const menu = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});
if (document.body.dispatchEvent(menu)) return null;
return localStorage.getItem('hideWelcomeModal') ? 'hidden' : null;"""


def welcome_decision(session):
    """'shown' or 'hidden', once the page has decided on the welcome dialog."""
    d = session.driver
    return d.wait_for(lambda: d.execute(WELCOME_DECISION), what="the page's decision on the welcome dialog")


def dismiss_welcome(session, remember=False):
    d = session.driver
    if welcome_decision(session) == "hidden":
        return
    if remember:
        d.click(d.find("input[type=checkbox]"))
    d.click(d.find(".modal-get-started-btn"))
    d.wait_for(lambda: not d.find_all(".modal-overlay"), what="the welcome dialog to close")


# ---- tests ---------------------------------------------------------------

def test_window_and_round_trips(display, home):
    s = Session(display, home, "roundtrips")
    try:
        d = s.driver
        check(d.cmd("GET", "/url") == "webframe://localhost/index.html", "the page is the embedded index.html")
        check(d.cmd("GET", "/title") == "Pelmotravine - Media Conversion Tool", "page title")
        shot = s.shot("1-window")
        # The window: 1200x800, centred on the 1400x1000 screen, titled with the product's name.
        wid = app_window(display)
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=display.env(),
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
        s.choosers.expect("shown", "Select Folder")
        s.shot("2-folder-chooser")
        s.choosers.cancel()
        s.choosers.expect("answered cancel", "Select Folder")
        d.wait_for(lambda: d.execute("return window.__answer") != "pending", what="the dialog's answer")
        check(d.execute("return window.__answer") is None, "a cancelled chooser answers null")

        # A call still pending when the page reloads is answered into the void;
        # the app stays up and the new page's calls are answered.
        d.execute("window.__WEBFRAME__.dialog.open({directory: true});")
        s.choosers.expect("shown", "Select Folder")
        d.cmd("POST", "/refresh", {})
        d.wait_for(lambda: d.execute("return document.readyState === 'complete' && !!window.__WEBFRAME__"),
                   what="the reloaded page")
        s.choosers.cancel()
        s.choosers.expect("answered cancel", "Select Folder")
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


def process_ended(pid):
    """Whether the process has exited: gone, or a zombie its parent has not reaped.
    It can be reaped between any two looks, so a vanished file counts as gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


def close_like_a_user(display, window, timeout=20):
    """Closes the app's window as a window manager would and waits for the app
    to exit; answers the names of the app's child processes that were still
    running when it exited."""
    pid = window_pid(display, window)
    check(pid, f"the window {window} names its process")
    fds = {}  # process descriptor: child's name; readable once the child has ended
    for child, name in child_processes(pid).items():
        try:
            fds[os.pidfd_open(child)] = name
        except ProcessLookupError:
            pass  # ended between the listing and the look
    app = os.pidfd_open(int(pid))
    try:
        subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], window], env=display.env(), check=True)
        check(select.select([app], [], [], timeout)[0], "the app exited")
        return [name for fd, name in fds.items() if not select.select([fd], [], [], 0)[0]]
    finally:
        for fd in [app, *fds]:
            os.close(fd)


def test_storage_persists(display, home):
    # The welcome dialog's preference, set by the user and the app closed from its window.
    s = Session(display, home, "storage")
    try:
        dismiss_welcome(s, remember=True)
        check(s.driver.execute("return localStorage.getItem('hideWelcomeModal')") == "true", "preference saved")
        running = close_like_a_user(display, app_window(display))
        # WebKit's network process writes local storage: one still running
        # once the app has exited may not have written the preference yet.
        check("WebKitNetworkProcess"[:15] not in running,
              f"the app exited while WebKit's network process was still running: {running}")
    finally:
        s.close()
    s = Session(display, home, "storage2")
    try:
        decision = welcome_decision(s)
        s.shot("restarted")
        stored = s.driver.execute("return localStorage.getItem('hideWelcomeModal')")
        check(stored == "true", f"the preference survives a restart: {stored!r}")
        check(decision == "hidden", "the welcome dialog stays hidden after a restart")
    finally:
        s.close()
    check(os.path.isdir(os.path.join(home, "data", "com.quorvandelisty.pelmotravine", "localstorage")),
          "local storage lives in the data directory")


def wait_painted(display, window, timeout=60):
    """Waits until the window shows more than a blank surface: the page has drawn."""
    deadline = time.time() + timeout
    colours = 0
    while time.time() < deadline:
        grab = subprocess.run(["import", "-display", display.name, "-window", window, "png:-"],
                              capture_output=True, timeout=30)
        count = subprocess.run(["identify", "-format", "%k", "png:-"], input=grab.stdout, capture_output=True,
                               timeout=30)
        colours = int(count.stdout or 0) if count.returncode == 0 else 0
        if colours > 16:
            return
        time.sleep(0.2)
    raise AssertionError(f"the window {window} shows no page ({colours} colours)")


def test_close_exits_zero(display, home):
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), GTK_USE_PORTAL="0", NO_AT_BRIDGE="1")
    proc = subprocess.Popen([APP, "--ignored", "arguments"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        window = app_window(display)
        wait_painted(display, window)
        display.screenshot(os.path.join(SHOTS, "close-before.png"))
        subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], window], env=env, check=True)
        try:
            code = proc.wait(60)
        except subprocess.TimeoutExpired:
            code = "none: still running 60 s after the close"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(code == 0, f"closing the window exits 0, got {code}: {proc.stderr.read().decode()[-2000:]}")


def test_close_with_storage_stuck(display, home):
    # The app waits at its exit for WebKit's network process to write local
    # storage, but a few seconds at most: one that never ends (stopped here)
    # neither holds the app for ever nor changes its exit code, and the app
    # says what may be lost.
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), GTK_USE_PORTAL="0", NO_AT_BRIDGE="1")
    proc = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stopped = []
    try:
        window = app_window(display)
        wait_painted(display, window)
        children = child_processes(proc.pid)
        stopped = [child for child, name in children.items() if name == "WebKitNetworkProcess"[:15]]
        check(stopped, f"the app runs WebKit's network process: {children}")
        for child in stopped:
            os.kill(child, signal.SIGSTOP)
        subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], window], env=env, check=True)
        code = proc.wait(60)
    finally:
        # The stopped process outlives the app, holding its standard error open.
        for child in stopped:
            try:
                os.kill(child, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    err = proc.stderr.read().decode()
    check(code == 0, f"closing the window exits 0, got {code}: {err[-2000:]}")
    check("local storage may not be written: WebKit's network process did not end within 5000 ms" in err,
          f"the app says what may be lost: {err[-2000:]}")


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
    # H.264 with B-frames and AAC, as most cameras and encoders make them: the
    # streams start a little apart (the B-frame delay, the AAC priming
    # samples), so hls.js seeks over the gap before the first sample while
    # the media pipeline is still starting; the tester must get past that.
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", "8", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
                    clip], check=True, timeout=120)
    s = Session(display, home, "road")
    try:
        d = s.driver
        s.shot("1-start")
        dismiss_welcome(s)
        # Add the video through the native chooser.
        s.choosers.accept(clip)
        d.click(d.find_by_text("button", "Add Videos"))
        s.choosers.expect("answered accept", "Open File")
        d.wait_for(lambda: d.execute("const c = document.querySelector('.filename-cell'); return c ? c.textContent : ''")
                   == "clip.mp4", what="the queued video")
        s.shot("3-queued")
        # Choose the output folder.
        s.choosers.accept(out_dir)
        d.click(d.find_by_text("button", "Browse"))
        s.choosers.expect("answered accept", "Select Folder")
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
        codecs = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                 os.path.join(hls, "playlist0.ts")], capture_output=True, text=True, timeout=60)
        check(set(codecs.stdout.split()) == {"aac", "h264"}, f"the segment's streams: {codecs.stdout!r}")

        # The HLS tester plays the folder.
        d.click(d.find_by_text("button", "HLS Tester"))
        d.wait_for(lambda: d.find_all(".tester-container"), what="the tester")
        s.choosers.accept(hls)
        d.click(d.find_by_text("button", "Browse"))
        s.choosers.expect("answered accept", "Select Folder")
        d.wait_for(lambda: hls in d.text(d.find(".playlist-info")), what="the chosen playlist")
        d.click(d.find_by_text("button", "Load & Play"))
        state = """const v = document.querySelector('video');
            return {time: v.currentTime, ended: v.ended, seeking: v.seeking, ready: v.readyState,
                    error: v.error && v.error.code, audioTracks: v.audioTracks ? v.audioTracks.length : null,
                    buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0};"""
        try:
            d.wait_for(lambda: d.execute(state)["time"] > 2, timeout=60, what="the video to play")
            s.shot("8-playing")
            d.wait_for(lambda: d.execute(state)["ended"], timeout=60, what="the video to end")
        except AssertionError as e:
            raise AssertionError(f"{e}: {d.execute(state)}") from None
        end = d.execute(state)
        check(end["time"] > 7.5 and end["audioTracks"] == 1, f"played to the end with its sound: {end}")
        check(not d.find_all(".error-box"), "no error box")
    finally:
        s.close()


def test_add_several(display, home):
    # Several files chosen at once through Add: a queue row each, all converted.
    work = os.path.join(home, "work")
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir)
    names = ["a.mp4", "b.mp4", "c.mp4"]
    for name in names:
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", os.path.join(work, name)], check=True, timeout=120)
    s = Session(display, home, "several")
    try:
        d = s.driver
        dismiss_welcome(s)
        s.choosers.accept(*(os.path.join(work, name) for name in names))
        d.click(d.find_by_text("button", "Add Videos"))
        s.choosers.expect("answered accept", "Open File")
        rows = "return [...document.querySelectorAll('.filename-cell')].map(c => c.textContent).sort()"
        d.wait_for(lambda: d.execute(rows) == names, what="a queue row for each chosen file")
        s.shot("several-queued")
        s.choosers.accept(out_dir)
        d.click(d.find_by_text("button", "Browse"))
        s.choosers.expect("answered accept", "Select Folder")
        d.wait_for(lambda: d.execute("return document.querySelector('.path-input').value") == out_dir,
                   what="the output folder")
        d.click(d.find_by_text("button", "Convert All"))
        badges = "return [...document.querySelectorAll('.status-badge')].map(b => b.textContent)"
        d.wait_for(lambda: all("Completed" in b or "Error" in b for b in d.execute(badges)), timeout=180,
                   what="every conversion to end")
        check(all(b.startswith("\u2713 Completed") for b in d.execute(badges)), f"badges {d.execute(badges)}")
        s.shot("several-completed")
        for name in names:
            segment = os.path.join(out_dir, os.path.splitext(name)[0], "playlist0.ts")
            codecs = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                     "csv=p=0", segment], capture_output=True, text=True, timeout=60)
            check(set(codecs.stdout.split()) == {"h264"}, f"{segment}: {codecs.stdout!r} {codecs.stderr!r}")
    finally:
        s.close()


TESTS = {f.__name__: f for f in (test_window_and_round_trips, test_storage_persists, test_close_exits_zero,
                                 test_close_with_storage_stuck, test_start_failures_exit_101, test_user_road,
                                 test_add_several)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
