"""Checks the stub packages of an installed tree as mypy users meet them.

    check_installed_stubs.py MYPY PREFIX PYTHON_DIR SCRATCH

mypy, with no MYPYPATH, runs for a Python whose package folders include PREFIX/PYTHON_DIR (a
virtual environment of the Python running this script, whose .pth file names that folder, as
/usr/lib/python3/dist-packages is Debian's Python's own): it must accept the installed examples,
which it can only do when it finds the stubs by itself, and reject a misuse of interfacing.
The stubs' __all__ must be the module's own.
"""

import ast
import os
import subprocess
import sys
import venv

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def stub_all(path):
    for node in ast.parse(open(path, encoding="utf-8").read()).body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "__all__" for t in node.targets):
            return ast.literal_eval(node.value)
    return None


def module_all(path):
    namespace = {}
    exec(compile(open(path, encoding="utf-8").read(), path, "exec"), namespace)
    return namespace.get("__all__")


def main(argv):
    mypy, prefix, python_dir, scratch = argv
    failed = []
    packages = os.path.abspath(os.path.join(prefix, python_dir))
    stub = os.path.join(packages, "interfacing-stubs", "__init__.pyi")
    if stub_all(stub) != module_all(os.path.join(SOURCE, "python", "interfacing.py")):
        failed.append("the __all__ of %s is not interfacing's: %r" % (stub, stub_all(stub)))

    env_dir = os.path.join(scratch, "venv")
    venv.EnvBuilder(system_site_packages=True, clear=True, with_pip=False, symlinks=True).create(env_dir)
    python = os.path.join(env_dir, "bin", "python")
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                          capture_output=True, text=True, check=True).stdout.strip()
    with open(os.path.join(site, "tarvonative-prefix.pth"), "w", encoding="utf-8") as f:
        f.write(packages + "\n")
    env = {k: v for k, v in os.environ.items() if k not in ("MYPYPATH", "PYTHONPATH")}
    examples = os.path.join(prefix, "share", "tarvonative", "examples")
    modules = sorted(os.path.join(examples, n) for n in os.listdir(examples) if n.endswith(".py"))
    misuse = os.path.join(scratch, "misuse.py")
    with open(misuse, "w", encoding="utf-8") as f:
        f.write("from interfacing import Procedure\n\nProcedure(42)(print)\n")
    for files, accepted in ((modules, True), ([misuse], False)):
        run = subprocess.run([mypy, "--python-executable", python, "--cache-dir", os.path.join(scratch, "cache"),
                              "--no-error-summary", *files], env=env, capture_output=True, text=True)
        output = run.stdout + run.stderr
        if (run.returncode == 0) != accepted or "Cannot find implementation or library stub" in output:
            failed.append("mypy %s %s:\n%s" % ("accepts" if not accepted else "rejects", " ".join(files), output))
    for line in failed:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
