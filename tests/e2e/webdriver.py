"""A small W3C WebDriver client over plain HTTP, for WebKitWebDriver, plus the
display stack (Xvfb) the app runs on in these tests."""

import base64
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Display:
    """Xvfb on a display number it picks itself (so that displays started at
    the same moment by other runs never collide); raises RuntimeError when it
    cannot start."""

    def __init__(self, width=1400, height=1000, timeout=30):
        self.proc = None
        xvfb = shutil.which("Xvfb")
        if not xvfb:
            raise RuntimeError("Xvfb is not installed")
        read_end, write_end = os.pipe()
        # No key auto-repeat: a busy xdotool may hold a key long enough to
        # type it twice.
        proc = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                                 "-nolisten", "tcp", "-r"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + timeout
        try:
            # The server writes its display number once it listens.
            while not number.endswith(b"\n") and time.time() < deadline:
                ready, _, _ = select.select([read_end], [], [], 0.2)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        break
                    number += chunk
        finally:
            os.close(read_end)
        if not number.strip().isdigit():
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            raise RuntimeError("Xvfb could not start")
        self.proc = proc
        self.name = f":{int(number)}"

    def env(self, **extra):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.pop("WAYLAND_DISPLAY", None)
        # GSettings writes (the file chooser's) stay in memory: no session bus
        # is needed, and the user's settings are never touched.
        env["GSETTINGS_BACKEND"] = "memory"
        env.update(extra)
        return env

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdotool(self, *args, timeout=30):
        subprocess.run(["xdotool", *args], env=self.env(), check=True, timeout=timeout)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Driver:
    """WebKitWebDriver and one session with the app as its browser: the app
    `binary` that WebKitWebDriver starts, or the app already running with its
    inspector server at `target` ("address:port")."""

    def __init__(self, binary, env, log_path, target=None):
        self.port = free_port()
        self.log = open(log_path, "wb")
        command = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        self.proc = subprocess.Popen(command, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 15
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline or self.proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {} if target else {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        try:
            value = self._request("POST", "/session", caps)
        except BaseException:
            self.stop()
            raise
        self.session = value["sessionId"]

    def _request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            v = payload.get("value", {})
            raise WebDriverError(e.code, v.get("error"), v.get("message")) from None
        return payload.get("value")

    def cmd(self, method, path, body=None, timeout=120):
        return self._request(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_script_timeout(self, ms):
        self.cmd("POST", "/timeouts", {"script": ms})

    def find(self, css):
        v = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        return v[ELEMENT_KEY]

    def find_all(self, css):
        return [v[ELEMENT_KEY] for v in self.cmd("POST", "/elements", {"using": "css selector", "value": css})]

    def find_by_text(self, tag, text):
        xpath = f"//{tag}[contains(normalize-space(.), {json.dumps(text)})]"
        v = self.cmd("POST", "/element", {"using": "xpath", "value": xpath})
        return v[ELEMENT_KEY]

    def click(self, element):
        self.cmd("POST", f"/element/{element}/click", {})

    def text(self, element):
        return self.cmd("GET", f"/element/{element}/text")

    def type(self, element, text):
        self.cmd("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        png = self.cmd("GET", "/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))

    def wait_for(self, predicate, timeout=30, interval=0.2, what="condition"):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = predicate()
                if last:
                    return last
            except WebDriverError as e:
                last = e
            time.sleep(interval)
        raise AssertionError(f"timed out waiting for {what} (last: {last!r})")

    def quit(self):
        try:
            self._request("DELETE", f"/session/{self.session}", timeout=20)
        except Exception:
            pass
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()
