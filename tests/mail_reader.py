#!/usr/bin/env python3
"""Reads an mbox file back with Python's mailbox module, message by
message, so that the tests check what this program writes with a reader
that is not this program.

usage: mail_reader.py MBOX OUTDIR

Writes the bytes of each message, in the order of the file, as OUTDIR/0,
OUTDIR/1, ..., with one ">" taken from the front of each ">From ",
">>From ", ... line, as mboxrd reads them; prints each message's From
line, without its "From ", one a line.
"""

import mailbox
import os
import re
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    box = mailbox.mbox(path, create=False)
    for number, key in enumerate(box.keys()):
        data = re.sub(rb"(?m)^>(>*From )", rb"\1", box.get_bytes(key))
        with open(os.path.join(out, str(number)), "wb") as f:
            f.write(data)
        print(box.get_message(key).get_from())
    box.close()


if __name__ == "__main__":
    main()
