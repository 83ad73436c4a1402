#!/usr/bin/python3
"""FTP server for the tests (pyftpdlib): anonymous read-only access to one tree
and one writable user, on a listening socket it is handed. The user's password
comes from the environment (FTP_PASS), never from the command line.
"""
import argparse
import logging
import os
import socket

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fd", type=int, required=True, help="listening socket to serve")
    parser.add_argument("--anonymous-root", required=True, help="tree anonymous users may read")
    parser.add_argument("--user", required=True, help="name of the writable user")
    parser.add_argument("--home", required=True, help="the writable user's home folder")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.anonymous_root, perm="elr")
    # e l r: change folder, list, read; a d f m w M T: append, delete, rename,
    # make folders, store, change mode, change times.
    authorizer.add_user(args.user, os.environ["FTP_PASS"], args.home, perm="elradfmwMT")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "tarsk test FTP server ready."
    # Data connections stay on the loopback address the client came in on;
    # passive ports are whatever free port the kernel hands out.
    handler.permit_foreign_addresses = False
    # Answer a failed login at once: tests of bad passwords need no pause.
    handler.auth_failed_timeout = 0

    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
    listener = socket.socket(fileno=args.fd)
    FTPServer(listener, handler).serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
