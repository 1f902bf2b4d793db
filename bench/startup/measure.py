"""Cold start to first paint and idle PSS of the app and of a bare WebKitGTK
window, side by side under one Xvfb; five runs each, medians printed."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from webdriver import Display  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "3"))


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


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_run(binary, display):
    home = tempfile.mkdtemp(prefix="pelmo-bench-")
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                      XDG_CACHE_HOME=os.path.join(home, "cache"), NO_AT_BRIDGE="1")
    start = time.monotonic_ns()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        if not line.startswith("painted "):
            raise RuntimeError(f"{binary} reported no paint (exit {proc.poll()})")
        first_paint_ms = (int(line.split()[1]) - start) / 1e6
        time.sleep(IDLE_SECONDS)
        procs = descendants(proc.pid)
        pss = {p: pss_kib(p) for p in procs}
        return first_paint_ms, sum(pss.values()) / 1024, sorted(comm(p) for p in procs if pss[p])
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    app, bare, shipped = sys.argv[1], sys.argv[2], sys.argv[3]
    display = Display()
    results = {"app": [], "bare": []}
    try:
        # Warm the system's caches once so that every measured run starts alike.
        one_run(app, display)
        one_run(bare, display)
        for _ in range(RUNS):
            results["app"].append(one_run(app, display))
            results["bare"].append(one_run(bare, display))
    finally:
        display.close()
    for name, runs in results.items():
        paints = [r[0] for r in runs]
        pss = [r[1] for r in runs]
        print(f"{name:5s} first paint ms: median {statistics.median(paints):7.1f}  runs "
              + " ".join(f"{p:.0f}" for p in paints))
        print(f"{name:5s} idle PSS MiB:   median {statistics.median(pss):7.1f}"
              f" ({statistics.median(pss) * 1.048576:.1f} MB)  runs "
              + " ".join(f"{p:.1f}" for p in pss) + f"  processes {','.join(runs[-1][2])}")
    app_paint = statistics.median(r[0] for r in results["app"])
    bare_paint = statistics.median(r[0] for r in results["bare"])
    app_pss = statistics.median(r[1] for r in results["app"])
    bare_pss = statistics.median(r[1] for r in results["bare"])
    print(f"ratio app/bare: first paint {app_paint / bare_paint:.2f}, idle PSS {app_pss / bare_pss:.2f}")
    stripped = tempfile.mktemp(prefix="pelmotravine-stripped-")
    subprocess.run(["strip", "-o", stripped, shipped], check=True)
    size = os.path.getsize(stripped)
    os.unlink(stripped)
    print(f"stripped executable: {size / (1024 * 1024):.2f} MiB ({size} bytes), page included")
    print(f"targets: first paint <= 700 ms, idle PSS < 220 MB, stripped executable < 5 MB")


if __name__ == "__main__":
    main()
