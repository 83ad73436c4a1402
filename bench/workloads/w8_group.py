"""W8 for pycurl: a group of many small transfers added at once, run to the
end, then every message read and every handle removed. Arguments: url, count."""
import sys

import pycurl

from pycurl_downloads import Downloads

count = int(sys.argv[2])
d = Downloads(sys.argv[1], count, count)
running = count
while running:
    while True:
        code, running = d.multi.perform()
        if code != pycurl.E_CALL_MULTI_PERFORM:
            break
    if running:
        d.multi.select(1.0)
d.collect()
d.report()
