"""W4 for pycurl: one large body through a WRITEFUNCTION that only counts
bytes. Arguments: url."""
import sys

import pycurl

total = 0
calls = 0


def count_bytes(data):
    global total, calls
    total += len(data)
    calls += 1


c = pycurl.Curl()
c.setopt(pycurl.URL, sys.argv[1])
c.setopt(pycurl.WRITEFUNCTION, count_bytes)
c.perform()
print(f"bytes={total} transfers=1 calls={calls}")
c.close()
