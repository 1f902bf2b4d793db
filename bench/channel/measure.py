"""Runs channel_bench in its three kinds, in turns, under one Xvfb, and prints
the median of each figure over the runs: the app's channel, beside the bare
evaluate-script call [id, value] (the baseline: target within 1.2 of it) and
the bare call (id, value).

Usage: measure.py CHANNEL_BENCH   Environment: ROUNDS (default 5), RUN_TIMEOUT
seconds for one run (default 300)."""

import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from webdriver import Display  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "7"))
RUN_TIMEOUT = float(os.environ.get("RUN_TIMEOUT", "300"))
TARGET = 1.2


def one_run(binary, mode, env):
    out = subprocess.run([binary, mode], env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    for line in out.stdout.splitlines():
        if line.startswith("{"):
            report = json.loads(line)
            if "failed" in report["figures"]:
                raise SystemExit(f"{mode}: the page failed: {report['figures']['failed']}")
            return report["figures"]
    raise SystemExit(f"{mode}: no figures (exit {out.returncode}): {out.stderr[-2000:]}")


def main():
    binary = sys.argv[1]
    display = Display()
    try:
        env = display.env(NO_AT_BRIDGE="1")
        modes = ["app", "bare", "bare-two-arguments"]
        runs = {mode: [] for mode in modes}
        for n in range(ROUNDS):
            # Each turn starts with another kind, so that none always meets
            # the machine in the same state.
            for mode in modes[n % 3:] + modes[:n % 3]:
                runs[mode].append(one_run(binary, mode, env))
    finally:
        display.close()
    def ratio(a, b):
        return a / b if b > 0 else float("inf")

    print(f"{ROUNDS} runs of each, medians of the page's own medians (ms); ratios: the channel's time / the bare call's")
    print(f"{'':44} {'channel':>9} {'bare [id, value]':>17} {'ratio':>6} {'bare (id, value)':>17} {'ratio':>6}")
    worst = 0.0
    for name in runs["app"][0]:
        app, bare, two = (statistics.median(r[name] for r in runs[m]) for m in modes)
        worst = max(worst, ratio(app, bare))
        print(f"{name:44} {app:9.3f} {bare:17.3f} {ratio(app, bare):6.2f} {two:17.3f} {ratio(app, two):6.2f}")
    print(f"worst ratio to the bare call [id, value]: {worst:.2f} (target {TARGET})")


if __name__ == "__main__":
    main()
