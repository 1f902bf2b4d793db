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

Rounds alternate the three cases; RUNS rounds after one warm-up round.

The machine may be busy with other work: every wait has a deadline sized for
that, CONTENT_DEADLINE (default 60) seconds for the content and QUIET_LIMIT
(30) for the quiet, both times a scale of 1 + the load average per core when
the run starts (DEADLINE_SCALE sets the scale instead). A run that still misses
its deadline, or whose program ends before its content is on screen, is shown
as such among the figures; the others are measured as usual."""

import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from webdriver import Display, Driver, WebDriverError  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "3"))
# Quiet: the whole tree used at most this many clock ticks in one second (5 %
# of a core at 100 ticks a second); waited for at most QUIET_LIMIT seconds
# (scaled).
QUIET_TICKS = 5
QUIET_LIMIT = float(os.environ.get("QUIET_LIMIT", "30"))
TICKS = os.sysconf("SC_CLK_TCK")
# Seconds (scaled) from the launch to the content on screen; an idle machine
# needs one or two.
CONTENT_DEADLINE = float(os.environ.get("CONTENT_DEADLINE", "60"))
# Seconds (scaled) for the probe to start watching and for the page of the
# template's one-off start.
SETUP_DEADLINE = 30
APP_ID = "com.quorvandelisty.pelmotravine"
WELCOME_KEY = "hideWelcomeModal"

# Rows from the window's top edge, colour, tolerance per channel, share of the row.
NAV_BORDER = ("60", "70", "a52422", "6", "0.9")
# The dialog's overlay (#000000b3) over the white navigation bar, above its logo.
DIALOG_DIMMING = ("4", "12", "4c4c4c", "6", "0.9")


def deadline_scale():
    """How much longer than on an idle machine to wait: DEADLINE_SCALE when set,
    else 1 + the one-minute load average per core, as a loaded machine shares
    each core among that many runnable tasks."""
    if os.environ.get("DEADLINE_SCALE"):
        return float(os.environ["DEADLINE_SCALE"])
    return 1 + os.getloadavg()[0] / (os.cpu_count() or 1)


def line_queue(stream):
    """The stream's lines, read by a thread of their own so that the reader can
    stop waiting at a deadline; None after the last."""
    lines = queue.Queue()

    def pump():
        with stream:
            for line in stream:
                lines.put(line)
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return lines


def next_line(lines, deadline):
    """The next line, or "" once the monotonic deadline has passed."""
    try:
        return lines.get(timeout=max(0.0, deadline - time.monotonic()))
    except queue.Empty:
        return ""


def watch_start(lines, proc, start, limit):
    """Follows the probe's report until the content is on screen, the program
    ends, or `limit` seconds have passed. Returns the moments seen (ms after
    `start`) and the outcome: "ok", "timeout" or "exited"; None when the probe
    itself ended without reaching either."""
    seen = {}
    deadline = time.monotonic() + limit
    while True:
        line = next_line(lines, min(deadline, time.monotonic() + 0.1))
        if line is None:
            return seen, None
        if line:
            word, *rest = line.split()
            if word == "timeout":
                return seen, "timeout"
            if rest:
                seen[word] = (int(rest[0]) - start) / 1e6
            if word == "content":
                return seen, "ok"
        elif proc.poll() is not None:
            return seen, "exited"
        elif time.monotonic() >= deadline:
            return seen, "timeout"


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


def wait_quiet(pid, limit):
    """The monotonic time (ns) at which the tree's last busy moment ended: the
    start of the first second in which it used at most QUIET_TICKS % of a core;
    None when that does not come within `limit` seconds."""
    step = 0.25
    window = int(1 / step)
    samples = [(time.monotonic_ns(), tree_ticks(pid))]
    deadline = time.monotonic() + limit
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
    """One start of `binary`, with its figures; "outcome" says whether its
    content reached the screen ("ok") or not ("timeout", "exited"), and a run
    that did not has only the moments seen before."""
    probe_bin, pages_bin = tools
    scale = deadline_scale()
    limit = CONTENT_DEADLINE * scale
    home = tempfile.mkdtemp(prefix="pelmo-bench-")
    if data_template:
        shutil.copytree(data_template, os.path.join(home, "data"))
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                      NO_AT_BRIDGE="1")
    # The probe watches a little longer than this run waits, so the deadline here decides.
    probe = subprocess.Popen([probe_bin, str(int(limit * 1000) + 5000), *criterion], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    proc = None
    try:
        lines = line_queue(probe.stdout)
        if next_line(lines, time.monotonic() + SETUP_DEADLINE * scale) != "ready\n":
            raise RuntimeError("content_probe did not start")
        start = time.monotonic_ns()
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen, outcome = watch_start(lines, proc, start, limit)
        if outcome is None:
            raise RuntimeError(f"content_probe failed (exit {probe.wait()})")
        result = {"outcome": outcome, "scale": scale, "mapped": seen.get("mapped"), "content": seen.get("content"),
                  "quiet": None, "pss": None, "uss": None, "anon": None, "distinct": None, "processes": None}
        if outcome != "ok":
            return result
        quiet_at = wait_quiet(proc.pid, QUIET_LIMIT * scale)
        settled = start + seen["content"] * 1e6 + IDLE_SECONDS * 1e9
        time.sleep(max(0.0, (settled - time.monotonic_ns()) / 1e9))
        result["quiet"] = None if quiet_at is None else (quiet_at - start) / 1e6
        result.update(memory(pages_bin, proc.pid))
        return result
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
        driver.wait_for(lambda: driver.execute("return document.readyState === 'complete'"),
                        timeout=SETUP_DEADLINE * deadline_scale(), what="the page")
        driver.execute(f"localStorage.setItem('{WELCOME_KEY}', 'true')")
    finally:
        driver.quit()
    storage = os.path.join(home, "data", APP_ID, "localstorage")
    if not os.path.isdir(storage) or not os.listdir(storage):
        raise RuntimeError("the welcome preference was not stored")
    return home


def cell(run, key, digits):
    value = run[key]
    if value is not None:
        return f"{value:.{digits}f}"
    return run["outcome"] if run["outcome"] != "ok" else "never" if key == "quiet" else "n/a"


def report(name, runs):
    missed = [r for r in runs if r["outcome"] != "ok"]
    if missed:
        print(f"{name:17s} {len(missed)} of {len(runs)} runs without their content: "
              f"{sum(r['outcome'] == 'timeout' for r in missed)} timed out, "
              f"{sum(r['outcome'] == 'exited' for r in missed)} exited first")

    def line(label, key, digits, missing="needs root"):
        values = [r[key] for r in runs if r[key] is not None]
        if not values and not missed:
            print(f"{name:17s} {label:24s} n/a ({missing})")
            return
        median = "    n/a" if not values else f"{statistics.median(values):7.{digits}f}"
        of = f" (of {len(values)})" if 0 < len(values) < len(runs) else ""
        print(f"{name:17s} {label:24s} median {median}{of}  runs " + " ".join(cell(r, key, digits) for r in runs))

    line("window mapped ms", "mapped", 0)
    line("content on screen ms", "content", 0)
    line("CPU quiet ms", "quiet", 0)
    line("PSS MiB", "pss", 1)
    line("USS MiB", "uss", 1)
    line("tree distinct MiB", "distinct", 1)
    line("anonymous MiB", "anon", 1)
    measured = [r for r in runs if r["processes"]]
    if measured:
        print(f"{name:17s} USS by process (MiB, last run): {measured[-1]['processes']}")


def ratios_line(ours, base):
    """Each round's app and bare runs ran one after the other: ratios are taken
    per round, then their median, so that a change in the machine's load
    between rounds cancels out. Rounds in which either run lacks the figure
    are left out and counted."""
    parts = []
    for label, key in (("content on screen", "content"), ("window mapped", "mapped"), ("PSS", "pss"),
                       ("USS", "uss"), ("tree distinct", "distinct"), ("anonymous", "anon")):
        pairs = [(a[key], b[key]) for a, b in zip(ours, base) if a[key] is not None and b[key]]
        if pairs:
            of = f" (of {len(pairs)} rounds)" if len(pairs) < len(ours) else ""
            parts.append(f"{label} {statistics.median(a / b for a, b in pairs):.2f}{of}")
    return "ratio app (no dialog) / bare, median of the rounds: " + (", ".join(parts) or "none measured")


def main():
    app, bare, probe, pages = sys.argv[1:5]
    tools = (probe, pages)
    display = Display()
    template = None
    cases = {"app, dialog shown": [], "app, no dialog": [], "bare WebKitGTK": []}
    try:
        plan = [("app, dialog shown", app, DIALOG_DIMMING, None)]
        try:
            template = returning_user_data(app, display)
            plan.append(("app, no dialog", app, NAV_BORDER, os.path.join(template, "data")))
        except (RuntimeError, AssertionError, OSError, WebDriverError) as e:
            # Without the stored preference only that case is lost.
            print(f"app, no dialog: not measured, its data folder could not be made ({e})")
            del cases["app, no dialog"]
        plan.append(("bare WebKitGTK", bare, NAV_BORDER, None))
        for round_number in range(RUNS + 1):
            for name, binary, criterion, seed in plan:
                result = one_run(binary, tools, display, criterion, seed)
                if round_number > 0:  # the first round only warms the system's caches
                    cases[name].append(result)
    finally:
        display.close()
        if template:
            shutil.rmtree(template, ignore_errors=True)
    scales = [r["scale"] for runs in cases.values() for r in runs] or [deadline_scale()]
    print(f"{RUNS} runs each after one warm-up round; CPU quiet: the start of the first second in which the tree "
          f"used <= {QUIET_TICKS} % of a core; memory once quiet and at least {IDLE_SECONDS:g} s after the content")
    print("content on screen: the app's navigation bar (or, dialog shown, the dialog's dimming); "
          "the bare page's same bar")
    print(f"deadlines: content {CONTENT_DEADLINE:g} s, CPU quiet {QUIET_LIMIT:g} s, times a scale of "
          f"{min(scales):.2f}-{max(scales):.2f} (1 + load average per core at each run's start)")
    for name, runs in cases.items():
        report(name, runs)
    if "app, no dialog" in cases:
        print(ratios_line(cases["app, no dialog"], cases["bare WebKitGTK"]))
    stripped = tempfile.mktemp(prefix="pelmotravine-stripped-")
    subprocess.run(["strip", "-o", stripped, app], check=True)
    size = os.path.getsize(stripped)
    os.unlink(stripped)
    print(f"stripped executable: {size / (1024 * 1024):.2f} MiB ({size} bytes), page included")
    print("targets: first paint <= 700 ms, idle PSS < 220 MB, stripped executable < 5 MB")


if __name__ == "__main__":
    main()
