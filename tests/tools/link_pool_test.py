#!/usr/bin/env python3
"""The link pool (cmake/link_pool.cmake) as a configure sizes it: ORV_LINK_JOBS as a cache variable
or from the environment, a wrong value failing the configure with a sentence, and the automatic size
counting the cores the configure may run on; and scripts/build handing ORV_LINK_JOBS from its
environment to the tree's configure.

    CMAKE=/usr/bin/cmake link_pool_test.py"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CMAKE = os.environ.get("CMAKE", "cmake")


def cores_word(n):
    return f"{n} core" if n == 1 else f"{n} cores"


class LinkPool(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="orv-link-pool-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        (self.work / "src").mkdir()
        (self.work / "src/CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(link_pool_check NONE)\n"
            f"include({ROOT}/cmake/link_pool.cmake)\n")

    def configure(self, *args, env=None, prefix=()):
        tree = self.work / "tree"
        shutil.rmtree(tree, True)
        environment = {k: v for k, v in os.environ.items() if k != "ORV_LINK_JOBS"}
        environment.update(env or {})
        done = subprocess.run([*prefix, CMAKE, "-G", "Ninja", "-S", str(self.work / "src"), "-B", str(tree), *args],
                              capture_output=True, text=True, env=environment, timeout=120)
        depth = None
        rules = tree / "CMakeFiles/rules.ninja"
        if done.returncode == 0 and rules.exists():
            found = re.search(r"^pool orv_link\n  depth = (\d+)$", rules.read_text(), re.M)
            depth = int(found.group(1)) if found else None
        return done, depth

    def test_the_pool_by_hand(self):
        # The cache variable wins over the environment; the environment counts when it is empty.
        for args, env, depth in ((["-DORV_LINK_JOBS=3"], {}, 3),
                                 (["-DORV_LINK_JOBS=1"], {}, 1),
                                 ([], {"ORV_LINK_JOBS": "2"}, 2),
                                 (["-DORV_LINK_JOBS=3"], {"ORV_LINK_JOBS": "2"}, 3),
                                 (["-DORV_LINK_JOBS="], {"ORV_LINK_JOBS": "4"}, 4)):
            with self.subTest(args=args, env=env):
                done, made = self.configure(*args, env=env)
                self.assertEqual((done.returncode, made), (0, depth), done.stdout + done.stderr)
                self.assertIn(f"Link pool: {depth} at once (ORV_LINK_JOBS)", done.stdout)

    def test_a_wrong_value_fails_the_configure_with_a_sentence(self):
        for args, env, where in ((["-DORV_LINK_JOBS=0"], {}, '"0" as a cache variable'),
                                 (["-DORV_LINK_JOBS=abc"], {}, '"abc" as a cache variable'),
                                 (["-DORV_LINK_JOBS=-2"], {}, '"-2" as a cache variable'),
                                 (["-DORV_LINK_JOBS=2.5"], {}, '"2.5" as a cache variable'),
                                 ([], {"ORV_LINK_JOBS": "0"}, '"0" in the environment'),
                                 ([], {"ORV_LINK_JOBS": "abc"}, '"abc" in the environment')):
            with self.subTest(args=args, env=env):
                done, _ = self.configure(*args, env=env)
                self.assertNotEqual(done.returncode, 0, done.stdout)
                self.assertIn(f"ORV_LINK_JOBS is {where}", done.stderr)
                self.assertIn("a whole number of 1 or more", done.stderr)
                self.assertNotIn("Link pool:", done.stdout)

    def test_the_automatic_size_counts_the_cores_the_build_may_use(self):
        allowed = sorted(os.sched_getaffinity(0))
        for cores in sorted({len(allowed), min(2, len(allowed)), 1}, reverse=True):
            with self.subTest(cores=cores):
                listed = ",".join(str(c) for c in allowed[:cores])
                done, depth = self.configure(prefix=("taskset", "-c", listed))
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn(f"{cores_word(cores)} the build may use)", done.stdout)
                self.assertTrue(depth is not None and 1 <= depth <= cores, (depth, done.stdout))


class BuildScript(unittest.TestCase):
    """scripts/build with a cmake that only notes how it was called."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="orv-link-pool-build-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        shutil.copytree(ROOT / "scripts", self.work / "scripts")
        (self.work / "bin").mkdir()
        self.calls = self.work / "calls"
        fake = self.work / "bin/cmake"
        fake.write_text(f"#!/bin/sh\necho \"$*\" >> '{self.calls}'\n")
        fake.chmod(0o755)

    def build(self, cached=None, env=None):
        tree = self.work / "build/default"
        shutil.rmtree(tree, True)
        if cached is not None:
            tree.mkdir(parents=True)
            (tree / "build.ninja").write_text("")
            (tree / "CMakeCache.txt").write_text(f"ORV_BUILD_TESTS:BOOL=ON\nORV_LINK_JOBS:STRING={cached}\n")
        self.calls.unlink(missing_ok=True)
        done = subprocess.run(["bash", str(self.work / "scripts/build"), "default", "-j", "2"], capture_output=True,
                              text=True, cwd=self.work, timeout=60,
                              env={"PATH": f"{self.work / 'bin'}:/usr/bin:/bin", **(env or {})})
        self.assertEqual(done.returncode, 0, done.stderr)
        return self.calls.read_text().splitlines()

    def test_the_environment_reaches_the_configure(self):
        build = "--build --preset default -j 2"
        for cached, env, calls in ((None, {}, ["--preset default", build]),
                                   (None, {"ORV_LINK_JOBS": "2"}, ["--preset default -DORV_LINK_JOBS=2", build]),
                                   ("2", {}, [build]),
                                   ("2", {"ORV_LINK_JOBS": "2"}, [build]),
                                   # A tree configured with another value, or automatic, is configured again.
                                   ("2", {"ORV_LINK_JOBS": "3"}, ["--preset default -DORV_LINK_JOBS=3", build]),
                                   ("", {"ORV_LINK_JOBS": "abc"}, ["--preset default -DORV_LINK_JOBS=abc", build]),
                                   ("2", {"ORV_LINK_JOBS": ""}, ["--preset default -DORV_LINK_JOBS=", build])):
            with self.subTest(cached=cached, env=env):
                self.assertEqual(self.build(cached, env), calls)


if __name__ == "__main__":
    unittest.main()
