"""A plug-in's identity from KelvarineHost's scan modes (--scan-vst3, --scan-vst2, --scan-au),
run in a process group of its own under a time limit."""

import json
import os
import re
import signal
import subprocess
import tempfile

from .constants import DEFAULT_SCAN_TIMEOUT, HOST_APP, HOST_EXECUTABLE, MAX_REPORT_BYTES
from .errors import CliError
from .installation import installed_host
from .interruption import interruptible
from .paths import is_executable_file


def scan_timeout():
    value = os.environ.get("KELVARINE_SCAN_TIMEOUT", "")
    if not value:
        return DEFAULT_SCAN_TIMEOUT
    try:
        seconds = float(value)
    except ValueError:
        raise CliError("KELVARINE_SCAN_TIMEOUT is not a number of seconds: " + value)
    if not seconds > 0:
        raise CliError("KELVARINE_SCAN_TIMEOUT must be above 0: " + value)
    return seconds


def host_for_scan(places, runtime):
    """The Runtime folder's host, else the installed one."""
    path = os.path.join(runtime, HOST_APP, HOST_EXECUTABLE)
    if is_executable_file(path):
        return path
    installed, bundle = installed_host(places)
    if installed:
        return os.path.join(bundle, HOST_EXECUTABLE)
    raise CliError("KelvarineHost is neither in the Runtime folder (" + runtime + ") nor installed")


def last_report(text):
    """The JSON object that ends the output (a plug-in may have printed before it)."""
    value = None
    try:
        value = json.loads(text)
    except (ValueError, RecursionError):
        decoder = json.JSONDecoder()
        for match in reversed([m.start() for m in re.finditer(r"(?m)^\{", text)]):
            try:
                candidate, end = decoder.raw_decode(text, match)
            except (ValueError, RecursionError):
                continue
            if not text[end:].strip():
                value = candidate
                break
    return value if isinstance(value, dict) else None


def run_host_scan(host, fmt, path):
    flag = {"vst3": "--scan-vst3", "vst2": "--scan-vst2", "au": "--scan-au"}[fmt]
    timeout = scan_timeout()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            child = subprocess.Popen(
                [host, flag, path], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                start_new_session=True, close_fds=True,
            )
        except OSError as e:
            raise CliError("cannot start KelvarineHost (" + host + "): " + e.strerror)
        try:
            with interruptible():  # a signal ends the scan; nothing was changed yet
                status = child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            status = None
        finally:
            # The scan's own process group goes, whatever the plug-in started.
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except OSError:
                pass
            child.wait()
        if status is None:
            raise CliError(
                "KelvarineHost did not finish reading %s within %g s" % (path, timeout)
            )
        out.seek(0)
        text = out.read(MAX_REPORT_BYTES).decode("utf-8", "replace")
        err.seek(0)
        err_text = err.read(64 << 10).decode("utf-8", "replace").strip()
    report = last_report(text)
    if report is None:
        detail = err_text.splitlines()[-1] if err_text else "exit status %d" % status
        raise CliError("KelvarineHost gave no report for %s (%s)" % (path, detail))
    if report.get("ok") is not True:
        reason = report.get("error")
        raise CliError(
            "KelvarineHost cannot read %s: %s"
            % (path, reason if isinstance(reason, str) and reason else "no reason given")
        )
    if report.get("format") != fmt:
        raise CliError("KelvarineHost reported another format for " + path)
    return report
