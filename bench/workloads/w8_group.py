"""W8 for pycurl: a group of many small transfers added at once, run to the
end, then every message read and every handle removed. Arguments: url, count."""
import sys
from io import BytesIO

import pycurl

url, count = sys.argv[1], int(sys.argv[2])
m = pycurl.CurlMulti()
for _ in range(count):
    c = pycurl.Curl()
    c.buf = BytesIO()
    c.setopt(pycurl.URL, url)
    c.setopt(pycurl.WRITEDATA, c.buf)
    m.add_handle(c)
running = count
while running:
    while True:
        code, running = m.perform()
        if code != pycurl.E_CALL_MULTI_PERFORM:
            break
    if running:
        m.select(1.0)
total = done = 0
while True:
    queued, ok, failed = m.info_read()
    if failed:
        c, errno, message = failed[0]
        sys.exit(f"error {errno} {message}")
    for c in ok:
        total += len(c.buf.getvalue())
        m.remove_handle(c)
        c.close()
        done += 1
    if queued == 0:
        break
m.close()
print(f"bytes={total} transfers={done}")
