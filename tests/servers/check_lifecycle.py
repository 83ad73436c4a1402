#!/usr/bin/python3
"""Holds `servers start/stop/run` to their promises: the command's exit code
comes back, nothing keeps running afterwards, a stale folder is taken over and
a folder with foreign files is left alone. Starts servers of its own.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "servers")


def processes_in(folder):
    """Live pids working in folder: every server and worker runs there."""
    folder = os.path.realpath(folder)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
            if not zombie and os.readlink("/proc/%s/cwd" % entry) == folder:
                found.append(int(entry))
        except OSError:
            pass
    return found


class Lifecycle(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarsk-lifecycle-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.addCleanup(subprocess.run, [SERVERS, "stop", self.dir])

    def servers(self, *args):
        return subprocess.run([SERVERS, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_run_returns_the_command_status_and_leaves_nothing(self):
        script = 'echo "$FTP_DIR" > %s/ftp_dir; test -n "$HTTPBIN_URL" && exit 7' % self.dir
        self.assertEqual(self.servers("run", "sh", "-c", script).returncode, 7)
        with open(os.path.join(self.dir, "ftp_dir")) as f:
            used = os.path.dirname(os.path.dirname(f.read().strip()))
        self.assertFalse(os.path.exists(used))
        self.assertEqual(processes_in(used), [])

    def test_start_takes_over_a_stale_folder_and_stop_ends_all(self):
        servers_dir = os.path.join(self.dir, "servers")
        started = self.servers("start", servers_dir)
        self.assertEqual(started.returncode, 0)
        # The shell line start prints loads the variables.
        out = started.stdout.decode()
        self.assertIn(os.path.join(servers_dir, "env"), out)
        load = out.split("load them into a shell:", 1)[1].splitlines()[0].strip()
        shell = subprocess.run(["sh", "-c", load + '; echo "$HTTPBIN_URL"'],
                               stdout=subprocess.PIPE, check=True)
        self.assertTrue(shell.stdout.startswith(b"http://127.0.0.1:"))
        first = processes_in(servers_dir)
        self.assertGreaterEqual(len(first), 4)
        self.assertEqual(self.servers("start", servers_dir).returncode, 0)
        second = processes_in(servers_dir)
        self.assertTrue(second)
        self.assertEqual(set(first) & set(second), set())
        self.assertEqual(self.servers("stop", servers_dir).returncode, 0)
        self.assertEqual(processes_in(servers_dir), [])
        self.assertTrue(os.path.exists(os.path.join(servers_dir, "env")))

    def test_start_refuses_a_folder_with_foreign_files(self):
        keep = os.path.join(self.dir, "keep.txt")
        with open(keep, "w") as f:
            f.write("mine\n")
        result = self.servers("start", self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"keep.txt", result.stderr)
        self.assertEqual(os.listdir(self.dir), ["keep.txt"])


if __name__ == "__main__":
    unittest.main()
