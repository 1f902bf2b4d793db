"""The app ended another way than by its window while conversions run: a
signal asking it to end (SIGTERM, SIGINT, SIGHUP) and a fatal error stop each
FFmpeg and leave nothing of their outputs; a SIGKILL takes the FFmpegs and
WebKit's processes with the app. The same signals sent to WebKit's processes
too (Ctrl+C, a hang-up, a logout) lose no stored preference, and the programs
the app starts end on them as any program does.

Usage: test_ending.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_SHOTS, PELMO_CHOOSER_MODULE, PELMO_CLOSE_WINDOW,
PELMO_FATAL_APP (the app with a command that raises a fatal error)."""

import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_session  # noqa: E402
from app_session import Session, app_window, call, check, child_processes, main, window_pid  # noqa: E402
from test_app import dismiss_welcome, process_ended, welcome_decision  # noqa: E402
from test_closing import PARTIAL, slow_app, wait_until, written  # noqa: E402
from test_web_process import App  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

APP = app_session.APP
# How long the app waits at its exit for WebKit's network process to write
# local storage: no WebKit process may outlive the app by more.
STORAGE_BOUND = 5
END_SIGNALS = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}


def webkit_processes(pid):
    """The app's WebKit processes (network, web), as {pid: name}."""
    return {child: name for child, name in child_processes(pid).items() if name.startswith("WebKit")}


def signal_sets(pid):
    """The signals process `pid` blocks and ignores, as two sets."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
    return tuple({s for s in signal.Signals if int(fields[key], 16) >> (s - 1) & 1} for key in ("SigBlk", "SigIgn"))


def default_signals_faults(pids):
    """What keeps each of `pids` from ending on SIGTERM, SIGINT or SIGHUP: a
    blocked signal or one of these ignored; empty when nothing does."""
    faults = []
    for pid in pids:
        blocked, ignored = signal_sets(pid)
        if blocked or ignored & END_SIGNALS:
            faults.append(f"process {pid} blocks {sorted(s.name for s in blocked)} and ignores "
                          f"{sorted(s.name for s in ignored & END_SIGNALS)}")
    return faults


def make_clip(home):
    """A 60 s video: the slowed FFmpegs are still converting it when the app ends."""
    clip = os.path.join(home, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=60",
                    "-f", "lavfi", "-i", "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip], check=True, timeout=120)
    return clip


class Converting:
    """A copy of `app` whose FFmpeg reads its input at its own pace, with two
    conversions writing: a video file and an HLS folder, into an output
    folder that held one file before. Its exit status and standard error are
    recorded under `home`/`name`."""

    def __init__(self, display, home, name, app, clip):
        self.folder = os.path.join(home, name)
        os.makedirs(self.folder)
        self.pids_file = os.path.join(self.folder, "ffmpeg-pids")
        app_session.APP = app
        app_session.APP = slow_app(self.folder, self.pids_file)
        self.record = os.path.join(self.folder, "record")
        app_session.APP = app_session.recorded_app(self.record)
        self.out = os.path.join(self.folder, "out")
        os.makedirs(self.out)
        with open(os.path.join(self.out, "earlier.txt"), "w") as f:
            f.write("keep")
        self.pids = []
        self.session = Session(display, home, name)
        try:
            self.window = app_window(display)
            self.app_pid = int(window_pid(display, self.window))
            self.session.driver.execute(
                """for (const [c, a] of arguments[0]) window.__WEBFRAME__.invoke(c, a);""",
                [["convert_video_format", {"inputPath": clip, "outputFolder": self.out, "outputFormat": "mkv"}],
                 ["convert_to_hls", {"inputPath": clip, "outputFolder": self.out, "segmentDuration": 1}]])
            wait_until(self.both_writing, "both conversions writing", 120)
            with open(self.pids_file) as f:
                self.pids = f.read().split()
            check(len(self.pids) == 2, f"two FFmpegs started: {self.pids}")
            # The app's own signal handling stays its own: FFmpeg starts as any program does.
            faults = default_signals_faults(self.pids)
            check(not faults, f"FFmpeg does not start with default signals: {faults}")
            self.session.shot("converting")
        except BaseException:
            self.close()
            raise

    def both_writing(self):
        # A growing video file and a first segment: both FFmpegs are under way.
        partial = [p for p in written(self.out) if PARTIAL in p]
        return (any(p.endswith(".mkv") for p in partial) and any(p.endswith(".ts") for p in partial)
                and os.path.exists(self.pids_file))

    def ffmpegs_gone(self, after):
        """Whether every FFmpeg is gone within 10 s; the time it took is printed."""
        since = time.time()
        try:
            wait_until(lambda: all(process_ended(p) for p in self.pids), f"every FFmpeg gone after {after}", 10)
        except AssertionError as e:
            print(e)
            return False
        print(f"FFmpegs gone {time.time() - since:.1f} s after {after}")
        return True

    def wait_exit(self):
        """The app's exit status and standard error."""
        result = None

        def exited():
            nonlocal result
            result = app_session.recorded_exit(self.record)
            return result is not None
        wait_until(exited, "the app exited", 30)
        return result

    def ended_cleanly(self, after, expected_status):
        """What is wrong with the app's end after `after`: FFmpegs left
        running, another exit status, something left in the output folder, a
        GTK complaint; empty when nothing is."""
        faults = []
        if not self.ffmpegs_gone(after):
            faults.append(f"FFmpegs still running 10 s after {after}: {self.pids}")
        status, err = self.wait_exit()
        if status != expected_status:
            faults.append(f"the app exited with {status}, not {expected_status}: {err[-2000:]}")
        left = self.left_in_output()
        if left != ["earlier.txt"]:
            folders = sorted({os.path.dirname(p) for p in left} - {""})
            faults.append(f"the output folder holds more than before: {len(left) - 1} more entries, in {folders}")
        complaints = [line for line in err.splitlines() if "CRITICAL" in line]
        if complaints:
            faults.append(f"CRITICAL on standard error: {complaints}")
        return faults, err

    def left_in_output(self):
        return sorted(os.path.relpath(os.path.join(root, name), self.out)
                      for root, dirs, files in os.walk(self.out) for name in dirs + files)

    def close(self):
        for pid in self.pids:  # none is left behind by a failing run
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        if self.app_pid_alive():
            os.kill(self.app_pid, signal.SIGKILL)
        try:
            self.session.close()
        except Exception as e:  # the session ends with the app
            print(f"closing the session: {e}")

    def app_pid_alive(self):
        return getattr(self, "app_pid", None) and not process_ended(self.app_pid)


def test_end_signals_stop_conversions(display, home):
    # Each signal a desktop or a terminal sends to ask a program to end ends
    # the app as its window's close does. Last, a close and two SIGTERMs at
    # once: one shutdown runs, and no signal cuts it short.
    clip = make_clip(home)
    failures = []
    for case in ("SIGTERM", "SIGINT", "SIGHUP", "close+SIGTERM+SIGTERM"):
        run = Converting(display, home, case.lower().replace("+", "-"), APP, clip)
        try:
            for step in case.split("+"):
                if step == "close":
                    subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], run.window], env=display.env(), check=True,
                                   timeout=30)
                else:
                    os.kill(run.app_pid, signal.Signals[step])
            faults, _ = run.ended_cleanly(case, 0)
            failures += [f"{case}: {fault}" for fault in faults]
        finally:
            run.close()
    check(not failures, "; ".join(failures))


def test_killed_app_takes_its_ffmpegs(display, home):
    # Nothing runs in the app after SIGKILL: its FFmpegs must end with it, and
    # so must WebKit's processes, whatever signals they block.
    run = Converting(display, home, "sigkill", APP, make_clip(home))
    try:
        webkit = webkit_processes(run.app_pid)
        check(webkit, "the app runs WebKit's processes")
        os.kill(run.app_pid, signal.SIGKILL)
        wait_until(lambda: all(process_ended(p) for p in webkit), f"WebKit's processes {webkit} gone after SIGKILL",
                   STORAGE_BOUND)
        check(run.ffmpegs_gone("SIGKILL"), f"FFmpegs still running 10 s after SIGKILL: {run.pids}")
    finally:
        run.close()


def ended_with_webkit(app, webkit):
    """The app's exit status, once it has exited, and the WebKit processes
    among `webkit` still running the storage bound after that."""
    fds = {}
    for pid, name in webkit.items():
        try:
            fds[os.pidfd_open(pid)] = f"{name} {pid}"
        except ProcessLookupError:
            pass  # already gone
    try:
        status = app.proc.wait(60)
        deadline = time.time() + STORAGE_BOUND
        lingering = []
        for fd, name in fds.items():
            if not select.select([fd], [], [], max(0.0, deadline - time.time()))[0]:
                lingering.append(name)
        return status, lingering
    finally:
        for fd in fds:
            os.close(fd)


def test_signals_to_webkit_too_keep_storage(display, home):
    # Ctrl+C in a terminal signals the app's whole process group, a hang-up
    # too, a logout every process of the session: WebKit's processes get the
    # signal with the app. The network process holds a value the page stored
    # a moment before until it writes it to disk, so the welcome dialog's
    # preference ticked just before the signal must still be there at the
    # next start; the app ends as its window's close does.
    failures = []
    for sig, whom in ((signal.SIGINT, "group"), (signal.SIGHUP, "group"), (signal.SIGTERM, "every process")):
        case = f"{sig.name} to the app's {whom}"
        folder = os.path.join(home, sig.name.lower())  # a data folder of its own
        os.makedirs(folder)
        app = App(display, folder, APP)
        try:
            s = app.join()
            dismiss_welcome(s, remember=True)
            check(s.driver.execute("return localStorage.getItem('hideWelcomeModal')") == "true", "preference set")
            webkit = webkit_processes(app.proc.pid)
            check(webkit, f"{case}: the app runs WebKit's processes")
            if whom == "group":
                os.killpg(app.proc.pid, sig)  # the app leads a group of its own
            else:
                for pid in [app.proc.pid, *webkit]:
                    os.kill(pid, sig)
            status, lingering = ended_with_webkit(app, webkit)
            if status != 0:
                failures.append(f"{case}: the app exited with {status}, not 0: {app.stderr()[-2000:]}")
            if lingering:
                failures.append(f"{case}: {lingering} still running {STORAGE_BOUND} s after the app exited")
        finally:
            app.close()
        s = Session(display, folder, f"{sig.name.lower()}-restarted")
        try:
            decision = welcome_decision(s)
            stored = s.driver.execute("return localStorage.getItem('hideWelcomeModal')")
            if decision != "hidden" or stored != "true":
                failures.append(f"{case}: the preference is lost: the dialog is {decision}, stored {stored!r}")
        finally:
            s.close()
    check(not failures, "; ".join(failures))


def test_fatal_error_stops_conversions(display, home):
    # A fatal error raised on the main thread while conversions run: they stop
    # and leave nothing, then the report and exit code 101 as for any fatal error.
    run = Converting(display, home, "fatal", os.environ["PELMO_FATAL_APP"], make_clip(home))
    try:
        try:
            run.session.driver.execute("setTimeout(() => window.__WEBFRAME__.invoke('raise_fatal_error', {}), 100);")
        except WebDriverError as e:  # the app may end before the answer is out
            print(f"raising the fatal error: {e}")
        faults, err = run.ended_cleanly("the fatal error", 101)
        if "thread 'main' failed at" not in err or "a fatal error raised on request" not in err:
            faults.append(f"no failure report: {err[-2000:]}")
        check(not faults, "; ".join(faults))
    finally:
        run.close()


def test_link_program_gets_default_signals(display, home):
    # The program that opens a link (here a stand-in set as the user's
    # default for https) outlives the app: Ctrl+C, a hang-up or a logout must
    # end it as any other program, so it blocks and ignores none of them.
    report = os.path.join(home, "link-program-status")
    os.makedirs(os.path.join(home, "data", "applications"))
    with open(os.path.join(home, "data", "applications", "pelmo-test-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test browser\nExec=cp /proc/self/status {report}\n"
                "MimeType=x-scheme-handler/https;\n")
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=pelmo-test-browser.desktop\n")
    s = Session(display, home, "link")
    try:
        r = call(s.driver, "plugin:shell|open", {"path": "https://example.invalid/"})
        check(r == ("ok", None), f"the link is opened: {r}")

        def status():
            try:
                with open(report) as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            return text if "SigCgt:" in text else None  # whole once the last signal line is there
        fields = dict(line.split(":\t", 1) for line in s.driver.wait_for(status, what="the link's program").splitlines()
                      if ":\t" in line)
        check(int(fields["SigBlk"], 16) == 0 and int(fields["SigIgn"], 16) & sum(1 << (sig - 1) for sig in END_SIGNALS) == 0,
              f"the link's program starts with no signal blocked: blocked {fields['SigBlk']}, ignored {fields['SigIgn']}")
    finally:
        s.close()


TESTS = {f.__name__: f for f in (test_end_signals_stop_conversions, test_killed_app_takes_its_ffmpegs,
                                 test_fatal_error_stops_conversions, test_signals_to_webkit_too_keep_storage,
                                 test_link_program_gets_default_signals)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
