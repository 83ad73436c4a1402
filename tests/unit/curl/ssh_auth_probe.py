#!/usr/bin/python3
"""An SSH server for one connection that only watches how the client tries
to log in: it offers public-key, password and keyboard-interactive login,
refuses every attempt, and prints one line per attempt ("publickey",
"password", ...), then "end". Before listening it writes a fresh RSA key to
HOME/.ssh/id_rsa (the file libcurl reads by default) and prints the port.

Usage: ssh_auth_probe.py HOME
"""

import os
import socket
import sys

import paramiko


class Refusing(paramiko.ServerInterface):
    def __init__(self):
        super().__init__()
        self.tried = []

    def get_allowed_auths(self, username):
        return "publickey,password,keyboard-interactive"

    def check_auth_none(self, username):
        return paramiko.AUTH_FAILED

    def check_auth_publickey(self, username, key):
        self.tried.append("publickey")
        return paramiko.AUTH_FAILED

    def check_auth_password(self, username, password):
        self.tried.append("password")
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        self.tried.append("keyboard-interactive")
        return paramiko.AUTH_FAILED


def main():
    ssh = os.path.join(sys.argv[1], ".ssh")
    os.makedirs(ssh, exist_ok=True)
    paramiko.RSAKey.generate(2048).write_private_key_file(os.path.join(ssh, "id_rsa"))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    transport = paramiko.Transport(conn)
    transport.add_server_key(paramiko.RSAKey.generate(2048))
    server = Refusing()
    try:
        transport.start_server(server=server)
    except EOFError:
        pass  # the client had finished and left before this returned
    # The client gives up once every method is refused.
    transport.join(30)
    transport.close()
    for method in server.tried:
        print(method)
    print("end", flush=True)


if __name__ == "__main__":
    main()
