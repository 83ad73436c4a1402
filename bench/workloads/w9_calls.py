"""W9 for pycurl: the interpreter's call cost. Arguments: mode (setopt,
getinfo or loop), count."""
import sys

import pycurl

mode, count = sys.argv[1], int(sys.argv[2])
c = pycurl.Curl()
if mode == "setopt":
    for i in range(count):
        c.setopt(pycurl.TIMEOUT, 5)
elif mode == "getinfo":
    for i in range(count):
        c.getinfo(pycurl.RESPONSE_CODE)
else:
    for i in range(count):
        pass
c.close()
print(f"bytes=0 transfers=0 calls={count}")
