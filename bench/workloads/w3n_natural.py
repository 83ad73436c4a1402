"""W3n for pycurl: W3's downloads in the loop most scripts write: perform,
read the messages, start replacements, then select, every round.
Arguments: url, count, parallel."""
import sys

from pycurl_downloads import Downloads

d = Downloads(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
while not d.done():
    d.multi.perform()
    d.collect()
    if not d.done():
        d.multi.select(1.0)
d.report()
