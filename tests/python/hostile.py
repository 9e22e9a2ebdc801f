"""Hostile inputs, each run in a child process under a memory limit and a timeout.

A case is a piece of Python source run in a fresh interpreter (with the test's PYTHONPATH);
it may leave a JSON-able summary of what it got in the variable `result`. `run` answers an
`Outcome`: the summary, or the exception the case raised, or the signal that ended the child,
or the timeout; with the child's peak resident memory. `check` asserts what every hostile case
must show: a result or a clear exception, never a signal or a hang, and bounded memory.

    outcome = hostile.run('''
        from qavo_vodoziv.loader.html import HTMLFlatLoader
        result = len(HTMLFlatLoader().load(PAGE))
    ''', PAGE="<html><body>" + "<div>" * 100_000 + "</body></html>")
    hostile.check(outcome, raises="HtmlLoadException", match="max_depth")

Values given as keywords are handed to the case as global names (through a JSON file, so
they must be JSON-able: strings, numbers, lists, maps).
"""

import dataclasses
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

GIB = 1 << 30

#: The peak resident memory a case may reach (any input under 3 MB).
MAX_RSS = 3 * GIB // 2

#: The address-space limit of the child: past it an allocation fails in the child (a
#: MemoryError or a library error) instead of exhausting the machine.
MEMORY_LIMIT = 3 * GIB

_CHILD = r"""
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    case = json.load(f)
namespace = dict(case["values"])
namespace["__name__"] = "__hostile_case__"
try:
    exec(compile(case["code"], "<hostile case>", "exec"), namespace)
    out = {"status": "result", "value": namespace.get("result")}
except BaseException as e:
    out = {"status": "error", "type": type(e).__name__, "module": type(e).__module__, "message": str(e)}
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(out, f, default=repr)
"""


@dataclasses.dataclass
class Outcome:
    status: str  # "result", "error", "signal", "timeout" or "crash" (no answer, no signal)
    value: object = None  # the case's `result`
    error_type: str = ""  # the exception's class name
    message: str = ""  # the exception's text
    signal: int = 0
    returncode: int = 0
    peak_rss: int = 0  # bytes
    seconds: float = 0.0
    stderr: str = ""

    def __str__(self):
        head = f"{self.status} after {self.seconds:.1f} s, peak RSS {self.peak_rss / (1 << 20):.0f} MB"
        if self.status == "error":
            return f"{head}: {self.error_type}: {self.message[:500]}"
        if self.status == "signal":
            return f"{head}: signal {signal.Signals(self.signal).name}\n{self.stderr[-2000:]}"
        if self.status == "crash":
            return f"{head}: exit status {self.returncode}\n{self.stderr[-2000:]}"
        return f"{head}: {str(self.value)[:500]}"


def wait_with_usage(proc, timeout):
    """Waits for the child `proc`, killing it after `timeout` seconds, and answers (its wait
    status, its resource usage, whether it timed out). os.wait4 reaps this child alone, so the
    usage is its own, not the peak of every child so far."""
    start = time.monotonic()
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - start > timeout:
            proc.kill()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            return status, usage, True
        time.sleep(0.01)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return status, usage, False


#: Only to end a case that hangs: the slowest case takes some ten seconds on a quiet machine, and
#: a loaded one stretches that many times over.
TIMEOUT = 600


def run(code, *, timeout=TIMEOUT, memory_limit=MEMORY_LIMIT, **values):
    """Runs `code` in a child interpreter; see the module's text."""
    with tempfile.TemporaryDirectory(prefix="hostile-") as tmp:
        case_path = os.path.join(tmp, "case.json")
        answer_path = os.path.join(tmp, "answer.json")
        with open(case_path, "w", encoding="utf-8") as f:
            json.dump({"code": textwrap.dedent(code), "values": values}, f)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        # The child runs in the temporary folder: the package path must not be relative.
        env = dict(os.environ)
        if env.get("PYTHONPATH"):
            env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
        with open(os.path.join(tmp, "stderr"), "w+b") as err:
            start = time.monotonic()
            proc = subprocess.Popen([sys.executable, "-c", _CHILD, case_path, answer_path], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, preexec_fn=limit, cwd=tmp, env=env)
            status, usage, timed_out = wait_with_usage(proc, timeout)
            seconds = time.monotonic() - start
            err.seek(0)
            stderr = err.read().decode("utf-8", "replace")
        outcome = Outcome(status="crash", returncode=proc.returncode, peak_rss=usage.ru_maxrss * 1024,
                          seconds=seconds, stderr=stderr)
        if timed_out:
            outcome.status = "timeout"
        elif os.WIFSIGNALED(status):
            outcome.status = "signal"
            outcome.signal = os.WTERMSIG(status)
        elif os.path.exists(answer_path):
            with open(answer_path, encoding="utf-8") as f:
                answer = json.load(f)
            outcome.status = answer["status"]
            outcome.value = answer.get("value")
            outcome.error_type = answer.get("type", "")
            outcome.message = answer.get("message", "")
        return outcome


def check(outcome, *, raises=None, match=None, max_rss=MAX_RSS):
    """Asserts a clear ending within bounds: the exception named `raises` (a class name, or a
    tuple of them) whose text holds `match`, or a result when `raises` is None. Answers the
    case's result."""
    assert outcome.status in ("result", "error"), str(outcome)
    assert outcome.peak_rss < max_rss, str(outcome)
    if raises is None:
        assert outcome.status == "result", str(outcome)
        return outcome.value
    names = (raises,) if isinstance(raises, str) else tuple(raises)
    assert outcome.status == "error" and outcome.error_type in names, str(outcome)
    if match is not None:
        assert match in outcome.message, str(outcome)
    return None
