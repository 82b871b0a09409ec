"""Termination signals (SIGTERM, SIGHUP, SIGINT). A signal only marks the run as interrupted; the
operation stops at the next point where it can still put everything back (check), or at once
inside a region marked interruptible (a wait, a copy into a hidden staging entry), whose
caller undoes what the region did. Once an interruption has been raised, nothing raises
another, so the undoing and the finishing of a step past its point of no return run to their
end; shielded regions (the settling of a killed run's leftovers) never raise."""

import signal
from contextlib import contextmanager

from .errors import Interrupted

SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


class _State:
    pending = False  # a signal arrived
    raised = False  # the one Interrupted of the run has been raised
    open_regions = 0
    shields = 0


def _may_raise():
    return _State.pending and not _State.raised and not _State.shields


def _on_signal(signum, frame):
    _State.pending = True
    if _State.open_regions and _may_raise():
        _State.raised = True
        raise Interrupted()


def install():
    for signum in SIGNALS:
        signal.signal(signum, _on_signal)


def check():
    """Raises Interrupted when a signal is pending: called where stopping leaves nothing to
    undo but what the caller undoes."""
    if _may_raise():
        _State.raised = True
        raise Interrupted()


@contextmanager
def interruptible():
    """A region a signal ends at once (the caller undoes whatever it had done)."""
    check()
    _State.open_regions += 1
    try:
        yield
    finally:
        _State.open_regions -= 1


@contextmanager
def shielded():
    """A region no signal ends: it always runs to its end."""
    _State.shields += 1
    try:
        yield
    finally:
        _State.shields -= 1
