"""The start-up benchmark on a slow machine: a run that misses its deadline, or
whose program ends before its content, is reported among the figures instead of
ending the benchmark. Run with
    python3 -m unittest discover -s bench/startup
after bench/startup/run.sh has built content_probe (CONTENT_PROBE names
another build of it); the cases that start programs need Xvfb."""

import contextlib
import io
import os
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import measure  # noqa: E402

PROBE = os.environ.get("CONTENT_PROBE",
                       os.path.join(HERE, "..", "..", "build-bench", "bench", "startup", "content_probe"))


def run(outcome="ok", mapped=500.0, content=1000.0, pss=200.0):
    figures = {"mapped": mapped, "content": content, "quiet": content, "pss": pss, "uss": 100.0,
               "anon": 50.0, "distinct": None, "processes": "app 1"}
    if outcome != "ok":
        figures.update(content=None, quiet=None, pss=None, uss=None, anon=None, processes=None)
    return {"outcome": outcome, "scale": 1.0, **figures}


def printed(function, *args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = function(*args)
    return out.getvalue() if result is None else result


class Figures(unittest.TestCase):
    def test_runs_without_their_content_are_shown_and_left_out_of_the_medians(self):
        runs = [run(content=1000), run("timeout", mapped=900), run(content=1400), run("exited", mapped=None)]
        text = printed(measure.report, "app", runs)
        self.assertIn("2 of 4 runs without their content: 1 timed out, 1 exited first", text)
        self.assertIn("content on screen ms     median    1200 (of 2)  runs 1000 timeout 1400 exited", text)
        self.assertIn("window mapped ms         median     500 (of 3)  runs 500 900 500 exited", text)
        self.assertIn("PSS MiB                  median   200.0 (of 2)  runs 200.0 timeout 200.0 exited", text)
        self.assertIn("tree distinct MiB        median     n/a  runs n/a timeout n/a exited", text)

    def test_every_run_timed_out(self):
        text = printed(measure.report, "app", [run("timeout", mapped=None)] * 2)
        self.assertIn("content on screen ms     median     n/a  runs timeout timeout", text)

    def test_ratios_take_only_the_rounds_in_which_both_have_the_figure(self):
        ours = [run(content=1000, pss=220), run("timeout"), run(content=3000, pss=240)]
        base = [run(content=500, pss=200), run(content=600, pss=200), run(content=1000, pss=200)]
        line = measure.ratios_line(ours, base)
        self.assertIn("content on screen 2.50 (of 2 rounds)", line)
        self.assertIn("PSS 1.15 (of 2 rounds)", line)
        self.assertIn("window mapped 1.00,", line)


@unittest.skipUnless(os.access(PROBE, os.X_OK), f"needs the built content_probe ({PROBE})")
class SlowStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.display = measure.Display()
        except RuntimeError as e:
            raise unittest.SkipTest(str(e))

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        saved = measure.CONTENT_DEADLINE, os.environ.get("DEADLINE_SCALE")
        measure.CONTENT_DEADLINE = 2
        os.environ["DEADLINE_SCALE"] = "1"

        def restore():
            measure.CONTENT_DEADLINE = saved[0]
            if saved[1] is None:
                os.environ.pop("DEADLINE_SCALE", None)
            else:
                os.environ["DEADLINE_SCALE"] = saved[1]
        self.addCleanup(restore)
        self.addCleanup(self.folder.cleanup)

    def program(self, body):
        path = os.path.join(self.folder.name, "program")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_a_program_that_never_shows_its_content_is_a_timed_out_run(self):
        result = measure.one_run(self.program("exec sleep 600"), (PROBE, "/bin/false"), self.display,
                                 measure.NAV_BORDER)
        self.assertEqual(result["outcome"], "timeout")
        self.assertIsNone(result["content"])

    def test_a_program_that_ends_before_its_content_is_an_exited_run(self):
        result = measure.one_run(self.program("exit 3"), (PROBE, "/bin/false"), self.display, measure.NAV_BORDER)
        self.assertEqual(result["outcome"], "exited")


if __name__ == "__main__":
    unittest.main()
