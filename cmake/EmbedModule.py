"""Writes a C++ source embedding one Python module: its source text and its compiled code.

    EmbedModule.py INPUT OUTPUT SYMBOL FILENAME

The code is what Py_CompileString(source, FILENAME, Py_file_input) gives in an interpreter at
the default optimisation level, marshalled: run this with the interpreter of the Python version
the library embeds (the marshal format and the bytecode are that version's own). The source
stays beside it for tracebacks, and for interpreters told to optimise.
"""
import importlib.util
import marshal
import os
import sys

# The level an interpreter compiles at unless PYTHONOPTIMIZE or -O says otherwise.
DEFAULT_OPTIMIZE = 0


def c_bytes(data, per_line=16):
    rows = []
    for at in range(0, len(data), per_line):
        rows.append("".join("'\\x%02x'," % b for b in data[at:at + per_line]))
    return "\n".join(rows)


def c_string(text):
    if not all(" " <= c <= "~" and c not in "\"\\" for c in text):
        sys.exit("%r: a module file name is printable ASCII without quotes or backslashes" % text)
    return '"%s"' % text


def main(input_path, output_path, symbol, filename):
    with open(input_path, "rb") as f:
        source = f.read()
    source.decode("utf-8")  # the library decodes it strictly; refuse it here first
    if b"\0" in source:
        sys.exit("%s: a NUL byte cannot be compiled from embedded text" % input_path)
    # Bytes, like the char* of Py_CompileString: a coding declaration is read the same way.
    code = compile(source, filename, "exec", dont_inherit=True, optimize=DEFAULT_OPTIMIZE)
    data = marshal.dumps(code)
    magic = int.from_bytes(importlib.util.MAGIC_NUMBER, "little")
    text = (
        "// Generated from %s by EmbedModule.py (Python %s); do not edit.\n"
        '#include "python/EmbeddedModules.h"\n'
        "\n"
        "namespace {\n"
        "const char source[] = {\n%s\n'\\0'};\n"
        "const char code[] = {\n%s\n};\n"
        "}  // namespace\n"
        "\n"
        "extern const EmbeddedModule %s = {\n"
        "    %s, source, sizeof source - 1, code, sizeof code, %dL, %d};\n"
        % (os.path.basename(input_path), sys.version.split()[0], c_bytes(source), c_bytes(data),
           symbol, c_string(filename), magic, DEFAULT_OPTIMIZE))
    with open(output_path + ".tmp", "w", encoding="ascii") as f:
        f.write(text)
    os.replace(output_path + ".tmp", output_path)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: EmbedModule.py INPUT OUTPUT SYMBOL FILENAME")
    main(*sys.argv[1:])
