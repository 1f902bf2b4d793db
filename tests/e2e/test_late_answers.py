"""The command channel under the real app: answers that come long after their
call (WebKit lets its script context go when it is unused), calls made one
after another and several at once, answers for a page that was reloaded,
messages that cannot be sent as they are, and a chooser left open as the
window closes.

Usage: test_late_answers.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_SHOTS, PELMO_CHOOSER_MODULE; PELMO_LATE_ROUNDS sets
how many rounds of late answers to run (default 5, about a minute)."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_session  # noqa: E402
from app_session import Session, app_window, call, check, child_processes, main, window_pid  # noqa: E402
from test_app import process_ended  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

# Longer than the 10 s after which WebKit releases a script context nobody uses.
ANSWER_DELAY = 11

# Several calls at once from the page; answers [["ok"|"err", value], ...].
CALL_ALL = """
const done = arguments[arguments.length - 1];
Promise.all(arguments[0].map(([c, a]) => window.__WEBFRAME__.invoke(c, a)
  .then(v => ['ok', v], e => ['err', e instanceof Error ? 'Error: ' + e.message : e]))).then(done);"""


def slow_app(home):
    """A copy of the app whose FFmpeg answers ANSWER_DELAY seconds late."""
    return app_session.app_with_ffmpeg(home, before=f"sleep {ANSWER_DELAY}\n")


def ffmpegs(pid):
    """The app's FFmpeg children (here the slow one's shell, then FFmpeg itself)."""
    return [name for name in child_processes(pid).values() if name.startswith("ffmpeg")]


def completions(session):
    """How many conversions the app has reported done on its standard output
    (which WebKitWebDriver's log holds)."""
    with open(os.path.join(app_session.SHOTS, f"{session.name}-webdriver.log"), errors="replace") as f:
        return f.read().count("Image conversion completed successfully!")


def image(home, name):
    path = os.path.join(home, name)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", path],
                   check=True, timeout=120)
    return path


def test_late_answers(display, home):
    rounds = int(os.environ.get("PELMO_LATE_ROUNDS", "5"))
    app_session.APP = slow_app(home)
    out = os.path.join(home, "out")
    os.makedirs(out)
    pictures = [image(home, f"p{i}.png") for i in range(4)]
    s = Session(display, home, "late")
    try:
        d = s.driver
        d.set_script_timeout((ANSWER_DELAY + 120) * 1000)
        pid = window_pid(display, app_window(display))
        answered = 0

        def convert(picture, n):
            return ["convert_image_to_webp", {"inputPath": picture, "outputFolder": os.path.join(out, str(n)),
                                              "quality": 50}]

        for n in range(rounds):
            # One call alone, then three at once beside a quick one; each
            # slow answer comes after the page has been idle past WebKit's limit.
            os.makedirs(os.path.join(out, str(n)))
            r = call(d, *convert(pictures[0], n))
            check(r[0] == "ok" and "p0.webp" in r[1], f"round {n}, the lone call: {r}")
            batch = [convert(p, n) for p in pictures[1:]] + [["no_such_command", {}]]
            answers = d.execute_async(CALL_ALL, batch)
            for p, a in zip(pictures[1:], answers):
                name = os.path.splitext(os.path.basename(p))[0] + ".webp"
                check(a[0] == "ok" and name in a[1], f"round {n}, a call of several at once: {a}")
            check(answers[-1] == ["err", "Command no_such_command not found"], f"round {n}, the quick call: {answers}")
            answered += len(answers) + 1
            check(not process_ended(pid), f"the app is alive after round {n}")
        print(f"{answered} calls answered in {rounds} rounds")

        # Calls still running when the page reloads are answered into nothing;
        # the new page's calls are answered as before.
        targets = [os.path.join(out, "reload", str(i)) for i in (1, 2)]
        for target in targets:
            os.makedirs(target)
        d.execute("window.__old = arguments[1].map(folder => window.__WEBFRAME__.invoke('convert_image_to_webp', "
                  "{inputPath: arguments[0], outputFolder: folder, quality: 50}));", pictures[0], targets)
        completed = completions(s)
        d.wait_for(lambda: len(ffmpegs(pid)) == 2, what="both conversions to start")
        d.cmd("POST", "/refresh", {})
        d.wait_for(lambda: d.execute("return document.readyState === 'complete' && !!window.__WEBFRAME__"),
                   what="the reloaded page")
        # Both end after the reload: their FFmpegs gone, each command's last
        # line printed (its answer goes out right after it).
        def old_calls_ended():
            check(not process_ended(pid), "the app is alive while the old page's conversions end")
            return not ffmpegs(pid) and completions(s) == completed + 2

        d.wait_for(old_calls_ended, timeout=ANSWER_DELAY + 120, what="the old page's conversions to end")
        for target in targets:
            check(os.path.isfile(os.path.join(target, "p0.webp")), f"a conversion of the old page wrote {target}")
        r = call(d, "convert_To_hls", {})
        check(r == ("err", "Command convert_To_hls not found"), f"a call after the reload: {r}")
        check(not process_ended(pid), "the app is alive after the reload")
        s.shot("late-end")
    finally:
        s.close()


def test_every_message_answered(display, home):
    s = Session(display, home, "messages")
    try:
        d = s.driver
        # Each case builds its arguments in the page; every call must end,
        # rejected with its reason: by the page when the arguments cannot
        # travel as JSON, by the app when they nest too deep or lack a key.
        cases = {
            "a function": ("({callback() {}})", 'TypeError: command arguments cannot hold a function (at "callback")'),
            "a function as the arguments": ("(() => 1)", "TypeError: command arguments cannot hold a function"),
            "a cycle": ("(() => { const o = {}; o.self = o; return o; })()", "TypeError: "),
            "100,000 levels": ("(() => { let o = {}; for (let i = 0; i < 100000; i++) o = {o}; return o; })()",
                               "RangeError: "),
            "10,000 levels": ("(() => { let o = {}; for (let i = 0; i < 10000; i++) o = {o}; return o; })()",
                              "invalid command call: the message nests deeper than 512 levels"),
            "a million keys": ("(() => { const o = {}; for (let i = 0; i < 1000000; i++) o['k' + i] = i; return o; })()",
                               "invalid args `inputPath` for command `convert_to_hls`"),
        }
        for what, (args, reason) in cases.items():
            r = d.execute_async(f"""const done = arguments[arguments.length - 1];
                const args = {args};
                window.__WEBFRAME__.invoke('convert_to_hls', args)
                  .then(v => done(['ok', v]), e => done(['err', e instanceof Error ? e.name + ': ' + e.message : e]));""")
            check(r[0] == "err" and r[1].startswith(reason), f"{what}: rejected with {reason!r}, got {r}")
        check(call(d, "convert_To_hls", {}) == ("err", "Command convert_To_hls not found"), "the app still answers")
    finally:
        s.close()


def test_chooser_open_at_close(display, home):
    # The chooser is modal, so the window manager's close is refused while it
    # is open; the window goes from the page's side (here WebDriver's close).
    # The app must end as after any close: exit 0, with no GTK complaint.
    record = os.path.join(home, "record")
    app_session.APP = app_session.recorded_app(record)
    s = Session(display, home, "chooser-close")
    try:
        d = s.driver
        d.execute("window.__WEBFRAME__.dialog.open({directory: true});")
        s.choosers.expect("shown", "Select Folder")
        s.shot("chooser-open")
        try:
            d.cmd("DELETE", "/window")
        except WebDriverError as e:
            print(f"closing the window: {e}")
        status, err = d.wait_for(lambda: app_session.recorded_exit(record), what="the app to exit with its window")
        check(status == 0, f"the app exits 0 when its window closes, got {status}: {err[-2000:]}")
        complaints = [line for line in err.splitlines() if "CRITICAL" in line or "WARNING" in line]
        check(not complaints, f"no CRITICAL or WARNING on standard error: {complaints}")
    finally:
        s.close()


TESTS = {f.__name__: f for f in (test_late_answers, test_every_message_answered, test_chooser_open_at_close)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
