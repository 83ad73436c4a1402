"""W1 for pycurl: one large body into a BytesIO. Arguments: url."""
import sys
from io import BytesIO

import pycurl

buf = BytesIO()
c = pycurl.Curl()
c.setopt(pycurl.URL, sys.argv[1])
c.setopt(pycurl.WRITEDATA, buf)
c.perform()
body = buf.getvalue()
print(f"bytes={len(body)} transfers=1")
c.close()
