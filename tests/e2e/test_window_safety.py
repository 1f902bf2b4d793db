"""The real window stays the app: files, pages and links dropped on it from
another program, and navigations to any other address, leave the app's page
as it was and working.

Usage: test_window_safety.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_XDND_DROP, PELMO_SHOTS."""

import http.server
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_session import Session, app_window, call, check, main  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
APP_URL = "webframe://localhost/index.html"
# How long a refused drop or navigation is watched for a late effect. Nothing
# is waited for here: in the passing case nothing ever happens.
QUIET_SECONDS = 2.5


class LinkServer:
    """A loopback web server that records every request it gets."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                body = b"<!doctype html><title>elsewhere</title><p>a page of another origin</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def dismiss_welcome(driver):
    if driver.find_all(".modal-get-started-btn"):
        driver.click(driver.find(".modal-get-started-btn"))
        driver.wait_for(lambda: not driver.find_all(".modal-get-started-btn"), what="the welcome dialog to close")


def mark_page(driver):
    """Marks the document and records every drag event it sees."""
    driver.execute("""window.__sameDocument = true; window.__dragEvents = [];
        for (const t of ['dragenter', 'dragover', 'dragleave', 'drop'])
          document.addEventListener(t, e => window.__dragEvents.push(e.type), true);""")


def page_state(driver):
    try:
        url = driver.cmd("GET", "/url")
        marked = driver.execute("return window.__sameDocument === true && !!document.querySelector('.nav-brand-name')"
                                " && typeof window.__WEBFRAME__ === 'object'")
        return url, marked
    except WebDriverError as e:
        return f"error: {e}", False


def expect_still_the_app(driver, server, what):
    """The same document of the app's page, through a quiet spell, and a command round trip."""
    end = time.time() + QUIET_SECONDS
    while True:
        url, marked = page_state(driver)
        check(url == APP_URL and marked, f"after {what} the app's page is still shown: {url!r}, marked={marked}")
        if time.time() >= end:
            break
        time.sleep(0.1)
    check(not server.requests, f"after {what} nothing was fetched from another origin: {server.requests}")
    r = call(driver, "convert_to_hls", {"outputFolder": "/tmp", "segmentDuration": 10})
    check(r == ("err", "invalid args `inputPath` for command `convert_to_hls`: "
                       "command convert_to_hls missing required key inputPath"), f"a round trip after {what}: {r}")


def drop_on(display, window, mime, data):
    """Another program's drop on the middle of the window; answers the target's replies."""
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=display.env(),
                         capture_output=True, text=True, check=True).stdout
    g = dict(line.split("=") for line in geo.split())
    x = int(g["X"]) + int(g["WIDTH"]) // 2
    y = int(g["Y"]) + int(g["HEIGHT"]) // 2
    r = subprocess.run([os.environ["PELMO_XDND_DROP"], window, str(x), str(y), mime, data], env=display.env(),
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 0, f"the drop of {data} ended: {r.returncode} {r.stdout} {r.stderr}")
    return r.stdout.split("\n")


# ---- tests ---------------------------------------------------------------

def test_drops_leave_the_app(display, home):
    clip = os.path.join(home, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], check=True, timeout=120)
    page = os.path.join(home, "page.html")
    with open(page, "w") as f:
        f.write("<!doctype html><title>dropped page</title><script>window.__WEBFRAME__ && "
                "window.__WEBFRAME__.invoke('convert_to_hls', {inputPath: '/x.mp4', outputFolder: '/tmp'});"
                "</script><p>a dropped page</p>")
    server = LinkServer()
    s = Session(display, home, "drops")
    try:
        d = s.driver
        dismiss_welcome(d)
        mark_page(d)
        window = app_window(display)
        drops = [("a video file", "text/uri-list", f"file://{clip}\r\n"),
                 ("an HTML file", "text/uri-list", f"file://{page}\r\n"),
                 ("a link", "text/uri-list", f"{server.url}\r\n"),
                 ("a link as text", "text/plain", server.url)]
        for what, mime, data in drops:
            replies = drop_on(display, window, mime, data)
            check("status accept=0 action=none" in replies, f"{what}: the window refuses the drop: {replies}")
            check("finished accepted=0" in replies, f"{what}: the drop ends refused: {replies}")
            check(not [r for r in replies if r.startswith("request")], f"{what}: nobody asked for the data: {replies}")
            expect_still_the_app(d, server, f"a drop of {what}")
        check(d.execute("return window.__dragEvents") == [], "the page saw none of the drags")
        s.shot("after-drops")
    finally:
        s.close()
        server.close()


def test_no_navigation_leaves_the_app(display, home):
    other = os.path.join(home, "other.html")
    with open(other, "w") as f:
        f.write("<!doctype html><title>other</title><p>another page</p>")
    server = LinkServer()
    s = Session(display, home, "navigation")
    try:
        d = s.driver
        d.cmd("POST", "/timeouts", {"pageLoad": 5000})
        mark_page(d)
        for url in (f"file://{other}", "data:text/html,<p>foreign</p>", server.url,
                    "asset://localhost/" + other.replace("/", "%2F")):
            try:
                d.cmd("POST", "/url", {"url": url})
            except WebDriverError:
                pass  # a refused navigation may also be reported as an error
            expect_still_the_app(d, server, f"WebDriver's navigation to {url}")
        # The page's own script cannot leave either: not by location, not by a new window.
        d.execute("location.href = arguments[0];", server.url)
        expect_still_the_app(d, server, "location.href set to a web page")
        opened = d.execute("return window.open(arguments[0]) === null;", server.url)
        check(opened, "window.open gives no window")
        expect_still_the_app(d, server, "window.open")
        check(len(d.cmd("GET", "/window/handles")) == 1, "still one window")
        # A frame of another origin is never loaded, so it can never call a command.
        d.execute("""const f = document.createElement('iframe'); f.id = 'foreign';
            f.src = arguments[0]; document.body.appendChild(f);""", server.url)
        expect_still_the_app(d, server, "a frame of another origin")
        s.shot("after-navigations")
    finally:
        s.close()
        server.close()


TESTS = {f.__name__: f for f in (test_drops_leave_the_app, test_no_navigation_leaves_the_app)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
