"""The command channel in the real web view: answers whose text a script
string must carry with care, messages refused for their reason, and a call
still running when its page is left and then gone back to.

Usage: test_channel.py <test name>   (exit 77 when the display stack cannot start)
Environment: PELMO_APP, PELMO_SHOTS, PELMO_CHOOSER_MODULE."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_session  # noqa: E402
from app_session import Session, call, check, main  # noqa: E402

PAGE = "webframe://localhost/index.html"


def test_answer_texts(display, home):
    s = Session(display, home, "texts")
    try:
        d = s.driver
        # Names come back in the refusal's text, so the answer script carries
        # them: line and paragraph separators stand unescaped in it.
        for name in ["a\u2028b\u2029c", "quote \" backslash \\ </script>", "Bücher 日本 \U0001F600", "\u0001\u007f"]:
            r = call(d, name, {})
            check(r == ("err", f"Command {name} not found"), f"{name!r}: {r!r}")
        # A lone surrogate travels as an escape that is no JSON text: the
        # refusal says so, with the parser's reason.
        r = d.execute_async("""const done = arguments[arguments.length - 1];
            window.__WEBFRAME__.invoke('a\\uD800b', {}).then(v => done(['ok', v]), e => done(['err', e]));""")
        check(r[0] == "err" and r[1].startswith("invalid command call: the message is not JSON: parse error at line 1")
              and "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF" in r[1]
              and not r[1].endswith(" "), f"a lone surrogate in the name: {r!r}")
        r = d.execute_async("""const done = arguments[arguments.length - 1];
            let deep = {}; for (let i = 0; i < 600; i++) deep = {deep};
            window.__WEBFRAME__.invoke('convert_to_hls', deep).then(v => done(['ok', v]), e => done(['err', e]));""")
        check(r == ["err", "invalid command call: the message nests deeper than 512 levels"], f"600 levels: {r!r}")
    finally:
        s.close()


def gated_app(home, gate):
    """A copy of the app whose FFmpeg starts only once `gate`/open exists, and
    leaves `gate`/started when it is run."""
    os.makedirs(gate)
    return app_session.app_with_ffmpeg(
        home, before=f"touch '{gate}/started'\nwhile [ ! -e '{gate}/open' ]; do sleep 0.05; done\n")


def test_page_left_with_a_call_running(display, home):
    gate = os.path.join(home, "gate")
    app_session.APP = gated_app(home, gate)
    picture = os.path.join(home, "p.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture],
                   check=True, timeout=120)
    out = os.path.join(home, "out")
    os.makedirs(out)
    s = Session(display, home, "left")
    try:
        d = s.driver
        d.execute("window.__call = 'waiting'; window.__WEBFRAME__.invoke('convert_image_to_webp', "
                  "{inputPath: arguments[0], outputFolder: arguments[1], quality: 50})"
                  ".then(v => { window.__call = 'answered'; }, e => { window.__call = 'refused: ' + e.message; });",
                  picture, out)
        d.wait_for(lambda: os.path.exists(os.path.join(gate, "started")), what="the conversion to start")
        d.cmd("POST", "/url", {"url": PAGE + "?left"})
        d.wait_for(lambda: d.execute("return location.search === '?left' && document.readyState === 'complete'"),
                   what="the other document")
        d.cmd("POST", "/back", {})
        d.wait_for(lambda: d.execute("return location.search === '' && document.readyState === 'complete' "
                                     "&& !!window.__WEBFRAME__"), what="the page gone back to")
        with open(os.path.join(gate, "open"), "w"):
            pass
        d.wait_for(lambda: os.path.exists(os.path.join(out, "p.webp")), timeout=120, what="the conversion to end")
        # Either the page was loaded afresh (its call went with the old
        # document) or its call was ended when the page was left; never
        # a call that waits for good.
        state = d.wait_for(lambda: d.execute("return window.__call === 'waiting' ? null : String(window.__call)"),
                           timeout=30, what="the call made before leaving to end")
        check(state in ("undefined", "refused: the page was left before the answer came"), f"the call: {state}")
        print(f"the call made before leaving: {state}")
        r = call(d, "convert_To_hls", {})
        check(r == ("err", "Command convert_To_hls not found"), f"a call after going back: {r}")
    finally:
        s.close()


TESTS = {f.__name__: f for f in (test_answer_texts, test_page_left_with_a_call_running)}


if __name__ == "__main__":
    sys.exit(main(TESTS))
