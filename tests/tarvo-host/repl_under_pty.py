"""tarvo-host on a terminal (a pseudo-terminal made here): statements edited as in a shell, the
arrows recalling earlier ones (never echoed as ^[[A), and the history kept in
~/.tarvo_host_history for the next session.

    repl_under_pty.py TARVO_HOST EDITS     EDITS: 1 when tarvo-host was built with libedit
"""

import os
import pty
import select
import sys
import tempfile
import termios
import time

UP = "\x1b[A"
LEFT = "\x1b[D"


class Session:
    def __init__(self, program, home):
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "TERM": "xterm", "LANG": "C.UTF-8"}
        for keep in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if keep in os.environ:
                env[keep] = os.environ[keep]
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(home)
            os.execve(program, [program], env)
        self.seen = ""

    def read_until(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r in what the terminal shows:\n%r" % (text, self.seen))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("the terminal closed before %r:\n%r" % (text, self.seen))
                self.seen += chunk.decode("utf-8", "replace")
        at = self.seen.index(text) + len(text)
        shown, self.seen = self.seen[:at], self.seen[at:]
        return shown

    def send(self, keys):
        # Keys typed before the line editor has the terminal would be echoed by the terminal
        # itself: wait until it reads key by key without echo (what the master sees of the
        # terminal's settings is the program's side).
        deadline = time.monotonic() + 30
        while termios.tcgetattr(self.fd)[3] & (termios.ICANON | termios.ECHO):
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never left line mode:\n%r" % self.seen)
            time.sleep(0.01)
        os.write(self.fd, keys.encode("utf-8"))

    def end(self):
        self.send("\x04")  # Ctrl-D
        rest = ""
        try:
            while True:
                ready, _, _ = select.select([self.fd], [], [], 30)
                if not ready:
                    break
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    break
                rest += chunk.decode("utf-8", "replace")
        except OSError:
            pass
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status), rest

    def recall(self, result):
        """Up and Enter: the last statement runs again (showing `result`), the arrow never echoed."""
        self.send(UP + "\r")
        shown = self.read_until(result)
        assert "^[[A" not in shown, shown
        self.read_until("> ")

    def close(self):
        """Ctrl-D: the session ends with status 0."""
        status, rest = self.end()
        assert status == 0, (status, rest)


def main(argv):
    program, edits = os.path.abspath(argv[0]), argv[1] == "1"
    if not edits:
        print("skipped: tarvo-host was built without libedit (Debian: libedit-dev)")
        return 0
    home = tempfile.mkdtemp(prefix="tarvo-repl-")
    first = Session(program, home)
    first.read_until("> ")
    first.send("Message(6 * 7);\r")
    first.read_until("42\r\n")
    first.read_until("> ")
    # Edited in place: the cursor moved left into the text, a character put there.
    first.send("Message(6 * 1);" + LEFT + LEFT + "0\r")
    first.read_until("60\r\n")
    first.read_until("> ")
    # The arrow recalls the last statement, which runs again.
    first.recall("60\r\n")
    first.close()

    history = open(os.path.join(home, ".tarvo_host_history"), encoding="utf-8", errors="replace").read()
    for statement in ("Message(6 * 7);", "Message(6 * 10);"):
        assert statement.replace(" ", "\\040") in history or statement in history, history

    # A new session recalls the statements of the last one.
    second = Session(program, home)
    second.read_until("> ")
    second.recall("60\r\n")
    second.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
