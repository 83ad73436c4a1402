"""W2 for pycurl: many small GETs on one reused handle. Arguments: url, count."""
import sys
from io import BytesIO

import pycurl

url, count = sys.argv[1], int(sys.argv[2])
c = pycurl.Curl()
c.setopt(pycurl.URL, url)
total = 0
for _ in range(count):
    buf = BytesIO()
    c.setopt(pycurl.WRITEDATA, buf)
    c.perform()
    total += len(buf.getvalue())
print(f"bytes={total} transfers={count}")
c.close()
