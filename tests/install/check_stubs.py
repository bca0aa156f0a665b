"""Runs mypy on component modules against the stubs and checks what it reports.

    check_stubs.py MYPY STUBS CACHE [--marked] FILE...

Without --marked, mypy must accept every FILE. With it, mypy's errors in each FILE must be
on exactly the lines that carry a "# rejected:" comment. The packages mypy sees are those of
the Python running this script (the one the library embeds).
"""

import os
import re
import subprocess
import sys


def main(argv):
    mypy, stubs, cache, *files = argv
    marked = files[:1] == ["--marked"]
    if marked:
        files = files[1:]
    env = dict(os.environ, MYPYPATH=stubs)
    run = subprocess.run(
        [mypy, "--python-executable", sys.executable, "--cache-dir", cache,
         "--check-untyped-defs", "--warn-unused-ignores", "--strict-equality",
         "--show-error-codes", "--no-error-summary", *files],
        env=env, capture_output=True, text=True)
    output = run.stdout + run.stderr
    failed = False
    for path in files:
        reported = {int(n) for n in re.findall(
            r"^%s:(\d+): error:" % re.escape(path), output, re.MULTILINE)}
        expected = set()
        if marked:
            with open(path, encoding="utf-8") as f:
                expected = {n for n, line in enumerate(f, 1) if "# rejected:" in line}
        if reported != expected:
            failed = True
            print("%s: mypy reported errors on lines %s, expected %s"
                  % (path, sorted(reported), sorted(expected)))
    # Errors mypy could not place in a file (a missing stub, a bad option) fail too.
    if not marked and run.returncode != 0:
        failed = True
    if failed:
        print(output)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
