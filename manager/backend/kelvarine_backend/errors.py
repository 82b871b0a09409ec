"""Failures: the error the manager reads as one line on standard error, the end of an operation
by a termination signal, and the test hook that fails an operation at a named step."""

import os
import re
import shutil


class CliError(Exception):
    """A failure reported to the manager as one line on standard error."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    """A termination signal ended the operation; message says what it had done by then (empty:
    everything was put back as it was)."""

    def __init__(self, message=""):
        super().__init__(message)
        self.message = message


def one_line(text):
    text = " ".join(str(text).split())
    return text if text else "failed"


def fault_point(step):
    # Test hook: makes an operation fail at a named step so that its rollback can be checked.
    if os.environ.get("KELVARINE_FAULT", "") == step:
        raise CliError("injected failure at step " + step)


def describe_failure(failure):
    if isinstance(failure, CliError):
        return str(failure)
    if isinstance(failure, OSError):
        return copy_failure_text(failure)
    if isinstance(failure, Interrupted):
        return "interrupted"
    return "%s: %s" % (type(failure).__name__, failure)


def copy_failure_text(failure):
    """One line for a failed copy or file operation (a copy of a folder fails with the list of
    its failed files: the first one tells, the count tells the rest)."""
    if isinstance(failure, shutil.Error):
        failed = failure.args[0] if failure.args else None
        if isinstance(failed, list) and failed:
            first = failed[0]
            reason = first[2] if isinstance(first, tuple) and len(first) == 3 else first
            text = re.sub(r"^\[Errno \d+\] ", "", str(reason))
            if len(failed) > 1:
                text += " (and %d more files)" % (len(failed) - 1)
            return one_line(text)
    if isinstance(failure, OSError) and failure.strerror:
        name = failure.filename
        if isinstance(name, bytes):
            name = os.fsdecode(name)
        where = name + ": " if isinstance(name, str) and name else ""
        return one_line(where + failure.strerror)
    return one_line(failure)
