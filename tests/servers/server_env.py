"""The test servers' variables for Python tests: the env file that
`tests/servers/servers start` writes (NAME=value lines). A test outside this
folder puts the folder on sys.path before importing it."""
import os


def read_env(path=None):
    """The file's variables; path defaults to TARSK_SERVERS_ENV."""
    values = {}
    with open(path or os.environ["TARSK_SERVERS_ENV"]) as f:
        for line in f:
            name, sep, value = line.rstrip("\n").partition("=")
            if sep and name:
                values[name] = value
    return values


def with_servers(path=None):
    """This process's environment with the servers' variables added."""
    return dict(os.environ, **read_env(path))
