"""The one door of every change the back end makes to a file or folder (a rename, a file
copied, written or removed, a staging folder made): before_change is called right before it.

Test hook, inert unless its variables are set (the manager sets neither):
    KELVARINE_TEST_CHANGES   a file to which each change is appended as "N KIND PATH"
    KELVARINE_TEST_STOP_AT   "N:KILL" or "N:TERM": the run sends itself SIGKILL or SIGTERM
                             right before its Nth change
so that a test can list an operation's changes and stop a run before each of them."""

import os
import signal

_STOP_SIGNALS = {"KILL": signal.SIGKILL, "TERM": signal.SIGTERM}


def _stop_point(text):
    count, _, name = text.partition(":")
    try:
        number = int(count)
    except ValueError:
        return None
    if number < 1 or name not in _STOP_SIGNALS:
        return None
    return number, _STOP_SIGNALS[name]


class _Hook:
    count = 0
    log = os.environ.get("KELVARINE_TEST_CHANGES", "")
    stop = _stop_point(os.environ.get("KELVARINE_TEST_STOP_AT", ""))


def before_change(kind, path):
    if not _Hook.log and not _Hook.stop:
        return
    _Hook.count += 1
    if _Hook.log:
        line = "%d %s %s\n" % (_Hook.count, kind, path)
        with open(_Hook.log, "ab") as f:
            f.write(line.encode("utf-8", "backslashreplace"))
    if _Hook.stop and _Hook.stop[0] == _Hook.count:
        os.kill(os.getpid(), _Hook.stop[1])
