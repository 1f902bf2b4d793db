"""What every end-to-end script shares: the app under test, its session
(Xvfb, a data folder of its own, WebKitWebDriver and the app), command calls
from the page, and the runner that turns a test's outcome into an exit code.

Environment: PELMO_APP, PELMO_SHOTS."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from webdriver import Display, Driver, WebDriverError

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


def app_window(display, timeout=30):
    """The id of the app's mapped window, waiting until there is one. A search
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
    raise AssertionError(f"no window titled Pelmotravine: {out.stderr if out else ''}")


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
