"""W3n for pycurl: W3's downloads in the loop most scripts write: perform,
read the messages, start replacements, then select, every round.
Arguments: url, count, parallel."""
import sys
from io import BytesIO

import pycurl

url, count, parallel = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
m = pycurl.CurlMulti()


def start_transfer():
    c = pycurl.Curl()
    c.buf = BytesIO()
    c.setopt(pycurl.URL, url)
    c.setopt(pycurl.WRITEDATA, c.buf)
    m.add_handle(c)


started = 0
while started < parallel and started < count:
    start_transfer()
    started += 1
bodies = []
total = 0
while len(bodies) < count:
    m.perform()
    while True:
        queued, ok, failed = m.info_read()
        if failed:
            c, errno, message = failed[0]
            sys.exit(f"error {errno} {message}")
        for c in ok:
            body = c.buf.getvalue()
            bodies.append(body)
            total += len(body)
            m.remove_handle(c)
            c.close()
            if started < count:
                start_transfer()
                started += 1
        if queued == 0:
            break
    if len(bodies) < count:
        m.select(1.0)
m.close()
print(f"bytes={total} transfers={len(bodies)}")
