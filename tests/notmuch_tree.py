#!/usr/bin/env python3
"""Prints the threads that `notmuch show --format=json` wrote to the
standard input: each message on a line of its own, indented by two spaces
for each message it replies to, as "<id> | <From> | <Subject>"; a blank
line between threads.
"""

import json
import sys


def show(node, depth):
    message, replies = node
    headers = message["headers"]
    print("%s%s | %s | %s" % ("  " * depth, message["id"], headers["From"],
                              headers["Subject"]))
    for reply in replies:
        show(reply, depth + 1)


def main():
    threads = json.load(sys.stdin)
    for number, thread in enumerate(threads):
        if number > 0:
            print()
        for node in thread:
            show(node, 0)


if __name__ == "__main__":
    main()
