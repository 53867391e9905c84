#!/usr/bin/env python3
"""The build's QML compilation gives the same C++ on every run (so that a fresh checkout takes the
compiled QML from the compiler cache): the qmlcachegen commands of the build's largest QML files,
as build.ninja runs them, each run twice into a folder of its own, the second time from another
folder and with a longer environment, must write the same files.

    qmlcachegen_order_test.py BUILD_DIR"""

import concurrent.futures
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BUILD = Path(sys.argv.pop(1) if len(sys.argv) > 1 else "build/default").resolve()
LARGEST = 30


def qml_commands():
    """(working folder, arguments, QML file) of each QML file's compilation in build.ninja."""
    commands = []
    for line in (BUILD / "build.ninja").read_text().splitlines():
        if not line.startswith("  COMMAND = cd ") or " --bare " not in line:
            continue
        steps = line[len("  COMMAND = "):].split(" && ")
        folder = shlex.split(steps[0])[1]
        args = shlex.split(steps[-1])
        if "qmlcachegen" in Path(args[0]).name and args[-1].endswith(".qml"):
            commands.append((folder, args, Path(args[-1])))
    return commands


class QmlCompilation(unittest.TestCase):
    def test_the_same_output_on_every_run(self):
        if not (BUILD / "build.ninja").exists():
            self.skipTest("not a Ninja build")
        commands = qml_commands()
        self.assertGreater(len(commands), 10, "no QML compilation found in build.ninja")
        commands = sorted(commands, key=lambda c: c[2].stat().st_size, reverse=True)[:LARGEST]
        work = Path(tempfile.mkdtemp(prefix="orv-qmlcachegen-"))
        self.addCleanup(shutil.rmtree, work, True)

        def compile_twice(command):
            folder, args, qml = command
            outputs = []
            for run, (cwd, extra) in enumerate(((folder, {}), (work, {"ORV_PADDING": "x" * 4099}))):
                out = work / f"{run}" / f"{qml.stem}.cpp"
                out.parent.mkdir(exist_ok=True)
                changed = list(args)
                changed[changed.index("-o") + 1] = str(out)
                done = subprocess.run(changed, cwd=cwd, env={**os.environ, **extra}, capture_output=True, text=True,
                                      timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                outputs.append(out.read_bytes())
            return qml.name, outputs[0] == outputs[1]

        with concurrent.futures.ThreadPoolExecutor(max(1, len(os.sched_getaffinity(0)))) as pool:
            differing = [name for name, same in pool.map(compile_twice, commands) if not same]
        self.assertEqual(differing, [], "compiled differently on a second run")


if __name__ == "__main__":
    unittest.main()
