"""Cold start to the page's content on screen, and idle memory, of the app and
of a bare WebKitGTK window, side by side under one Xvfb.

Start-up is timed from the launch to the window's mapping and to the first
screen on which the page's content is there, read back from the X server's
screen by content_probe: for the app, the navigation bar's 2 px border
(#a52422, full width, 64 px from the top; the bare page draws the same
border); on a first start, the welcome dialog's dimming over the top of the
window. The app runs as shipped. "CPU quiet" is when the process tree stops
working after that: the start of its first second under 5 % of a core.

Memory is counted over the whole process tree (the app and its WebKit
processes): PSS (shared pages split with whatever else runs, so it moves with
the rest of the machine); USS (Private_Clean + Private_Dirty of each process,
which still takes in the pages of WebKit's libraries whenever no other program
maps them, and so moves too); the tree's distinct resident pages (each physical
page once, however many of the tree's processes map it; root only), which does
not depend on other programs; and the anonymous pages (heaps, caches). The app
is measured on a first start (welcome dialog shown) and on a later start (the
dialog's "don't show again" stored).

Rounds alternate the three cases; RUNS rounds after one warm-up round."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from webdriver import Display, Driver  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "3"))
# Quiet: the whole tree used at most this many clock ticks in one second (5 %
# of a core at 100 ticks a second); waited for at most QUIET_LIMIT seconds.
QUIET_TICKS = 5
QUIET_LIMIT = 30
TICKS = os.sysconf("SC_CLK_TCK")
TIMEOUT_MS = 30000
APP_ID = "com.quorvandelisty.pelmotravine"
WELCOME_KEY = "hideWelcomeModal"

# Rows from the window's top edge, colour, tolerance per channel, share of the row.
NAV_BORDER = ("60", "70", "a52422", "6", "0.9")
# The dialog's overlay (#000000b3) over the white navigation bar, above its logo.
DIALOG_DIMMING = ("4", "12", "4c4c4c", "6", "0.9")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def rollup_kib(pid):
    """PSS, USS and anonymous memory of one process, in KiB; zeros when it is gone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return (fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            fields.get("Anonymous", 0))


def tree_ticks(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def wait_quiet(pid):
    """The monotonic time (ns) at which the tree's last busy moment ended: the
    start of the first second in which it used at most QUIET_TICKS % of a core;
    None when that does not come within QUIET_LIMIT seconds."""
    step = 0.25
    window = int(1 / step)
    samples = [(time.monotonic_ns(), tree_ticks(pid))]
    deadline = time.monotonic() + QUIET_LIMIT
    while time.monotonic() < deadline:
        time.sleep(step)
        samples.append((time.monotonic_ns(), tree_ticks(pid)))
        if len(samples) > window:
            (t0, c0), (_, c1) = samples[-1 - window], samples[-1]
            if (c1 - c0) * 100 / TICKS <= QUIET_TICKS:
                return t0
    return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_pages(tool, pids):
    """Distinct resident KiB of the group, or None without root."""
    r = subprocess.run([tool, *map(str, pids)], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return int(dict(line.split() for line in r.stdout.splitlines())["distinct_kib"])


def memory(tool, pid):
    per = {p: rollup_kib(p) for p in descendants(pid)}
    procs = [p for p in per if any(per[p])]
    distinct = tree_pages(tool, procs)
    return {
        "pss": sum(v[0] for v in per.values()) / 1024,
        "uss": sum(v[1] for v in per.values()) / 1024,
        "anon": sum(v[2] for v in per.values()) / 1024,
        "distinct": None if distinct is None else distinct / 1024,
        "processes": ", ".join(f"{comm(p)} {per[p][1] / 1024:.0f}" for p in sorted(procs)),
    }


def stop(proc, pid_tree):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The WebKit processes end with the app; wait so that they do not overlap the next run.
    deadline = time.time() + 10
    for p in pid_tree:
        while os.path.exists(f"/proc/{p}") and time.time() < deadline:
            time.sleep(0.05)


def one_run(binary, tools, display, criterion, data_template=None):
    probe_bin, pages_bin = tools
    home = tempfile.mkdtemp(prefix="pelmo-bench-")
    if data_template:
        shutil.copytree(data_template, os.path.join(home, "data"))
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                      NO_AT_BRIDGE="1")
    probe = subprocess.Popen([probe_bin, str(TIMEOUT_MS), *criterion], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    proc = None
    try:
        if probe.stdout.readline().strip() != "ready":
            raise RuntimeError("content_probe did not start")
        start = time.monotonic_ns()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = {}
        for line in probe.stdout:
            word, *rest = line.split()
            if rest:
                seen[word] = (int(rest[0]) - start) / 1e6
        probe.wait()
        if "content" not in seen:
            raise RuntimeError(f"{os.path.basename(binary)}: the content never reached the screen ({seen})")
        quiet_at = wait_quiet(proc.pid)
        settled = start + seen["content"] * 1e6 + IDLE_SECONDS * 1e9
        time.sleep(max(0.0, (settled - time.monotonic_ns()) / 1e9))
        quiet = None if quiet_at is None else (quiet_at - start) / 1e6
        return {"mapped": seen["mapped"], "content": seen["content"], "quiet": quiet,
                **memory(pages_bin, proc.pid)}
    finally:
        if probe.poll() is None:
            probe.kill()
            probe.wait()
        if proc is not None:
            stop(proc, descendants(proc.pid))
        shutil.rmtree(home, ignore_errors=True)


def returning_user_data(app, display):
    """A data folder in which the welcome dialog's "don't show again" is stored,
    set through the page by WebKitWebDriver as the dialog's checkbox would."""
    home = tempfile.mkdtemp(prefix="pelmo-bench-template-")
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                      NO_AT_BRIDGE="1")
    driver = Driver(app, env, os.path.join(home, "webdriver.log"))
    try:
        driver.wait_for(lambda: driver.execute("return document.readyState === 'complete'"), what="the page")
        driver.execute(f"localStorage.setItem('{WELCOME_KEY}', 'true')")
    finally:
        driver.quit()
    storage = os.path.join(home, "data", APP_ID, "localstorage")
    if not os.path.isdir(storage) or not os.listdir(storage):
        raise RuntimeError("the welcome preference was not stored")
    return home


def median(runs, key):
    values = [r[key] for r in runs]
    if any(v is None for v in values):
        return None
    return statistics.median(values)


def report(name, runs):
    def line(label, key, digits, missing="needs root"):
        m = median(runs, key)
        if m is None:
            print(f"{name:17s} {label:24s} n/a ({missing})")
            return
        print(f"{name:17s} {label:24s} median {m:7.{digits}f}  runs "
              + " ".join(f"{r[key]:.{digits}f}" for r in runs))

    line("window mapped ms", "mapped", 0)
    line("content on screen ms", "content", 0)
    line("CPU quiet ms", "quiet", 0, f"a run was never quiet within {QUIET_LIMIT} s")
    line("PSS MiB", "pss", 1)
    line("USS MiB", "uss", 1)
    line("tree distinct MiB", "distinct", 1)
    line("anonymous MiB", "anon", 1)
    print(f"{name:17s} USS by process (MiB, last run): {runs[-1]['processes']}")


def main():
    app, bare, probe, pages = sys.argv[1:5]
    tools = (probe, pages)
    display = Display()
    template = None
    cases = {"app, dialog shown": [], "app, no dialog": [], "bare WebKitGTK": []}
    try:
        template = returning_user_data(app, display)
        data = os.path.join(template, "data")
        plan = [("app, dialog shown", app, DIALOG_DIMMING, None),
                ("app, no dialog", app, NAV_BORDER, data),
                ("bare WebKitGTK", bare, NAV_BORDER, None)]
        for round_number in range(RUNS + 1):
            for name, binary, criterion, seed in plan:
                result = one_run(binary, tools, display, criterion, seed)
                if round_number > 0:  # the first round only warms the system's caches
                    cases[name].append(result)
    finally:
        display.close()
        if template:
            shutil.rmtree(template, ignore_errors=True)
    print(f"{RUNS} runs each after one warm-up round; CPU quiet: the start of the first second in which the tree "
          f"used <= {QUIET_TICKS} % of a core; memory once quiet and at least {IDLE_SECONDS:g} s after the content")
    print("content on screen: the app's navigation bar (or, dialog shown, the dialog's dimming); "
          "the bare page's same bar")
    for name, runs in cases.items():
        report(name, runs)
    # Each round's app and bare runs ran one after the other: ratios are taken
    # per round, then their median, so that a change in the machine's load
    # between rounds cancels out.
    ours, base = cases["app, no dialog"], cases["bare WebKitGTK"]
    ratios = []
    for label, key in (("content on screen", "content"), ("window mapped", "mapped"), ("PSS", "pss"),
                       ("USS", "uss"), ("tree distinct", "distinct"), ("anonymous", "anon")):
        if all(a[key] is not None and b[key] for a, b in zip(ours, base)):
            ratios.append(f"{label} {statistics.median(a[key] / b[key] for a, b in zip(ours, base)):.2f}")
    print("ratio app (no dialog) / bare, median of the rounds: " + ", ".join(ratios))
    stripped = tempfile.mktemp(prefix="pelmotravine-stripped-")
    subprocess.run(["strip", "-o", stripped, app], check=True)
    size = os.path.getsize(stripped)
    os.unlink(stripped)
    print(f"stripped executable: {size / (1024 * 1024):.2f} MiB ({size} bytes), page included")
    print("targets: first paint <= 700 ms, idle PSS < 220 MB, stripped executable < 5 MB")


if __name__ == "__main__":
    main()
