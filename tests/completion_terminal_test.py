#!/usr/bin/env python3
"""Usage: tests/completion_terminal_test.py COMPLETION_FILE

Types partial ferrow command lines with TAB into an interactive bash on a pseudo-terminal,
with the completion loaded, and checks what the line has become. Each line is then turned
into an echo of itself and run, so the line as edited comes back as a marked output line;
nothing depends on timing: each line is typed once the prompt shows that readline reads the
terminal, and bash takes the keys in order. Every wait is bounded.
"""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import tempfile
import termios
import time

WAIT = 60.0  # seconds for one answer, generous for a loaded machine
PROMPT = "ready> "
SKIPPED = 77

# Keys typed, the line they must leave, and words the terminal must (or must not) have shown
# in between, such as a listing of the offers after a second TAB.
CASES = [
    ("ferrow -json=t\t", "ferrow -json=true", [], []),
    ("ferrow --json=f\t", "ferrow --json=false", [], []),
    ("ferrow -json=\t\t", "ferrow -json=", ["false", "true"], []),
    ("ferrow -imap 127.0.0.1:993 -js\t", "ferrow -imap 127.0.0.1:993 -json", [], []),
    ("ferrow -u a=b --js\t", "ferrow -u a=b --json", [], []),
    ("ferrow -json false -\t\t", "ferrow -json false -", [], ["-imap"]),
    ("ferrow -- -js\t\t", "ferrow -- -js", [], ["-json"]),
    ("ferrow inbox -js\t\t", "ferrow inbox -js", [], ["-json"]),
]


class Terminal:
    def __init__(self, completion, home):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "TERM": "dumb",
            "INPUTRC": "/dev/null",
            "HISTFILE": "/dev/null",
            "PS1": PROMPT,
            "LC_ALL": "C",
        }
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
            finally:
                os._exit(127)
        # Wide enough that no line wraps or scrolls.
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.seen = b""
        self.marks = 0
        self.send(
            "bind 'set enable-bracketed-paste off'; bind 'set bell-style none'; . '%s'\r" % completion
        )
        self.mark()

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, pattern):
        """What the terminal shows until `pattern` matches, or None after WAIT."""
        deadline = time.monotonic() + WAIT
        while True:
            m = pattern.search(self.seen)
            if m:
                shown = self.seen[: m.end()]
                self.seen = self.seen[m.end() :]
                return shown, m
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    return None, None
                self.seen += chunk

    def mark(self):
        """Waits until bash has run everything typed so far."""
        self.marks += 1
        word = "mark%d" % self.marks
        # Quoted in two halves, so that the typed command itself never matches.
        self.send("echo '%s''%s'\r" % (word[:2], word[2:]))
        shown, _ = self.read_until(re.compile(rb"\n" + word.encode() + rb"\r?\n"))
        if shown is None:
            raise SystemExit("completion: bash did not answer within %ds: %r" % (WAIT, self.seen[-400:]))

    def prompt(self):
        shown, _ = self.read_until(re.compile(re.escape(PROMPT.encode())))
        if shown is None:
            raise SystemExit("completion: no prompt within %ds: %r" % (WAIT, self.seen[-400:]))

    def edited(self, keys, n):
        """Types `keys` at the prompt, then makes the line an echo of itself and runs it;
        returns the line as edited and everything the terminal showed meanwhile."""
        self.prompt()
        self.send(keys)
        # Ctrl-A: to the start of the line, where the echo goes.
        self.send("\x01echo 'line%d''=' \r" % n)
        shown, m = self.read_until(re.compile(rb"\nline%d= ?(.*?)\r?\n" % n))
        if shown is None:
            raise SystemExit("completion: no line came back for %r: %r" % (keys, self.seen[-400:]))
        return m.group(1).decode(), shown.decode(errors="replace")

    def close(self):
        try:
            self.send("exit\r")
        except OSError:
            pass
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid != 0:
                return
            try:
                os.read(self.fd, 4096)
            except OSError:
                pass
            time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


def main():
    if len(sys.argv) != 2:
        print("usage: completion_terminal_test.py COMPLETION_FILE", file=sys.stderr)
        return 2
    completion = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as home:
        try:
            term = Terminal(completion, home)
        except OSError as e:
            # A machine without pseudo-terminals cannot run this test; CTest shows it skipped.
            print("completion: no pseudo-terminal here (%s); skipped" % e, file=sys.stderr)
            return SKIPPED
        try:
            for n, (keys, want, shown_words, hidden_words) in enumerate(CASES, 1):
                line, shown = term.edited(keys, n)
                # The echo collapses the space that follows a completed word.
                if line.rstrip() != want:
                    print("completion: %r left the line %r, not %r" % (keys, line, want), file=sys.stderr)
                    failures += 1
                for word in shown_words:
                    if not re.search(r"(^|\s)%s(\s|$)" % re.escape(word), shown):
                        print("completion: %r listed no %r: %r" % (keys, word, shown), file=sys.stderr)
                        failures += 1
                for word in hidden_words:
                    if re.search(r"(^|\s)%s(\s|$)" % re.escape(word), shown):
                        print("completion: %r listed %r: %r" % (keys, word, shown), file=sys.stderr)
                        failures += 1
        finally:
            term.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
