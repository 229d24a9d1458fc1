#!/usr/bin/env python3
"""Writes messages into a mailbox with Python's mailbox module, so that the
tests read containers made by a writer that is not this program.

usage: mail_writer.py KIND PATH MESSAGE-FILE...

KIND is one of
  mbox      mailbox.mbox: "From " lines quoted once, never unquoted
  mbox.gz   the same, compressed by the gzip module
  mbox.xz   the same, compressed by the lzma module
  mbox.zst  the same, compressed by the zstd command (with its checksum)
  mboxrd    mailbox.mbox, every ">*From " line quoted with one more ">"
  mboxcl2   mailbox.mbox without quoting, a Content-Length field added
  maildir   mailbox.Maildir; every second message moved to cur/ as seen
  mh        mailbox.MH
Each MESSAGE-FILE holds one message, its lines ended by LF. For maildir the
message numbers (their places on the command line, from 0) are printed in
the order of the names of their files, one a line.
"""

import gzip
import lzma
import mailbox
import os
import re
import subprocess
import sys


def write_mbox(path, messages, kind):
    box = mailbox.mbox(path, create=True)
    if kind == "mboxcl2":
        # The module has no switch for it; its own attribute turns the
        # quoting off, as mboxcl2 has none.
        box._mangle_from_ = False
    for message in messages:
        if kind == "mboxrd":
            message = re.sub(rb"(?m)^(>*From )", rb">\1", message)
        if kind == "mboxcl2":
            head, body = message.split(b"\n\n", 1)
            message = (head + b"\nContent-Length: %d\n\n" % len(body)) + body
        box.add(message)
    box.flush()
    box.close()


def main():
    kind, path, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    messages = []
    for name in files:
        with open(name, "rb") as f:
            messages.append(f.read())
    if kind in ("mbox", "mboxrd", "mboxcl2"):
        write_mbox(path, messages, kind)
    elif kind in ("mbox.gz", "mbox.xz", "mbox.zst"):
        write_mbox(path + ".plain", messages, "mbox")
        with open(path + ".plain", "rb") as f:
            data = f.read()
        os.remove(path + ".plain")
        # The same bytes in every run, so that a test that damages them
        # damages the same place: the From lines' dates fixed, mtime 0.
        data = re.sub(rb"(?m)^From (\S+) .*$",
                      rb"From \1 Thu Jan  1 00:00:00 1970", data)
        if kind == "mbox.gz":
            packed = gzip.compress(data, mtime=0)
        elif kind == "mbox.xz":
            packed = lzma.compress(data)
        else:
            # Python has no zstd module here: the format's own tool.
            packed = subprocess.run(["zstd", "-q", "-c", "--check"],
                                    input=data, stdout=subprocess.PIPE,
                                    check=True).stdout
        with open(path, "wb") as f:
            f.write(packed)
    elif kind == "maildir":
        box = mailbox.Maildir(path, create=True)
        names = {}
        for number, message in enumerate(messages):
            key = box.add(message)
            name = os.path.join("new", key)
            if number % 2 == 1:
                # As a mail reader marks a message seen.
                name = os.path.join("cur", key + ":2,S")
                os.rename(os.path.join(path, "new", key), os.path.join(path, name))
            names[os.path.basename(name)] = number
        for name in sorted(names):
            print(names[name])
    elif kind == "mh":
        box = mailbox.MH(path, create=True)
        for message in messages:
            box.add(message)
        box.flush()
    else:
        sys.exit("unknown kind " + kind)


main()
