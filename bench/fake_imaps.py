"""An IMAPS server for two jobs of the comparison that the mail server does not offer:

- burst BURST: three messages with BURST flag-only FETCH responses ("* 2 FETCH (FLAGS
  (\\Seen))") between each two of them, as a server may send when another session changes
  flags during a long fetch. Such responses carry no message, so all a client should spend
  on them is reading them.
- paced COUNT MS: COUNT messages, one every MS milliseconds, as from a slow server: what a
  client spends per message then shows whether it waits for the network or polls.

Usage: fake_imaps.py CERT_CHAIN KEY burst BURST | fake_imaps.py CERT_CHAIN KEY paced COUNT MS

Listens on 127.0.0.1 at a free port, which it prints as the first line of standard output,
and serves one connection after another until its standard input closes. Every session
takes any LOGIN, answers EXAMINE INBOX with the number of messages and any FETCH with the
job's answer, and LOGOUT with BYE and the TLS close."""

import socket
import ssl
import sys
import threading
import time

MESSAGE = ("From: Fake <fake@example.org>\r\nSubject: message %d\r\n"
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nmessage %d of the job\r\n")


def fetch_response(seq):
    body = MESSAGE % (seq, seq)
    return ("* %d FETCH (ENVELOPE (NIL \"burst\" NIL NIL NIL NIL NIL NIL NIL NIL) BODY[] {%d}\r\n%s)\r\n" % (
        seq, len(body), body)).encode()


# The flag-only responses go out this many to a write, so that each arrives in a small TLS
# record of its own as from a server that flushes often.
PER_WRITE = 32


class Burst:
    def __init__(self, burst):
        self.count, self.burst = 3, burst

    def answer(self, tag):
        """The answer to a FETCH, as (pause in seconds, bytes) pieces written one by one."""
        n = self.burst
        flags = [(0, b"* 2 FETCH (FLAGS (\\Seen))\r\n" * min(PER_WRITE, n - i)) for i in range(0, n, PER_WRITE)]
        return ([(0, fetch_response(1))] + flags + [(0, fetch_response(2))] + flags + [(0, fetch_response(3))] +
                [(0, tag + b" OK Fetch completed.\r\n")])


class Paced:
    def __init__(self, count, ms):
        self.count, self.pause = count, ms / 1000

    def answer(self, tag):
        return [(self.pause, fetch_response(i)) for i in range(1, self.count + 1)] + [
            (0, tag + b" OK Fetch completed.\r\n")]


def session(conn, job):
    try:
        conn.sendall(b"* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")
        f = conn.makefile("rb")
        for line in f:
            words = line.split()
            if len(words) < 2:
                return
            tag, cmd = words[0], words[1].upper()
            if cmd == b"LOGIN":
                conn.sendall(tag + b" OK logged in\r\n")
            elif cmd == b"EXAMINE":
                conn.sendall(b"* %d EXISTS\r\n" % job.count + tag + b" OK [READ-ONLY] done\r\n")
            elif cmd == b"FETCH":
                for pause, piece in job.answer(tag):
                    if pause:
                        time.sleep(pause)
                    conn.sendall(piece)
            elif cmd == b"LOGOUT":
                conn.sendall(b"* BYE bye\r\n" + tag + b" OK done\r\n")
                # The TLS close, as a mail server sends it: a client may take the end of
                # the connection without it for a failure.
                conn.settimeout(2)
                conn.unwrap()
                return
            else:
                conn.sendall(tag + b" BAD unknown command\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    chain, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    job = Burst(int(sys.argv[4])) if mode == "burst" else Paced(int(sys.argv[4]), float(sys.argv[5]))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(chain, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("%d" % listener.getsockname()[1], flush=True)

    def serve():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            try:
                conn = ctx.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                continue
            threading.Thread(target=session, args=(conn, job), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    sys.stdin.read()
    listener.close()


main()
