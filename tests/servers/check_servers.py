#!/usr/bin/python3
"""Holds the running test servers to what README.md promises, without the
module: the fault server's replies byte by byte, the client-certificate rule,
the static sums and the FTP permissions. Reads TARSK_SERVERS_ENV.
"""
import ftplib
import hashlib
import io
import os
import socket
import ssl
import unittest
import urllib.error
import urllib.request
from urllib.parse import urlsplit

from server_env import read_env


ENV = read_env()


def raw_get(base, path):
    """Sends a GET and returns (everything received, how the connection ended)."""
    return raw_request(base, b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode())


def raw_request(base, request):
    """Sends the request's bytes and returns (everything received, how the
    connection ended)."""
    url = urlsplit(base)
    with socket.create_connection((url.hostname, url.port), timeout=10) as sock:
        sock.sendall(request)
        data = b""
        try:
            while True:
                part = sock.recv(65536)
                if not part:
                    return data, "closed"
                data += part
        except ConnectionResetError:
            return data, "reset"


def split_reply(data):
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n"), body


class FaultServer(unittest.TestCase):
    def test_replies(self):
        # path, status line, body as received, how the connection ends
        cases = [
            ("/truncated", "HTTP/1.1 200 OK", b"0123456789" * 5, "closed"),
            ("/stall?seconds=0.1", "HTTP/1.1 200 OK", b"stalled body\n", "closed"),
            ("/stall-headers?seconds=0.1", "HTTP/1.1 200 OK", b"stalled body\n", "closed"),
            ("/close-body", "HTTP/1.1 200 OK", b"stalled body\n", "closed"),
            ("/slow?bytes=3&delay=1", "HTTP/1.1 200 OK", b"sss", "closed"),
            ("/overstated?length=1099511627776&bytes=5", "HTTP/1.1 200 OK", b"ooooo", "closed"),
            ("/redirect-loop", "HTTP/1.1 302 Found", b"", "closed"),
            ("/nothing", None, b"", "closed"),
            ("/no-such-path", "HTTP/1.1 404 Not Found", b"no such path\n", "closed"),
        ]
        for path, status, body, end in cases:
            with self.subTest(path=path):
                data, how = raw_get(ENV["FAULT_URL"], path)
                self.assertEqual(how, end)
                if status is None:
                    self.assertEqual(data, b"")
                    continue
                lines, received = split_reply(data)
                self.assertEqual(lines[0], status)
                self.assertEqual(received, body)

    def test_truncated_announces_more_than_it_sends(self):
        lines, body = split_reply(raw_get(ENV["FAULT_URL"], "/truncated")[0])
        self.assertIn("Content-Length: 100", lines)
        self.assertEqual(len(body), 50)

    def test_overstated_announces_its_length(self):
        lines, body = split_reply(raw_get(ENV["FAULT_URL"], "/overstated")[0])
        self.assertIn("Content-Length: 16000000", lines)
        self.assertEqual(body, b"o" * 1000)

    def test_reset_arrives_mid_body(self):
        data, how = raw_get(ENV["FAULT_URL"], "/reset")
        self.assertEqual(how, "reset")
        self.assertLess(len(split_reply(data)[1]), 1048576)

    def test_chunked_body_decodes(self):
        with urllib.request.urlopen(ENV["FAULT_URL"] + "/chunked", timeout=10) as reply:
            self.assertEqual(reply.headers["Transfer-Encoding"], "chunked")
            self.assertEqual(reply.read(), b"Hello, chunked world!\n" + b"x" * 1000 + b"\n")

    def test_body_sum_reads_the_whole_body(self):
        body = bytes(range(256)) * 300
        answer = b"%d %s\n" % (len(body), hashlib.sha256(body).hexdigest().encode())
        chunked = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 7000]), body[i:i + 7000])
                           for i in range(0, len(body), 7000)) + b"0\r\n\r\n"
        login = "Authorization: Basic YW5uOnNlY3JldA==\r\n"  # ann:secret
        cases = [  # path, extra header lines, body as sent, status, reply
            ("/body-sum", "Content-Length: %d\r\n" % len(body), body, "200 OK", answer),
            ("/body-sum", "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n", chunked,
             "200 OK", answer),
            ("/body-sum?login=ann:secret", "Content-Length: %d\r\n" % len(body), body,
             "401 Unauthorized", b"login required\n"),
            ("/body-sum?login=ann:secret", "Content-Length: %d\r\n%s" % (len(body), login), body,
             "200 OK", answer),
            ("/body-sum?redirect=307", "Content-Length: %d\r\n" % len(body), body,
             "307 Redirect", b""),
        ]
        for path, extra, sent, status, reply in cases:
            with self.subTest(path=path, extra=extra):
                head = "PUT %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (path, extra)
                data, _ = raw_request(ENV["FAULT_URL"], head.encode() + sent)
                data = data.replace(b"HTTP/1.1 100 Continue\r\n\r\n", b"")
                lines, received = split_reply(data)
                self.assertEqual(lines[0], "HTTP/1.1 " + status)
                self.assertEqual(received, reply)

    def test_garbage_is_not_http(self):
        data, _ = raw_get(ENV["FAULT_URL"], "/garbage")
        self.assertFalse(data.startswith(b"HTTP/"))

    def test_endless_keeps_sending(self):
        url = urlsplit(ENV["FAULT_URL"])
        with socket.create_connection((url.hostname, url.port), timeout=10) as sock:
            sock.sendall(b"GET /endless HTTP/1.1\r\nHost: x\r\n\r\n")
            received = 0
            while received < 4 << 20:
                part = sock.recv(65536)
                self.assertTrue(part)
                received += len(part)


class Static(unittest.TestCase):
    def test_sums_match_the_tree(self):
        with open(os.path.join(ENV["STATIC_DIR"], "SHA256SUMS")) as f:
            sums = dict(reversed(line.split()) for line in f)
        self.assertEqual(set(sums), {"hello.txt", "1m.bin", "64m.bin"})
        for name in ("hello.txt", "1m.bin"):
            with urllib.request.urlopen(ENV["STATIC_URL"] + "/" + name, timeout=10) as reply:
                self.assertEqual(hashlib.sha256(reply.read()).hexdigest(), sums[name])

    def test_client_location_needs_a_client_certificate(self):
        url = ENV["HTTPS_URL"] + "/client/secret.txt"
        bare = ssl.create_default_context(cafile=ENV["HTTPS_CA"])
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(url, timeout=10, context=bare)
        self.assertEqual(refused.exception.code, 403)
        with_cert = ssl.create_default_context(cafile=ENV["HTTPS_CA"])
        with_cert.load_cert_chain(ENV["HTTPS_CLIENT_CERT"], ENV["HTTPS_CLIENT_KEY"])
        with urllib.request.urlopen(url, timeout=10, context=with_cert) as reply:
            self.assertEqual(reply.read(), b"client certificate accepted\n")

    def test_server_certificate_names_localhost(self):
        port = urlsplit(ENV["HTTPS_URL"]).port
        context = ssl.create_default_context(cafile=ENV["HTTPS_CA"])
        url = "https://localhost:%d/hello.txt" % port
        with urllib.request.urlopen(url, timeout=10, context=context) as reply:
            self.assertEqual(reply.read(), b"Hello from the test server.\n")


class Ftp(unittest.TestCase):
    def connect(self, *login):
        ftp = ftplib.FTP()
        url = urlsplit(ENV["FTP_URL"])
        self.addCleanup(ftp.close)
        ftp.connect(url.hostname, url.port, timeout=10)
        ftp.login(*login)
        return ftp

    def test_anonymous_reads_but_cannot_write(self):
        ftp = self.connect()
        self.assertEqual(sorted(ftp.nlst()), ["hello.txt", "numbers.txt", "sub"])
        with self.assertRaises(ftplib.error_perm):
            ftp.storbinary("STOR x.txt", io.BytesIO(b"x"))

    def test_user_writes_appends_and_renames(self):
        ftp = self.connect(ENV["FTP_USER"], ENV["FTP_PASS"])
        ftp.storbinary("STOR servers_check.txt", io.BytesIO(b"one\n"))
        ftp.storbinary("APPE servers_check.txt", io.BytesIO(b"two\n"))
        ftp.rename("servers_check.txt", "servers_checked.txt")
        with open(os.path.join(ENV["FTP_DIR"], "servers_checked.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\n")
        ftp.delete("servers_checked.txt")

    def test_wrong_password_is_refused(self):
        with self.assertRaises(ftplib.error_perm):
            self.connect(ENV["FTP_USER"], ENV["FTP_PASS"] + "x")


if __name__ == "__main__":
    unittest.main()
