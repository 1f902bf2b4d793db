"""A long queue through Convert All in the real app under Xvfb: ITEMS tiny PNGs
(made here with FFmpeg's lavfi source) go into Image to WebP through the GTK
file chooser, driven with xdotool as a user would (the folder typed after
Ctrl+L, then Ctrl+A in the file list), and are converted with one press of
Convert All. WebKitWebDriver starts the app and presses the page's buttons.

Printed for each run: wall time, and the CPU seconds (utime + stime from
/proc/PID/stat) of the app's UI process, its WebKit web and network processes,
and FFmpeg (the children the UI process waited for: its cutime + cstime), for
adding the files, for five idle seconds with the queue full, and for
converting them. While the queue runs, its progress is watched on disk (the
output files) and the page is asked only every 2 s, so that the watching costs
the web process next to nothing. WebKitWebDriver's own CPU is not counted.

Given several apps as LABEL=APP, each round runs each app once, in the order
given, so that a change in the machine's load falls on all of them alike; a
table of the conversion's medians follows, with the first app's figures over
the second's. Each run starts the app with a home of its own.

Environment: ITEMS (default 500), ROUNDS (default 2), QUEUE_TIMEOUT seconds for
each conversion (default 600). Exits 1 when a queue does not finish in time,
after the figures of the runs that did."""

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

ITEMS = int(os.environ.get("ITEMS", "500"))
QUEUE_TIMEOUT = float(os.environ.get("QUEUE_TIMEOUT", "600"))
ROUNDS = int(os.environ.get("ROUNDS", "2"))
IDLE_SECONDS = 5
TICKS = os.sysconf("SC_CLK_TCK")
FOOTER = "return document.querySelector('.footer') ? document.querySelector('.footer').textContent : ''"


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if int(stat_fields(entry)[1]) == pid:
                    out.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return out


def comm(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


class Processes:
    """The app's UI process (started by WebKitWebDriver) and its WebKit processes."""

    def __init__(self, driver_pid):
        apps = [p for p in children_of(driver_pid) if comm(p) == "pelmotravine"]
        if len(apps) != 1:
            raise RuntimeError(f"expected one app process under WebKitWebDriver, found {apps}")
        self.ui = apps[0]
        kids = {comm(p): p for p in children_of(self.ui)}
        self.web = kids.get("WebKitWebProces")
        self.network = kids.get("WebKitNetworkPr")
        if self.web is None:
            raise RuntimeError(f"no WebKit web process under the app ({kids})")

    def cpu(self):
        """CPU seconds: own time of each process, and the UI process's waited-for children."""
        def own(pid):
            if pid is None:
                return 0.0
            f = stat_fields(pid)
            return (int(f[11]) + int(f[12])) / TICKS

        f = stat_fields(self.ui)
        return {"ui": own(self.ui), "web": own(self.web), "network": own(self.network),
                "ffmpeg": (int(f[13]) + int(f[14])) / TICKS}


def xdotool(display, *args, timeout=30):
    return subprocess.run(["xdotool", *args], env=display.env(), capture_output=True, text=True,
                          timeout=timeout, check=True).stdout


def chooser(display, title):
    out = xdotool(display, "search", "--sync", "--onlyvisible", "--name", f"^{title}$")
    window = out.split()[-1]
    xdotool(display, "windowfocus", "--sync", window)
    # GTK maps the dialog before it takes keys.
    time.sleep(0.5)
    return window


def type_location(display, window, path):
    """Ctrl+L, the path, and Delete to drop what the entry's completion appended."""
    xdotool(display, "key", "--window", window, "ctrl+l")
    time.sleep(0.3)
    xdotool(display, "type", "--delay", "10", "--window", window, path)
    time.sleep(0.5)
    xdotool(display, "key", "--window", window, "Delete")
    time.sleep(0.2)


def wait_gone(display, window, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=display.env(),
                                 capture_output=True, text=True).stdout.split()
        if window not in visible:
            return
        time.sleep(0.1)
    raise RuntimeError(f"the chooser {window} is still open")


def choose_folder(display, driver, folder):
    driver.click(driver.find_by_text("button", "Browse"))
    window = chooser(display, "Select Folder")
    type_location(display, window, folder)
    xdotool(display, "key", "--window", window, "Return")
    wait_gone(display, window)
    driver.wait_for(lambda: driver.execute("return document.querySelector('.path-input').value") == folder,
                    what="the output folder")


def add_all_files(display, driver, folder, settle):
    """Opens the folder in the file chooser and opens every file in it; False
    when the queue did not get them all."""
    driver.click(driver.find_by_text("button", "Add Images"))
    window = chooser(display, "Open File")
    type_location(display, window, folder + "/")
    # Return on a folder opens it and gives the file list the focus.
    xdotool(display, "key", "--window", window, "Return")
    # The chooser lists a folder in batches; select once all are in.
    time.sleep(settle)
    xdotool(display, "key", "--window", window, "ctrl+a")
    time.sleep(0.3)
    xdotool(display, "key", "--window", window, "Return")
    wait_gone(display, window)
    want = f"Total: {ITEMS} | Pending: {ITEMS} "
    try:
        driver.wait_for(lambda: want in driver.execute(FOOTER), timeout=60, what=f"{ITEMS} queued items")
        return True
    except AssertionError as e:
        print(f"  (the file chooser's selection missed files, trying again: {e})", file=sys.stderr)
        return False


def leave_view(driver):
    """Another view and back makes the converter's queue afresh."""
    driver.click(driver.find_by_text("button", "Video"))
    driver.click(driver.find_by_text("button", "Video to HLS"))
    driver.wait_for(lambda: "HLS" in driver.text(driver.find("h1")), what="the HLS view")


def open_image_to_webp(driver):
    if driver.find_all(".modal-get-started-btn"):
        driver.click(driver.find(".modal-get-started-btn"))
        driver.wait_for(lambda: not driver.find_all(".modal-get-started-btn"), what="the welcome dialog to close")
    driver.click(driver.find_by_text("button", "Image"))
    driver.click(driver.find_by_text("button", "Image to WebP"))
    driver.wait_for(lambda: driver.find_all(".footer"), what="the Image to WebP view")


def make_inputs(folder):
    os.makedirs(folder)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                    "-frames:v", str(ITEMS), os.path.join(folder, "img_%04d.png")], check=True, timeout=120)
    if len(os.listdir(folder)) != ITEMS:
        raise RuntimeError(f"FFmpeg made {len(os.listdir(folder))} inputs, not {ITEMS}")


def count_outputs(folder):
    return sum(1 for name in os.listdir(folder) if name.endswith(".webp"))


def print_phase(name, wall, before, after, items=0):
    """The phase's figures; per item too when `items` were converted."""
    used = {k: after[k] - before[k] for k in after}
    app = used["ui"] + used["web"] + used["network"]
    print(f"{name}: wall {wall:.1f} s")
    print(f"  CPU s: UI process {used['ui']:.2f}, web process {used['web']:.2f}, "
          f"network process {used['network']:.2f}, app total {app:.2f}; FFmpeg {used['ffmpeg']:.2f}", flush=True)
    if items:
        ff = used["ffmpeg"]
        ratio = f"{app / ff:.2f}" if ff > 0 else "n/a"
        print(f"  per item ms: app {app / items * 1000:.1f} (UI {used['ui'] / items * 1000:.1f}, "
              f"web {used['web'] / items * 1000:.1f}), FFmpeg {ff / items * 1000:.1f}, "
              f"wall {wall / items * 1000:.1f}; app/FFmpeg CPU {ratio}", flush=True)


def convert_once(app, inputs, home):
    """One start of the app: the files added, the idle queue, and the queue
    converted. Returns the conversion's wall time and CPU seconds by process,
    or None when the queue did not finish in time."""
    outputs = os.path.join(home, "out")
    os.makedirs(outputs)
    display = Display()
    driver = None
    try:
        env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                          XDG_CACHE_HOME=os.path.join(home, "cache"),
                          XDG_CONFIG_HOME=os.path.join(home, "config"), GTK_USE_PORTAL="0", NO_AT_BRIDGE="1")
        driver = Driver(app, env, os.path.join(home, "webdriver.log"))
        driver.wait_for(lambda: driver.execute(
            "return document.readyState === 'complete' && !!document.querySelector('.nav-brand-name')"),
            what="the page")
        procs = Processes(driver.proc.pid)
        for attempt in range(1, 4):
            open_image_to_webp(driver)
            choose_folder(display, driver, outputs)
            before, start = procs.cpu(), time.monotonic()
            if add_all_files(display, driver, inputs, 1.5 * attempt):
                break
            if attempt == 3:
                raise RuntimeError(f"the file chooser did not give the queue {ITEMS} files")
            leave_view(driver)
        print(f"{ITEMS} PNG files of 64x48 through Image to WebP (quality 80), one press of Convert All", flush=True)
        print_phase(f"adding {ITEMS} files (file chooser included)", time.monotonic() - start, before,
                    procs.cpu())

        # The cost of a long queue that nothing changes, as a base line for the run.
        before, start = procs.cpu(), time.monotonic()
        time.sleep(IDLE_SECONDS)
        print_phase(f"idle with {ITEMS} queued (the {IDLE_SECONDS} s after adding)", time.monotonic() - start, before,
                    procs.cpu())

        before, start = procs.cpu(), time.monotonic()
        driver.click(driver.find_by_text("button", "Convert All"))
        deadline = start + QUEUE_TIMEOUT
        # Files on disk every 0.2 s; the page only every 2 s, for the queue's end
        # (errors leave no file).
        footer, next_look, next_note = "", start + 2, start + 15
        while time.monotonic() < deadline:
            now = time.monotonic()
            if count_outputs(outputs) >= ITEMS or now >= next_look:
                footer = driver.execute(FOOTER)
                if "Pending: 0 | Converting: 0" in footer:
                    break
                next_look = now + 2
            if now >= next_note:
                print(f"  ... {count_outputs(outputs)} of {ITEMS} converted after {now - start:.0f} s",
                      file=sys.stderr)
                next_note = now + 15
            time.sleep(0.2)
        wall, after = time.monotonic() - start, procs.cpu()
        done = count_outputs(outputs)
        if not footer.endswith(f"Completed: {ITEMS}"):
            print_phase(f"converting: NOT FINISHED after {wall:.0f} s (limit {QUEUE_TIMEOUT:g} s), "
                        f"{done} of {ITEMS} outputs; {footer}", wall, before, after, done)
            return None
        print_phase(f"converting {ITEMS} files", wall, before, after, ITEMS)
        return dict({k: after[k] - before[k] for k in after}, wall=wall)
    finally:
        if driver is not None:
            driver.quit()
        display.close()


def print_table(variants, figures):
    """Medians of each variant's finished runs, and the first variant's
    figures over the second's."""
    columns = [("wall", "wall s"), ("ui", "UI process CPU s"), ("web", "web process CPU s"),
               ("ffmpeg", "FFmpeg CPU s")]
    width = max(len(" / ".join(label for label, _ in variants[:2])), *(len(label) for label, _ in variants)) + 2
    print(f"\nconverting {ITEMS} files: medians of the runs, the variants in turns")
    print(f"{'':<{width}}" + "".join(f"{title:>20}" for _, title in columns) + f"{'runs':>6}")
    medians = {}
    for label, _ in variants:
        runs = figures[label]
        if not runs:
            print(f"{label:<{width}}" + "".join(f"{'-':>20}" for _ in columns) + f"{0:>6}")
            continue
        medians[label] = {key: statistics.median(run[key] for run in runs) for key, _ in columns}
        print(f"{label:<{width}}" + "".join(f"{medians[label][key]:>20.2f}" for key, _ in columns)
              + f"{len(runs):>6}")
    if len(variants) >= 2 and all(label in medians for label, _ in variants[:2]):
        (a, _), (b, _) = variants[:2]
        ratios = [f"{medians[a][key] / medians[b][key]:.2f}" if medians[b][key] > 0 else "n/a"
                  for key, _ in columns]
        print(f"{a + ' / ' + b:<{width}}" + "".join(f"{r:>20}" for r in ratios), flush=True)


def main():
    # Arguments: the app, or label=app for each variant to measure in turns.
    variants = [tuple(arg.split("=", 1)) if "=" in arg else ("app", arg) for arg in sys.argv[1:]]
    variants = [(label, os.path.abspath(app)) for label, app in variants]
    if not variants:
        sys.exit(f"usage: {sys.argv[0]} APP | LABEL=APP...")
    top = tempfile.mkdtemp(prefix="pelmo-bench-queue-")
    figures = {label: [] for label, _ in variants}
    try:
        inputs = os.path.join(top, "in")
        make_inputs(inputs)
        runs = [variant for _ in range(ROUNDS) for variant in variants]
        for i, (label, app) in enumerate(runs, 1):
            print(f"\n[run {i} of {len(runs)}] {label}: {app}", flush=True)
            result = convert_once(app, inputs, os.path.join(top, f"home-{i}"))
            if result is not None:
                figures[label].append(result)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print_table(variants, figures)
    return 0 if all(len(runs) == ROUNDS for runs in figures.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
