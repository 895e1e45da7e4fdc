"""An IMAPS server for one job of the comparison: three messages with a burst of flag-only
FETCH responses ("* 2 FETCH (FLAGS (\\Seen))") between each two of them, as a server may
send when another session changes flags during a long fetch. Such responses carry no
message, so all a client should spend on them is reading them.

Usage: flag_burst.py CERT_CHAIN KEY BURST

Listens on 127.0.0.1 at a free port, which it prints as the first line of standard output,
and serves one connection after another until its standard input closes. Every session
takes any LOGIN, answers EXAMINE INBOX with 3 messages and any FETCH with the three
messages and 2 x BURST flag-only responses, and LOGOUT with BYE and the TLS close."""

import socket
import ssl
import sys
import threading

MESSAGE = ("From: Burst <burst@example.org>\r\nSubject: burst %d\r\n"
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nmessage %d of the burst job\r\n")


def fetch_response(seq):
    body = MESSAGE % (seq, seq)
    return ("* %d FETCH (ENVELOPE (NIL \"burst\" NIL NIL NIL NIL NIL NIL NIL NIL) BODY[] {%d}\r\n%s)\r\n" % (
        seq, len(body), body)).encode()


# The flag-only responses go out this many to a write, so that each arrives in a small TLS
# record of its own as from a server that flushes often.
PER_WRITE = 32


def fetch_answer(tag, burst):
    """The answer to a FETCH, as the pieces to write one by one."""
    flags = [b"* 2 FETCH (FLAGS (\\Seen))\r\n" * min(PER_WRITE, burst - i) for i in range(0, burst, PER_WRITE)]
    return ([fetch_response(1)] + flags + [fetch_response(2)] + flags + [fetch_response(3)] +
            [tag + b" OK Fetch completed.\r\n"])


def session(conn, burst):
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
                conn.sendall(b"* 3 EXISTS\r\n" + tag + b" OK [READ-ONLY] done\r\n")
            elif cmd == b"FETCH":
                for piece in fetch_answer(tag, burst):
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
    chain, key, burst = sys.argv[1], sys.argv[2], int(sys.argv[3])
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
            threading.Thread(target=session, args=(conn, burst), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    sys.stdin.read()
    listener.close()


main()
