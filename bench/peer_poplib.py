"""The comparison's python POP3 client, doing what ferrow's POP3 reader does: LIST, then
RETR of the newest LIMIT messages newest first (1000 when LIMIT is below 1), then RSET,
and the connection closed without QUIT. The messages go to standard output and their count
to standard error.

Usage: peer_poplib.py HOST PORT USER CAFILE LIMIT, the password in BENCH_PASSWORD."""

import os
import poplib
import ssl
import sys


def main():
    host, port, user, cafile, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    ctx = ssl.create_default_context(cafile=cafile)
    p = poplib.POP3_SSL(host, port, context=ctx)
    p.user(user)
    p.pass_(os.environ["BENCH_PASSWORD"])
    resp, listing, octets = p.list()
    numbers = [int(line.split()[0]) for line in listing]
    k = limit if limit > 0 else 1000
    out = sys.stdout.buffer
    n = 0
    for number in reversed(numbers[-k:]):
        resp, lines, octets = p.retr(number)
        out.write(b"\n".join(lines))
        n += 1
    p.rset()
    p.close()
    print(n, file=sys.stderr)


main()
