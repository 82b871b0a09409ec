"""Failures: the error the manager reads as one line on standard error, the signal that rolls
an operation back, and the test hook that fails an operation at a named step."""

import os


class CliError(Exception):
    """A failure reported to the manager as one line on standard error."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    """A termination signal arrived; operations in progress roll back."""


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
        return "%s: %s" % (failure.filename or "", failure.strerror or failure)
    if isinstance(failure, Interrupted):
        return "interrupted"
    return "%s: %s" % (type(failure).__name__, failure)
