#!/usr/bin/python3
"""HTTP server that misbehaves on purpose: truncated bodies, resets, stalls,
garbage replies, endless bodies, redirect loops. Standard library only; one
thread per connection. Every path is described in README.md next to this file.
"""
import argparse
import base64
import email.utils
import hashlib
import os
import signal
import socket
import struct
import threading
import time
import zlib
from urllib.parse import parse_qs, urlsplit

# Known bodies, so tests can compare what they received byte for byte.
TRUNCATED_BODY = b"0123456789" * 5          # 50 bytes sent of 100 announced
TRUNCATED_LENGTH = 100
RESET_SENT = 4096                           # bytes sent before the reset
RESET_LENGTH = 1048576                      # bytes announced
STALL_BODY = b"stalled body\n"
CHUNKS = [b"Hello, ", b"chunked ", b"world!\n", b"x" * 1000 + b"\n"]
ENDLESS_BLOCK = b"endless body " * 1260     # 16380 bytes per write
MAX_STALL = 600.0
MAX_BOMB = 1 << 30                          # bytes a gzip bomb inflates to, at most

stopping = threading.Event()


def response_head(status, headers):
    lines = ["HTTP/1.1 %s" % status] + ["%s: %s" % kv for kv in headers]
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")


def send_body(conn, status, body, content_type="text/plain", extra=()):
    headers = [("Content-Type", content_type), ("Content-Length", str(len(body)))]
    conn.sendall(response_head(status, headers + list(extra)) + body)


def seconds_arg(query, default=2.0):
    """The `seconds` query value, bounded so a bad value cannot pin a thread."""
    try:
        value = float(query.get("seconds", [default])[0])
    except ValueError:
        value = default
    return min(max(value, 0.0), MAX_STALL)


def bounded_int(text, default, limit):
    """text as a whole number in 0..limit; default when it is not one."""
    try:
        value = int(text)
    except ValueError:
        value = default
    return min(max(value, 0), limit)


def int_arg(query, name, default, limit):
    return bounded_int(query.get(name, [default])[0], default, limit)


def wait(seconds):
    """Sleeps, but wakes early when the server is shutting down."""
    return not stopping.wait(seconds)


def path_truncated(conn, query):
    headers = [("Content-Type", "text/plain"), ("Content-Length", str(TRUNCATED_LENGTH))]
    conn.sendall(response_head("200 OK", headers) + TRUNCATED_BODY)


def path_reset(conn, query):
    headers = [("Content-Type", "application/octet-stream"),
               ("Content-Length", str(RESET_LENGTH))]
    conn.sendall(response_head("200 OK", headers) + b"r" * RESET_SENT)
    # Linger with a zero timeout: close() then sends RST instead of FIN.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def path_stall(conn, query):
    headers = [("Content-Type", "text/plain"), ("Content-Length", str(len(STALL_BODY)))]
    conn.sendall(response_head("200 OK", headers))
    if wait(seconds_arg(query)):
        conn.sendall(STALL_BODY)


def path_stall_headers(conn, query):
    if wait(seconds_arg(query)):
        send_body(conn, "200 OK", STALL_BODY)


def path_garbage(conn, query):
    conn.sendall(b"THIS IS NOT HTTP\r\n\r\nnonsense\r\n")


def path_bad_header(conn, query):
    conn.sendall(b"HTTP/1.1 200 OK\r\nThis line has no colon\r\nContent-Length: 0\r\n\r\n")


def path_nothing(conn, query):
    pass


def path_endless(conn, query):
    conn.sendall(response_head("200 OK", [("Content-Type", "application/octet-stream")]))
    while not stopping.is_set():
        conn.sendall(ENDLESS_BLOCK)


def path_redirect_loop(conn, query):
    send_body(conn, "302 Found", b"", extra=[("Location", "/redirect-loop")])


def path_chunked(conn, query):
    """The four CHUNKS, or with `bytes` one chunk of that many "x"."""
    head = response_head("200 OK", [("Content-Type", "text/plain"),
                                    ("Transfer-Encoding", "chunked")])
    chunks = CHUNKS
    if "bytes" in query:
        chunks = [b"x" * int_arg(query, "bytes", 1000, 1 << 20)]
    body = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in chunks)
    conn.sendall(head + body + b"0\r\n\r\n")


def path_gzip_bomb(conn, query):
    """`bytes` zero bytes (default 64 MiB, at most MAX_BOMB), gzip-encoded:
    the announced length is the compressed one, about a thousandth."""
    count = int_arg(query, "bytes", 64 << 20, MAX_BOMB)
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    parts = [packer.compress(block[:min(len(block), count - done)])
             for done in range(0, count, len(block))]
    body = b"".join(parts) + packer.flush()
    send_body(conn, "200 OK", body, "application/octet-stream",
              extra=[("Content-Encoding", "gzip")])


def path_bad_chunked(conn, query):
    head = response_head("200 OK", [("Content-Type", "text/plain"),
                                    ("Transfer-Encoding", "chunked")])
    conn.sendall(head + b"5\r\nHello\r\nzz\r\nnot a chunk\r\n")


def path_slow(conn, query):
    """`bytes` bytes of "s", one every `delay` milliseconds: a slow but live body."""
    count = int_arg(query, "bytes", 10, 1 << 20)
    delay = int_arg(query, "delay", 100, 10000) / 1000.0
    headers = [("Content-Type", "text/plain"), ("Content-Length", str(count))]
    conn.sendall(response_head("200 OK", headers))
    for _ in range(count):
        if not wait(delay):
            return
        conn.sendall(b"s")


def path_overstated(conn, query):
    """`Content-Length: length`, then only `bytes` bytes of "o" and close: a
    server that claims far more than it sends."""
    length = int_arg(query, "length", 16000000, 1 << 62)
    count = int_arg(query, "bytes", 1000, 1 << 20)
    headers = [("Content-Type", "application/octet-stream"), ("Content-Length", str(length))]
    conn.sendall(response_head("200 OK", headers) + b"o" * min(count, length))


def path_close_body(conn, query):
    """A body with no length, ended by closing the connection (valid HTTP/1.1)."""
    conn.sendall(response_head("200 OK", [("Content-Type", "text/plain")]) + STALL_BODY)


def header_value(head, name):
    """The value of the first header `name` in a request head, or None."""
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return None


def read_exactly(conn, data, count):
    """`count` bytes: those of `data` first, then from the connection."""
    while len(data) < count:
        part = conn.recv(min(65536, count - len(data)))
        if not part:
            raise OSError("the client left mid-body")
        data += part
    return data[:count], data[count:]


def read_until(conn, data, marker):
    """The bytes before `marker` and those after it, reading more from the
    connection as needed; OSError when the client leaves or sends 64 KiB
    without it."""
    while marker not in data:
        part = conn.recv(4096)
        if not part or len(data) > 65536:
            raise OSError("no %r" % marker)
        data += part
    before, after = data.split(marker, 1)
    return before, after


def read_body(conn, head, rest):
    """The request body, by Content-Length or chunked, after a 100 Continue
    when the client waits for one."""
    if (header_value(head, "expect") or "").lower() == "100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if (header_value(head, "transfer-encoding") or "").lower() == "chunked":
        body = b""
        while True:
            line, rest = read_until(conn, rest, b"\r\n")
            size = int(line.split(b";")[0], 16)
            chunk, rest = read_exactly(conn, rest, size + 2)
            if size == 0:
                return body
            body += chunk[:-2]
    body, _ = read_exactly(conn, rest, int(header_value(head, "content-length") or 0))
    return body


def path_body_sum(conn, query, head, rest):
    """Reads the whole body, then answers its size and SHA-256. With
    `redirect=CODE` it answers that redirect to plain /body-sum instead; with
    `login=user:password`, a request without that Basic login gets 401. Both
    come only after the body was read, so the client must send it again."""
    body = read_body(conn, head, rest)
    code = int_arg(query, "redirect", 0, 399)
    if code >= 300:
        send_body(conn, "%d Redirect" % code, b"", extra=[("Location", "/body-sum")])
        return
    login = query.get("login", [None])[0]
    if login is not None:
        wanted = "Basic " + base64.b64encode(login.encode()).decode()
        if header_value(head, "authorization") != wanted:
            send_body(conn, "401 Unauthorized", b"login required\n",
                      extra=[("WWW-Authenticate", 'Basic realm="fault"')])
            return
    send_body(conn, "200 OK", b"%d %s\n" % (len(body), hashlib.sha256(body).hexdigest().encode()))


# Per-key state of /sequence and /cut, so that tests running at once never
# share a count: the requests seen for each key and when they came.
keyed_lock = threading.Lock()
keyed_requests = {}
clock_start = time.monotonic()


def count_request(query):
    """This request's number (0 for the first) under its `key`, noting its time."""
    key = query.get("key", [""])[0]
    with keyed_lock:
        times = keyed_requests.setdefault(key, [])
        times.append(time.monotonic() - clock_start)
        return len(times) - 1


def path_sequence(conn, query, head, rest):
    """Answers the statuses of `codes` (e.g. 503,503,200) in turn, one per
    request under `key`, the last one from then on. A status other than 2xx
    carries `Retry-After: retry_after` when given (seconds or a date; `in:N`
    is the date N seconds ahead). The
    request body is read first; a 2xx answer tells the attempt's number and
    the body's size and SHA-256."""
    body = read_body(conn, head, rest)
    attempt = count_request(query)
    codes = [int(c) for c in query.get("codes", ["200"])[0].split(",") if c.strip().isdigit()]
    code = (codes or [200])[min(attempt, len(codes) - 1)] if codes else 200
    if 200 <= code < 300:
        answer = b"attempt %d body %d %s\n" % (attempt, len(body),
                                                hashlib.sha256(body).hexdigest().encode())
        send_body(conn, "%d OK" % code, answer)
        return
    extra = []
    if "retry_after" in query:
        after = query["retry_after"][0]
        if after.startswith("in:"):  # a date that many seconds ahead
            after = email.utils.formatdate(time.time() + bounded_int(after[3:], 0, 600),
                                           usegmt=True)
        extra.append(("Retry-After", after))
    send_body(conn, "%d Failed" % code, b"error page %d of attempt %d\n" % (code, attempt),
              extra=extra)


def path_times(conn, query):
    """The seconds (server clock) at which each request under `key` came,
    one per line."""
    with keyed_lock:
        times = list(keyed_requests.get(query.get("key", [""])[0], []))
    send_body(conn, "200 OK", "".join("%.6f\n" % t for t in times).encode())


def cut_body(size):
    """The body of /cut: `size` seeded pseudo-random bytes."""
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(b"cut %d" % block).digest()
        block += 1
    return bytes(out[:size])


def path_cut(conn, query, head, rest):
    """A body of `size` bytes (default 100000) whose first answer under `key`
    stops after `bytes` bytes (default 30000) and closes. `validator` (etag,
    modified or none) says what the answers carry besides `Accept-Ranges:
    bytes` (none: neither header, so the body cannot be resumed). A later
    `Range: bytes=N-` with a matching `If-Range` gets the rest (206); a
    stale one gets the whole body. With `change=1` each answer has another
    ETag. With `sum=1` it answers the body's SHA-256 instead."""
    size = int_arg(query, "size", 100000, 1 << 26)
    body = cut_body(size)
    if "sum" in query:
        send_body(conn, "200 OK", hashlib.sha256(body).hexdigest().encode() + b"\n")
        return
    read_body(conn, head, rest)
    attempt = count_request(query)
    validator = query.get("validator", ["etag"])[0]
    extra = []
    tag = '"cut-%d"' % size
    if "change" in query:  # a new ETag per answer: an If-Range never matches
        tag = '"cut-%d-%d"' % (size, attempt)
    modified = "Wed, 21 Oct 2015 07:28:00 GMT"
    if validator == "etag":
        extra = [("Accept-Ranges", "bytes"), ("ETag", tag)]
    elif validator == "modified":
        extra = [("Accept-Ranges", "bytes"), ("Last-Modified", modified)]
    wanted = header_value(head, "range") or ""
    condition = header_value(head, "if-range")
    start = 0
    if wanted.startswith("bytes=") and wanted.endswith("-") and validator != "none" and \
            condition in (tag, modified):
        start = min(bounded_int(wanted[6:-1], 0, size), size)
    headers = [("Content-Type", "application/octet-stream"),
               ("Content-Length", str(size - start))] + extra
    status = "200 OK"
    if start > 0:
        status = "206 Partial Content"
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)))
    part = body[start:]
    if attempt == 0:
        part = part[:int_arg(query, "bytes", 30000, size)]
    conn.sendall(response_head(status, headers) + part)


def path_index(conn, query):
    body = "".join(p + "\n" for p in sorted(list(PATHS) + list(BODY_PATHS))).encode()
    send_body(conn, "200 OK", body)


PATHS = {
    "/": path_index,
    "/truncated": path_truncated,
    "/reset": path_reset,
    "/stall": path_stall,
    "/stall-headers": path_stall_headers,
    "/garbage": path_garbage,
    "/bad-header": path_bad_header,
    "/nothing": path_nothing,
    "/endless": path_endless,
    "/redirect-loop": path_redirect_loop,
    "/chunked": path_chunked,
    "/gzip-bomb": path_gzip_bomb,
    "/bad-chunked": path_bad_chunked,
    "/slow": path_slow,
    "/overstated": path_overstated,
    "/close-body": path_close_body,
    "/times": path_times,
}

# Paths that read the request: they are given its head and the bytes read
# past it.
BODY_PATHS = {
    "/body-sum": path_body_sum,
    "/sequence": path_sequence,
    "/cut": path_cut,
}


def read_request_head(conn):
    """Reads up to the blank line ending the request head: the head and the
    bytes read past it, or None if the client left."""
    try:
        head, rest = read_until(conn, b"", b"\r\n\r\n")
    except OSError:
        return None
    return head.decode("latin-1"), rest


def serve_connection(conn):
    with conn:
        try:
            request = read_request_head(conn)
            if request is None:
                return
            head, rest = request
            parts = head.split("\r\n", 1)[0].split(" ")
            if len(parts) != 3:
                send_body(conn, "400 Bad Request", b"bad request line\n")
                return
            target = urlsplit(parts[1])
            if target.path in BODY_PATHS:
                BODY_PATHS[target.path](conn, parse_qs(target.query), head, rest)
                return
            handler = PATHS.get(target.path)
            if handler is None:
                send_body(conn, "404 Not Found", b"no such path\n")
                return
            handler(conn, parse_qs(target.query))
        except OSError:
            pass  # The client went away; that is what several paths wait for.


def serve(listener):
    listener.settimeout(0.5)
    while not stopping.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        threading.Thread(target=serve_connection, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--fd", type=int, help="an already listening socket to serve")
    where.add_argument("--port", type=int, help="port on 127.0.0.1 to listen on (0: any)")
    args = parser.parse_args()
    if args.fd is not None:
        listener = socket.socket(fileno=args.fd)
    else:
        listener = socket.create_server(("127.0.0.1", args.port))
        print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    serve(listener)
    os._exit(0)


if __name__ == "__main__":
    main()
