#!/usr/bin/env python3
"""Every script of scripts/ answers --help, a wrong option and a wrong argument before it installs,
builds or runs anything: each runs in a copy of the checkout's scripts without a build folder, where
scripts/install-deps and scripts/build only leave a mark, and so do cmake, ctest and apt-get (for
scripts/build and scripts/install-deps themselves, run from an unchanged copy).

    scripts_options_test.py"""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = sorted(p.name for p in (ROOT / "scripts").iterdir() if p.is_file())

# Good options of each script, as it or its program takes them.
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
    "build": ["asan", "--target", "app_tests", "engine_tests", "-j", "2"],
    "cloud-double": ["--game", "--port", "0", "--account", "a:b:7", "--keep-ca"],
    "collect-texts": ["--all", "scripts"],
    "fault-runs": ["--case", "kill-cloud", "--repeat", "2", "--keep"],
    "fuzz-service": ["1000", "7"],
    "install-deps": [],
    "run": ["--seed", "3", "--one-round", "--stall-dart", "2"],
    "soak-journal": ["100", "1", "scripts"],
    "test": [],
    "test-realtime": [],
}

# The first thing each script starts once its options are good (and which then fails here).
FIRST = {"build": "cmake", "install-deps": "apt-get"}

# Values the scripts themselves check, each refused before anything starts.
WRONG_VALUES = {
    "build": [["debug"], ["tsan", "stray"]],
    "collect-texts": [["no-such-folder"]],
    "fault-runs": [["--case", "no-such-case"], ["--repeat", "0"], ["--seed", "x"]],
    "fuzz-service": [["many"], ["0"], ["10", "a7"]],
    "soak-journal": [["lots"], ["0"], ["100", "0"], ["100", "1", "no-such-folder"]],
}

# An option that needs a value, given without one.
WITHOUT_VALUE = {"bench-station": "--minutes", "bench-road": "--seed", "bench-accuracy": "--png", "run": "--pictures",
                 "cloud-double": "--port", "fault-runs": "--case"}

MARK = "#!/bin/sh\necho {name} >> '{marks}'\nexit 1\n"


class ScriptOptions(unittest.TestCase):
    def setUp(self):
        self.tree = Path(tempfile.mkdtemp(prefix="orv-script-options-"))
        self.addCleanup(shutil.rmtree, self.tree, True)
        self.marks = self.tree / "marks"
        # A checkout whose install and build only leave a mark, with the fault runs' driver that
        # scripts/fault-runs starts; and an unchanged one for scripts/build and scripts/install-deps.
        self.marked = self.tree / "marked"
        shutil.copytree(ROOT / "scripts", self.marked / "scripts")
        shutil.copytree(ROOT / "tools/fault_runs", self.marked / "tools/fault_runs",
                        ignore=shutil.ignore_patterns("__pycache__"))
        for name in ("install-deps", "build"):
            self.write_tool(self.marked / "scripts" / name, MARK.format(name=name, marks=self.marks))
        self.real = self.tree / "real"
        shutil.copytree(ROOT / "scripts", self.real / "scripts")
        # The commands an install or a build starts; dpkg-query finds no package installed.
        self.bin = self.tree / "bin"
        for name in ("cmake", "ctest", "ninja", "apt-get"):
            self.write_tool(self.bin / name, MARK.format(name=name, marks=self.marks))
        self.write_tool(self.bin / "dpkg-query", "#!/bin/sh\nexit 1\n")
        self.write_tool(self.bin / "sudo", '#!/bin/sh\nexec "$@"\n')

    @staticmethod
    def write_tool(path, text):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(0o755)

    def run_script(self, name, *args, env=None):
        self.marks.unlink(missing_ok=True)
        checkout = self.real if name in FIRST else self.marked
        done = subprocess.run(["bash", str(checkout / "scripts" / name), *args], capture_output=True, text=True,
                              timeout=60, cwd=checkout, env={"PATH": f"{self.bin}:/usr/bin:/bin", **(env or {})})
        made = self.marks.read_text().split() if self.marks.exists() else []
        return done.returncode, done.stdout, done.stderr, made

    def test_every_script_is_known_here(self):
        self.assertEqual(sorted(GOOD), SCRIPTS)

    def test_help_and_wrong_options_answer_before_anything_starts(self):
        for name in SCRIPTS:
            with self.subTest(name, asked="--help"):
                status, out, err, made = self.run_script(name, "--help")
                self.assertEqual((status, made), (0, []), err)
                # The script's opening comment, without its comment signs.
                first = (ROOT / "scripts" / name).read_text().splitlines()[1].lstrip("# ")
                self.assertEqual(out.splitlines()[0], first)
                self.assertNotIn("set -euo", out)
            with self.subTest(name, asked="-h after good options"):
                status, out, err, made = self.run_script(name, *GOOD[name], "-h")
                self.assertEqual((status, made), (0, []), err)
                self.assertEqual(out.splitlines()[0], first)
            for wrong, told in ((["--no-such-option"], "unknown option --no-such-option"),
                                ([*GOOD[name], "--colour"], "unknown option --colour"),
                                ([*GOOD[name], "stray"], 'unexpected argument "stray"')):
                with self.subTest(name, asked=wrong):
                    status, out, err, made = self.run_script(name, *wrong)
                    self.assertEqual((status, made), (2, []), out + err)
                    self.assertEqual(err, f"scripts/{name}: {told} (see scripts/{name} --help)\n")
            with self.subTest(name, asked="good options"):
                # Good options go on to the packages or the build (the mark fails, and nothing
                # else runs).
                status, out, err, made = self.run_script(name, *GOOD[name])
                self.assertEqual((status, made), (1, [FIRST.get(name, "install-deps")]), out + err)

    def test_wrong_values_answer_before_anything_starts(self):
        cases = [(name, values, {}) for name, table in WRONG_VALUES.items() for values in table]
        cases += [(name, [option], {}) for name, option in WITHOUT_VALUE.items()]
        cases += [("test", [], {"ORV_SANITIZERS": "tsan msan"})]
        for name, values, env in cases:
            with self.subTest(name, asked=values, env=env):
                status, out, err, made = self.run_script(name, *values, env=env)
                self.assertEqual((status, made), (2, []), out + err)
                self.assertTrue(err.strip(), "no word of what was wrong")
        for name, option in WITHOUT_VALUE.items():
            with self.subTest(name, without_value=option):
                self.assertIn(f"scripts/{name}: {option} needs a value", self.run_script(name, option)[2])

    def test_the_sanitizers_a_test_run_may_name(self):
        # Each of them, or none: the run goes on to the packages.
        for sanitizers in ("", "tsan", "asan", "tsan asan"):
            with self.subTest(sanitizers):
                status, out, err, made = self.run_script("test", env={"ORV_SANITIZERS": sanitizers})
                self.assertEqual((status, made), (1, ["install-deps"]), out + err)


if __name__ == "__main__":
    unittest.main()
