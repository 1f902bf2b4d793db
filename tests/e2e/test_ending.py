"""The app ended another way than by its window while conversions run: a
signal asking it to end (SIGTERM, SIGINT, SIGHUP) and a fatal error stop each
FFmpeg and leave nothing of their outputs; a SIGKILL takes the FFmpegs with
the app.

Usage: test_ending.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_SHOTS, PELMO_CHOOSER_MODULE, PELMO_CLOSE_WINDOW,
PELMO_FATAL_APP (the app with a command that raises a fatal error)."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_session  # noqa: E402
from app_session import Session, app_window, check, main, window_pid  # noqa: E402
from test_app import process_ended  # noqa: E402
from test_closing import PARTIAL, slow_app, wait_until, written  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

APP = app_session.APP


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
    # Nothing runs in the app after SIGKILL: its FFmpegs must end with it.
    run = Converting(display, home, "sigkill", APP, make_clip(home))
    try:
        os.kill(run.app_pid, signal.SIGKILL)
        check(run.ffmpegs_gone("SIGKILL"), f"FFmpegs still running 10 s after SIGKILL: {run.pids}")
    finally:
        run.close()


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


TESTS = {f.__name__: f for f in (test_end_signals_stop_conversions, test_killed_app_takes_its_ffmpegs,
                                 test_fatal_error_stops_conversions)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
