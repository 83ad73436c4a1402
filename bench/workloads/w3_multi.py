"""W3 for pycurl: many downloads through one CurlMulti, a fixed number at a
time, every body kept. Arguments: url, count, parallel."""
import sys

import pycurl

from pycurl_downloads import Downloads

d = Downloads(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
while not d.done():
    while d.multi.perform()[0] == pycurl.E_CALL_MULTI_PERFORM:
        pass
    # Wait for sockets only when nothing finished: new transfers must first
    # be started by perform.
    if d.collect() == 0 and not d.done():
        d.multi.select(1.0)
d.report()
