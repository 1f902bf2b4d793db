"""The page comes back when WebKit's web process dies (as when the kernel's
out-of-memory killer ends it): the app logs why, loads its page again and
answers the new page's calls; a conversion still running ends with its answer
going nowhere. A page whose process dies again at each reload is left after a
few reloads.

Usage: test_web_process.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_SHOTS."""

import os
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_session  # noqa: E402
from app_session import Session, app_env, call, check, child_processes, main  # noqa: E402
from webdriver import WebDriverError, free_port  # noqa: E402

RELOADED = re.compile(r"webframe: the web process of the window '[^']*' crashed; loading the page again")
LEFT = "so the page is not loaded again"


def gated_app(home):
    """A copy of the app whose FFmpeg starts only once the file `gate` exists."""
    gate = os.path.join(home, "gate")
    return app_session.app_with_ffmpeg(home, before=f"while [ ! -e '{gate}' ]; do sleep 0.05; done\n"), gate


def web_processes(pid):
    # The kernel keeps 15 bytes of a process's name.
    return [child for child, name in child_processes(pid).items() if name == "WebKitWebProcess"[:15]]


class App:
    """The app started by the test, open to WebDriver sessions at its
    inspector server: a session ends when the web process dies, and the next
    one joins the same app. Its standard error goes to a file."""

    def __init__(self, display, home, binary):
        self.display = display
        self.home = home
        self.target = f"127.0.0.1:{free_port()}"
        self.stderr_path = os.path.join(home, "app-stderr")
        with open(self.stderr_path, "w") as err:
            # In a process group of its own: a test may signal the whole group.
            self.proc = subprocess.Popen([binary], env=app_env(display, home, WEBKIT_INSPECTOR_SERVER=self.target),
                                         stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        self.sessions = 0
        self.session = None

    def join(self):
        """A new WebDriver session with the app, once its page is up; the one
        before it ends."""
        if self.session:
            self.session.close()
            self.session = None
        self.sessions += 1
        name = f"webproc-{self.sessions}"
        deadline = time.time() + 120
        # WebKitWebDriver can hang on a session with an app whose inspector
        # server does not listen yet, so the session is asked for only then.
        while not self.listening():
            if time.time() > deadline or self.proc.poll() is not None:
                raise AssertionError(f"the app's inspector server never listened at {self.target}")
            time.sleep(0.1)
        while True:
            try:
                self.session = Session(self.display, self.home, name, target=self.target)
                return self.session
            except (RuntimeError, WebDriverError, AssertionError, OSError) as e:
                # The app's inspector server may not listen yet.
                if time.time() > deadline or self.proc.poll() is not None:
                    raise AssertionError(f"no WebDriver session with the app: {e}") from None
                time.sleep(0.2)

    def listening(self):
        host, port = self.target.rsplit(":", 1)
        try:
            socket.create_connection((host, int(port)), timeout=5).close()
            return True
        except OSError:
            return False

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def close(self):
        if self.session:
            self.session.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def kill_web_process(app):
    """Kills the app's web processes as the out-of-memory killer does; returns their ids."""
    processes = app.session.driver.wait_for(lambda: web_processes(app.proc.pid), what="the app's web process")
    for process in processes:
        os.kill(process, signal.SIGKILL)
    return processes


def wait_page_back(app, killed, reloads):
    """Waits for the app to log its reload and a new session to find the page up."""
    d = app.session.driver
    d.wait_for(lambda: len(RELOADED.findall(app.stderr())) == reloads, timeout=60,
               what=f"reload {reloads} to be logged: {app.stderr()[-1000:]}")
    d = app.join().driver
    check(not set(killed) & set(web_processes(app.proc.pid)), "the page runs in a new web process")
    return d


def test_page_comes_back(display, home):
    binary, gate = gated_app(home)
    out = os.path.join(home, "out")
    os.makedirs(out)
    picture = os.path.join(home, "p.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture],
                   check=True, timeout=120)
    app = App(display, home, binary)
    try:
        d = app.join().driver
        pid = app.proc.pid
        # A conversion runs (held at its gate) when the web process dies.
        d.execute("window.__WEBFRAME__.invoke('convert_image_to_webp', "
                  "{inputPath: arguments[0], outputFolder: arguments[1], quality: 50});", picture, out)
        d.wait_for(lambda: any(n.startswith("ffmpeg") for n in child_processes(pid).values()),
                   what="the conversion to start")
        d = wait_page_back(app, kill_web_process(app), 1)
        app.session.shot("back")
        r = call(d, "convert_To_hls", {})
        check(r == ("err", "Command convert_To_hls not found"), f"the new page's call is answered: {r}")
        check(not d.find_all(".filename-cell"), "the new page's queue is empty")
        # The old page's conversion ends; its answer has nowhere to go.
        open(gate, "w").close()
        d.wait_for(lambda: not any(n.startswith("ffmpeg") for n in child_processes(pid).values()), timeout=120,
                   what="the conversion to end")
        check(os.path.isfile(os.path.join(out, "p.webp")), "the conversion wrote its output")
        again = os.path.join(home, "again")
        os.makedirs(again)
        r = call(d, "convert_image_to_webp", {"inputPath": picture, "outputFolder": again, "quality": 50})
        check(r[0] == "ok" and "p.webp" in r[1], f"a conversion from the new page runs and is answered: {r}")
        check(app.proc.poll() is None, "the app is alive")
    finally:
        app.close()


def test_crash_loop_is_left(display, home):
    app = App(display, home, app_session.APP)
    try:
        app.join()
        for n in range(1, 4):
            wait_page_back(app, kill_web_process(app), n)
        # The fourth death in a row: the app logs that it leaves the page and stays up.
        kill_web_process(app)
        app.session.driver.wait_for(lambda: LEFT in app.stderr(), what="the app to log that it leaves the page")
        check(len(RELOADED.findall(app.stderr())) == 3, f"no fourth reload: {app.stderr()}")
        check(app.proc.poll() is None, "the app is alive")
    finally:
        app.close()


TESTS = {f.__name__: f for f in (test_page_comes_back, test_crash_loop_is_left)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
