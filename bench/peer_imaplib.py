"""The comparison's python IMAP client: EXAMINE INBOX, then one FETCH of the newest LIMIT
messages (all of them when LIMIT is below 1) with (ENVELOPE BODY[]); the bodies go to
standard output and their count to standard error.

Usage: peer_imaplib.py HOST PORT USER CAFILE LIMIT, the password in BENCH_PASSWORD."""

import imaplib
import os
import re
import ssl
import sys


def main():
    host, port, user, cafile, limit = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    ctx = ssl.create_default_context(cafile=cafile)
    m = imaplib.IMAP4_SSL(host, port, ssl_context=ctx)
    m.login(user, os.environ["BENCH_PASSWORD"])
    typ, data = m.select("INBOX", readonly=True)
    count = int(data[0])
    first = count - limit + 1 if 0 < limit < count else 1
    typ, data = m.fetch("%d:%d" % (first, count), "(ENVELOPE BODY[])")
    out = sys.stdout.buffer
    n = 0
    for item in data:
        # Every literal of the reply comes as a pair; the message's is the one announced
        # right after BODY[] (envelope fields may be literals too).
        if isinstance(item, tuple) and re.search(rb"BODY\[\] \{\d+\}$", item[0]):
            out.write(item[1])
            n += 1
    m.logout()
    print(n, file=sys.stderr)


main()
