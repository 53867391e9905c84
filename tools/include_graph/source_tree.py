"""The folder checks' tests: a small source tree written into a fresh folder, a check run on it."""

import contextlib
import io
import os
import tempfile


def run_on(main, name, files, *options):
    """Writes {relative path: text} into a fresh tree and runs `main` on it as the program
    `name`; (exit code, printed output)."""
    with tempfile.TemporaryDirectory() as src:
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = main([name, src, *options])
        return code, out.getvalue()
