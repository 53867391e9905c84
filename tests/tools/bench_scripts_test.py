#!/usr/bin/env python3
"""scripts/run and the scripts/bench* commands answer --help and a wrong option before they install
or build: each runs in a copy of scripts/ without a build folder, whose install and build only leave a mark.

    bench_scripts_test.py"""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = sorted([p.name for p in (ROOT / "scripts").glob("bench*")] + ["run"])

# A good option of each script, as its program takes it.
GOOD = {
    "bench": ["--benchmark_filter=Copy"],
    "bench-accuracy": ["--darts", "3", "--noise"],
    "bench-calibration": ["--benchmark_repetitions=5"],
    "bench-delivery": ["--events", "5", "--no-bell"],
    "bench-journal": ["--events", "5"],
    "bench-load": ["--rounds", "2"],
    "bench-local-api": ["--clients", "2"],
    "bench-preview": ["--seconds", "3", "--keep"],
    "bench-road": ["--rounds", "1", "--size", "640x360"],
    "bench-rtc": ["--seconds", "3"],
    "bench-runtime": ["--watch", "2"],
    "bench-station": ["--long", "--empty-only"],
    "bench-ui-poll": ["--rounds", "2"],
    "run": ["--seed", "3", "--one-round", "--stall-dart", "2"],
}


class BenchScripts(unittest.TestCase):
    def setUp(self):
        self.tree = Path(tempfile.mkdtemp(prefix="orv-bench-options-"))
        self.addCleanup(shutil.rmtree, self.tree, True)
        shutil.copytree(ROOT / "scripts", self.tree / "scripts",
                        ignore=shutil.ignore_patterns("install-deps", "build"))
        for name in ("install-deps", "build"):
            mark = self.tree / "scripts" / name
            mark.write_text(f"#!/bin/sh\necho {name} >> '{self.tree}/marks'\nexit 1\n")
            mark.chmod(0o755)

    def run_script(self, name, *args):
        marks = self.tree / "marks"
        marks.unlink(missing_ok=True)
        done = subprocess.run(["bash", str(self.tree / "scripts" / name), *args], capture_output=True, text=True,
                              timeout=60, cwd=self.tree, env={"PATH": "/usr/bin:/bin"})
        made = marks.read_text().split() if marks.exists() else []
        return done.returncode, done.stdout, done.stderr, made

    def test_every_script_is_known_here(self):
        self.assertEqual(sorted(GOOD), SCRIPTS)

    def test_help_and_wrong_options_answer_before_anything_is_installed_or_built(self):
        for name in SCRIPTS:
            with self.subTest(name, asked="--help"):
                status, out, err, made = self.run_script(name, "--help")
                self.assertEqual((status, made), (0, []), err)
                # The script's opening comment, without its comment signs.
                first = (ROOT / "scripts" / name).read_text().splitlines()[1].lstrip("# ")
                self.assertEqual(out.splitlines()[0], first)
                self.assertNotIn("set -euo", out)
            with self.subTest(name, asked="-h after a good option"):
                status, out, err, made = self.run_script(name, *GOOD[name], "-h")
                self.assertEqual((status, made), (0, []), err)
            for wrong in (["--no-such-option"], [*GOOD[name], "--colour"], ["stray"]):
                with self.subTest(name, asked=wrong):
                    status, out, err, made = self.run_script(name, *wrong)
                    self.assertEqual((status, made), (2, []), out + err)
                    self.assertIn(f"scripts/{name}: unknown option", err)
            with self.subTest(name, asked="good options"):
                # Good options go on to the packages (the mark fails here, and nothing else runs).
                status, out, err, made = self.run_script(name, *GOOD[name])
                self.assertEqual((status, made), (1, ["install-deps"]), out + err)

    def test_an_option_without_its_value(self):
        for name, option in (("bench-station", "--minutes"), ("bench-road", "--seed"), ("bench-accuracy", "--png"),
                             ("run", "--pictures")):
            with self.subTest(name):
                status, out, err, made = self.run_script(name, option)
                self.assertEqual((status, made), (2, []), out + err)
                self.assertIn(f"scripts/{name}: {option} needs a value", err)


if __name__ == "__main__":
    unittest.main()
