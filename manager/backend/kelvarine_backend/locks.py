"""The locks that keep two back-end runs apart: one on config.json, one on the plug-in
folders (wrap, unwrap, host and rack installation)."""

import errno
import fcntl
import os
import time

from .constants import LOCK_WAIT_SECONDS
from .errors import CliError
from .interruption import interruptible


class FileLock:
    """An exclusive flock on a lock file, waited for at most LOCK_WAIT_SECONDS."""

    def __init__(self, path, what):
        self.path = path
        self.what = what
        self.fd = -1

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | getattr(os, "O_CLOEXEC", 0), 0o644)
        try:
            with interruptible():  # a signal ends the wait; nothing was changed yet
                self._wait()
        except BaseException:
            os.close(self.fd)
            self.fd = -1
            raise
        return self

    def _wait(self):
        deadline = time.monotonic() + LOCK_WAIT_SECONDS
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except OSError as e:
                if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
                    raise
            if time.monotonic() > deadline:
                raise CliError("another Kelvarine operation holds " + self.what + "; try again")
            time.sleep(0.02)

    def __exit__(self, *exc):
        if self.fd >= 0:
            os.close(self.fd)  # closing releases the lock
            self.fd = -1
        return False


def config_lock(places):
    return FileLock(os.path.join(places.kelvarine, ".config.json.lock"), "config.json")


def operation_lock(places):
    return FileLock(os.path.join(places.kelvarine, ".operation.lock"), "the plug-in folders")
