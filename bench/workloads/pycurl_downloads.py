"""W3's and W8's downloads for pycurl: count transfers of url through one
CurlMulti, parallel at a time, every body kept. The workloads differ only in
how they drive perform and select."""
import sys
from io import BytesIO

import pycurl


class Downloads:
    def __init__(self, url, count, parallel):
        self.url, self.count = url, count
        self.multi = pycurl.CurlMulti()
        self.started = 0
        self.bodies = []
        self.total = 0
        while self.started < parallel and self.started < count:
            self.start_transfer()

    def start_transfer(self):
        c = pycurl.Curl()
        c.buf = BytesIO()
        c.setopt(pycurl.URL, self.url)
        c.setopt(pycurl.WRITEDATA, c.buf)
        self.multi.add_handle(c)
        self.started += 1

    def done(self):
        return len(self.bodies) >= self.count

    def collect(self):
        """Keeps the finished bodies and starts their replacements; how many finished."""
        finished = 0
        while True:
            queued, ok, failed = self.multi.info_read()
            if failed:
                c, errno, message = failed[0]
                sys.exit(f"error {errno} {message}")
            for c in ok:
                body = c.buf.getvalue()
                self.bodies.append(body)
                self.total += len(body)
                self.multi.remove_handle(c)
                c.close()
                finished += 1
                if self.started < self.count:
                    self.start_transfer()
            if queued == 0:
                return finished

    def report(self):
        self.multi.close()
        print(f"bytes={self.total} transfers={len(self.bodies)}")
