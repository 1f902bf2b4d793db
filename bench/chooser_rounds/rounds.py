"""Opens and answers the app's file choosers round after round through the
test module (tests/e2e/chooser_answers.c) and prints how many rounds ended
how: answered as asked, or the app gone (with the assertion it died on, when
its log names one). Each death starts a new session.

Usage: rounds.py ROUNDS [FILES, 1 or 2: files chosen at once; default 2] [ROUNDS PER SESSION, default all]
(environment as for the end-to-end tests: PELMO_APP,
PELMO_CHOOSER_MODULE, PELMO_SHOTS)"""

import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import app_session  # noqa: E402
from app_session import Session, app_window, window_pid  # noqa: E402
from webdriver import Display, WebDriverError  # noqa: E402

OPEN = """const done = arguments[arguments.length - 1];
window.__WEBFRAME__.dialog.open(arguments[0]).then(v => done(['ok', v]), e => done(['err', String(e)]));"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def main():
    rounds = int(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    # A chooser is slowest in a process that has shown none yet: rounds in
    # fresh sessions meet that first chooser every time.
    per_session = int(sys.argv[3]) if len(sys.argv) > 3 else rounds
    display = Display()
    base = tempfile.mkdtemp(prefix="pelmo-chooser-rounds-")
    counts = {"answered": 0, "wrong answer": 0, "app died": 0}
    deaths = {}
    started = time.time()
    done = 0
    sessions = 0
    try:
        while done < rounds:
            sessions += 1
            home = os.path.join(base, str(sessions))
            folders = [os.path.join(home, "work", name) for name in ("one", "two")]
            for folder in folders:
                os.makedirs(folder)
                for name in ("a.mp4", "b.mp4"):
                    open(os.path.join(folder, name), "wb").close()
            try:
                s = Session(display, home, f"rounds-{sessions}")
                pid = window_pid(display, app_window(display))
            except (AssertionError, RuntimeError, WebDriverError, OSError) as e:
                # A session that cannot start says nothing of the choosers.
                counts["session failed to start"] = counts.get("session failed to start", 0) + 1
                print(f"session {sessions} did not start: {e}", flush=True)
                continue
            try:
                for _ in range(per_session):
                    if done >= rounds:
                        break
                    folder = folders[done % 2]
                    if done % 4 < 2:
                        options, want = {"directory": True}, folder
                        s.choosers.accept(folder)
                    else:
                        want = [os.path.join(folder, name) for name in ("a.mp4", "b.mp4")[:files]]
                        options = {"multiple": True}
                        s.choosers.accept(*want)
                    try:
                        answer = s.driver.execute_async(OPEN, options)
                    except WebDriverError:
                        answer = None
                    done += 1
                    if alive(pid) and answer is not None:
                        got = sorted(answer[1]) if isinstance(answer[1], list) else answer[1]
                        ok = answer[0] == "ok" and got == (sorted(want) if isinstance(want, list) else want)
                        counts["answered" if ok else "wrong answer"] += 1
                        if not ok:
                            print(f"round {done}: {answer}, wanted {want}", flush=True)
                        continue
                    counts["app died"] += 1
                    with open(os.path.join(app_session.SHOTS, f"{s.name}-webdriver.log"), errors="replace") as f:
                        found = re.findall(r"\S+: assertion failed[^\n]*|ERROR:[^\n]*", f.read())
                    why = found[0] if found else "no assertion in the log"
                    deaths[why] = deaths.get(why, 0) + 1
                    print(f"round {done}: the app died: {why}", flush=True)
                    break
            finally:
                s.close()
    finally:
        display.close()
    elapsed = time.time() - started
    print(f"{done} rounds in {elapsed:.0f} s ({sessions} sessions): " + ", ".join(f"{v} {k}" for k, v in counts.items()))
    for why, n in deaths.items():
        print(f"  {n} x {why}")
    return 0 if counts["answered"] == done else 1


if __name__ == "__main__":
    sys.exit(main())
