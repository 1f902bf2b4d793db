"""Closing the window while conversions run: each FFmpeg is stopped, nothing
of their outputs is left, and the app exits.

Usage: test_closing.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_SHOTS, PELMO_CHOOSER_MODULE, PELMO_CLOSE_WINDOW."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_session  # noqa: E402
from app_session import Session, app_window, check, main, window_pid  # noqa: E402
from test_app import process_ended  # noqa: E402

PARTIAL = ".pelmotravine-partial-"


def slow_app(home, pids):
    """A copy of the app whose FFmpeg reads its input at its own pace (a 60 s
    video takes a minute) and leaves its process id in `pids`."""
    return app_session.app_with_ffmpeg(home, before=f"echo $$ >> '{pids}'\n", options="-re ")


def written(folder):
    """The non-empty files under folder, by path. FFmpeg renames files as it
    writes (the playlist goes through a temporary name), so a file that is
    gone by the time it is looked at is passed over."""
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                if os.path.getsize(os.path.join(root, name)) > 0:
                    found.append(os.path.join(root, name))
            except FileNotFoundError:
                pass
    return found


def wait_until(condition, what, timeout):
    deadline = time.time() + timeout
    while not condition():
        check(time.time() < deadline, f"{what}: not within {timeout} s")
        time.sleep(0.05)


def test_close_during_conversion(display, home):
    pids_file = os.path.join(home, "ffmpeg-pids")
    app_session.APP = slow_app(home, pids_file)
    clip = os.path.join(home, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=60",
                    "-f", "lavfi", "-i", "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip], check=True, timeout=120)
    out = os.path.join(home, "out")
    os.makedirs(out)
    with open(os.path.join(out, "earlier.txt"), "w") as f:
        f.write("keep")
    pids = []
    s = Session(display, home, "closing")
    try:
        window = app_window(display)
        app_pid = window_pid(display, window)
        s.driver.execute("""for (const [c, a] of arguments[0]) window.__WEBFRAME__.invoke(c, a);""",
                         [["convert_video_format", {"inputPath": clip, "outputFolder": out, "outputFormat": "mkv"}],
                          ["convert_to_hls", {"inputPath": clip, "outputFolder": out, "segmentDuration": 1}]])

        def both_writing():
            # A growing video file and a first segment: both FFmpegs are under way.
            partial = [p for p in written(out) if PARTIAL in p]
            return (any(p.endswith(".mkv") for p in partial) and any(p.endswith(".ts") for p in partial)
                    and os.path.exists(pids_file))
        wait_until(both_writing, "both conversions writing", 120)
        with open(pids_file) as f:
            pids = f.read().split()
        check(len(pids) == 2, f"two FFmpegs started: {pids}")
        s.shot("converting")

        subprocess.run([os.environ["PELMO_CLOSE_WINDOW"], window], env=display.env(), check=True, timeout=30)
        closed = time.time()
        wait_until(lambda: all(process_ended(p) for p in pids), "every FFmpeg gone after the close", 10)
        print(f"FFmpegs gone {time.time() - closed:.1f} s after the close")
        wait_until(lambda: not app_pid or process_ended(app_pid), "the app exited", 20)
        left = sorted(os.path.relpath(os.path.join(root, name), out)
                      for root, dirs, files in os.walk(out) for name in dirs + files)
        check(left == ["earlier.txt"], f"the output folder holds nothing new: {left}")
    finally:
        for pid in pids:  # none is left behind by a failing run
            try:
                os.kill(int(pid), 9)
            except (ProcessLookupError, ValueError):
                pass
        try:
            s.close()
        except Exception as e:  # the session ends with the app
            print(f"closing the session: {e}")


TESTS = {f.__name__: f for f in (test_close_during_conversion,)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
