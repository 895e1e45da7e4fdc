"""Synthetic mailboxes for the comparison benchmark.

The same seed always gives the same messages in the same order, and the first N messages
of a larger mailbox are the N messages of a smaller one. The mix: plain text, multipart
alternatives with quoted-printable text and HTML, multipart messages with a quoted-printable
text and a base64 attachment, and now and then a large attachment; about 3.2 kB a message.
"""

import base64
import os
import random
import subprocess

VERSION = "corpus-3"

FIRST = ["Ada", "Björn", "Chloé", "Dmitri", "Eve", "Farah", "Gustav", "Hana", "Iñigo", "Jun",
         "Kai", "Léa", "Mateo", "Nora", "Olu", "Priya", "Quinn", "Rosa", "Sven", "Tomás"]
LAST = ["Lovelace", "Nilsson", "Dubois", "Ivanov", "Adams", "Khan", "Berg", "Sato", "Ortiz",
        "Chen", "Müller", "Rossi", "Okafor", "Patel", "Novak", "García", "Smith", "Haddad"]
DOMAINS = ["example.net", "example.org", "mail.example.com", "lists.example.net"]
WORDS = ("the a to and of in is for on with that this be are from at as by report meeting "
         "budget quarterly numbers draft review attached friday monday please reply thanks "
         "schedule project release notes server update change request invoice order shipping "
         "team agenda minutes follow-up question answer café naïve Grüße résumé déjà-vu").split()
ZONES = ["-0500", "+0000", "+0100", "+0200", "-0800", "+0530", "+0900"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

# Every LARGE_EVERY-th message carries a large attachment; the sizes cycle, so the largest
# message is the same in every mailbox of at least LARGE_EVERY * len(LARGE_SIZES) messages.
LARGE_EVERY = 500
LARGE_SIZES = [96 * 1024, 160 * 1024]


def _words(rng, n):
    return [rng.choice(WORDS) for _ in range(n)]


def _paragraphs(rng, size):
    """Lines of at most 72 columns in paragraphs, about `size` bytes of UTF-8."""
    lines, line, total = [], [], 0
    while total < size:
        w = rng.choice(WORDS)
        if sum(len(x) + 1 for x in line) + len(w) > 72:
            text = " ".join(line)
            lines.append(text)
            total += len(text.encode()) + 1
            line = []
            if rng.random() < 0.15:
                lines.append("")
        line.append(w)
    if line:
        lines.append(" ".join(line))
    return "\n".join(lines) + "\n"


def _qp(text):
    """Quoted-printable with soft breaks at 76 columns; line ends stay as LF."""
    out_lines = []
    for line in text.split("\n"):
        enc = []
        for ch in line:
            b = ch.encode()
            if ch == "=" or len(b) > 1:
                enc.append("".join("=%02X" % x for x in b))
            else:
                enc.append(ch)
        cur = ""
        for piece in enc:
            if len(cur) + len(piece) > 75:
                out_lines.append(cur + "=")
                cur = ""
            cur += piece
        if cur.endswith(" "):
            cur = cur[:-1] + "=20"
        out_lines.append(cur)
    return "\n".join(out_lines)


def _b64(data):
    s = base64.b64encode(data).decode()
    return "\n".join(s[i:i + 76] for i in range(0, len(s), 76)) + "\n"


def _date(i):
    # One message about every 53 minutes from 2023-01-02, in assorted zones.
    t = 1672617600 + i * 3187
    days, rem = divmod(t, 86400)
    # Civil date from days since 1970-01-01.
    z = days + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    if m <= 2:
        y += 1
    wd = DAYS[(days + 3) % 7]
    hh, rem = divmod(rem, 3600)
    mm, ss = divmod(rem, 60)
    return "%s, %d %s %d %02d:%02d:%02d %s" % (wd, d, MONTHS[m - 1], y, hh, mm, ss, ZONES[i % len(ZONES)])


def _header(rng, i, content_type, extra=""):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    dom = rng.choice(DOMAINS)
    sender = "%s.%s@%s" % (first.lower(), last.lower(), dom)
    subject = " ".join(_words(rng, rng.randint(3, 9))).capitalize()
    if rng.random() < 0.2:
        subject = "=?UTF-8?B?%s?=" % base64.b64encode(subject.encode()).decode()
    relay = rng.randint(1, 40)
    h = (
        "Return-Path: <%s>\n"
        "Delivered-To: user@example.org\n"
        "Received: from relay%d.%s (relay%d.%s [192.0.2.%d])\n"
        "\tby mx.example.org with ESMTPS id %08x\n"
        "\tfor <user@example.org>; %s\n"
        "Received: from [10.0.0.%d] by relay%d.%s with ESMTPSA; %s\n"
        "Date: %s\n"
        "From: \"%s %s\" <%s>\n"
        "To: user@example.org\n"
        "Subject: %s\n"
        "Message-ID: <%d.%08x@%s>\n"
        "MIME-Version: 1.0\n"
        "%s"
        "Content-Type: %s\n"
    ) % (sender, relay, dom, relay, dom, relay, rng.getrandbits(32), _date(i), rng.randint(2, 250),
         relay, dom, _date(i), _date(i), first, last, sender, subject, i, rng.getrandbits(32), dom,
         extra, content_type)
    if rng.random() < 0.3:
        h += ("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=%s; s=sel1;\n"
              "\th=from:to:subject:date:message-id; bh=%s;\n\tb=%s\n") % (
            dom, base64.b64encode(rng.randbytes(32)).decode(), base64.b64encode(rng.randbytes(96)).decode())
    return h


def message(i):
    """Message number i (from 0) as bytes with LF line ends."""
    rng = random.Random(7919 * i + 17)
    boundary = "=_%016x" % rng.getrandbits(64)
    if i % LARGE_EVERY == LARGE_EVERY // 2:
        size = LARGE_SIZES[(i // LARGE_EVERY) % len(LARGE_SIZES)]
        kind = "large"
    else:
        r = rng.random()
        kind = "plain" if r < 0.55 else "alternative" if r < 0.80 else "attachment"
    if kind == "plain":
        text = _header(rng, i, "text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit\n")
        return (text + "\n" + _paragraphs(rng, rng.randint(900, 2500))).encode()
    if kind == "alternative":
        body = _paragraphs(rng, rng.randint(700, 1500))
        html = "<html><body><p>" + body.replace("\n\n", "</p>\n<p>") + "</p></body></html>"
        text = _header(rng, i, 'multipart/alternative; boundary="%s"' % boundary)
        text += ("\nThis is a multi-part message in MIME format.\n\n--%s\n"
                 "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
                 "%s\n--%s\nContent-Type: text/html; charset=utf-8\n"
                 "Content-Transfer-Encoding: quoted-printable\n\n%s\n--%s--\n") % (
            boundary, _qp(body), boundary, _qp(html), boundary)
        return text.encode()
    size = size if kind == "large" else rng.randint(900, 2200)
    body = _paragraphs(rng, rng.randint(300, 900))
    name = "report-%d.pdf" % i
    text = _header(rng, i, 'multipart/mixed; boundary="%s"' % boundary)
    text += ("\n--%s\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
             "%s\n--%s\nContent-Type: application/pdf; name=\"%s\"\nContent-Transfer-Encoding: base64\n"
             "Content-Disposition: attachment; filename=\"%s\"\n\n%s--%s--\n") % (
        boundary, _qp(body), boundary, name, name, _b64(rng.randbytes(size * 3 // 4)), boundary)
    return text.encode()


def seed(env, seed_script, user, password, count):
    """Makes `user` with `count` messages on the private server, unless it already has
    exactly those. Writes the maildir files directly, oldest first with increasing times in
    their names, then lets the server index them once. Returns the total size in bytes."""
    subprocess.run([seed_script, env["DIR"], user, password], check=True, stdout=subprocess.DEVNULL)
    home = os.path.join(env["MAIL_ROOT"], user)
    maildir = os.path.join(home, "Maildir")
    marker = os.path.join(home, ".bench-corpus")
    want = "%s %d\n" % (VERSION, count)
    if os.path.exists(marker) and open(marker).read().startswith(want):
        return int(open(marker).read().split()[2])
    uid, gid = int(env["MAIL_UID"]), int(env["MAIL_GID"])
    # A mailbox of other messages is replaced whole, index files included.
    subprocess.run(["rm", "-rf", "--", maildir], check=True)
    for sub in ("", "/cur", "/new", "/tmp"):
        os.makedirs(maildir + sub, mode=0o700, exist_ok=True)
        os.chown(maildir + sub, uid, gid)
    total = 0
    for i in range(count):
        data = message(i)
        total += len(data)
        stamp = 1700000000 + i + 1
        name = "%d.M%dP1.ferrow" % (stamp, i + 1)
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data)
        os.chown(tmp, uid, gid)
        os.chmod(tmp, 0o600)
        os.utime(tmp, (stamp, stamp))
        os.rename(tmp, os.path.join(maildir, "new", name))
    with open(os.path.join(home, ".seed-counter"), "w") as f:
        f.write("%d\n" % count)
    doveadm = ["doveadm", "-c", env["CONFIG"]]
    out = subprocess.run(doveadm + ["-f", "flow", "mailbox", "status", "-u", user, "messages", "INBOX"],
                         check=True, capture_output=True, text=True).stdout
    if out.split()[-1:] != ["messages=%d" % count]:
        raise SystemExit("bench: %s has %s after seeding, not %d messages" % (user, out.strip(), count))
    # Caches what the clients ask for, so that no run pays for the first parse.
    subprocess.run(doveadm + ["fetch", "-u", user, "hdr.date hdr.subject size.physical", "ALL"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(marker, "w") as f:
        f.write("%s%d\n" % (want.strip() + " ", total))
    return total
