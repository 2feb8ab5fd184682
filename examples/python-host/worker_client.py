"""Starts the vornel worker as a child process and talks to it the way it expects: one
JSON-RPC request per line on its standard input, one answer per line on its standard
output, its log on standard error. Several requests may be in flight, from any threads;
answers are matched to them by id. Standard library only: copy this file into a host.

    from worker_client import WorkerClient

    with WorkerClient("/opt/app/vornel-worker", env={**os.environ, "ORVA_LOG_DIR": logs}) as worker:
        pong = worker.call("Worker.Ping")
        plan = worker.call_async("AiPromotion.GenerateDirectProductPlan", {"product_name": "保温杯"})
        print(plan.result()["chapters"][0]["title"])
"""
from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import Future
from dataclasses import dataclass
from typing import Any, Callable, Mapping, Sequence

# How long to wait for each method's answer, in seconds. The worker bounds each method by
# its own deadline (README's method table); the margin covers reading the request and
# writing the answer on a loaded machine. Ping and the log test do no I/O beyond the log,
# and any other method is answered at once (-32601).
METHOD_DEADLINES: Mapping[str, float] = {
    "Worker.Ping": 10.0,
    "Worker.WriteTestLog": 10.0,
    "AiPromotion.AnalyzeProduct": 90.0,
    "AiPromotion.GenerateProjectReport": 150.0,
    "AiPromotion.GenerateDirectProductPlan": 120.0,
}
OTHER_METHOD_DEADLINE = 10.0
DEADLINE_MARGIN = 10.0

# The worker ends (exit status 0) on a longer line, so a request that big is refused here.
MAX_LINE_BYTES = 65_535


@dataclass(frozen=True)
class WorkerExit:
    """How the worker ended: its exit status, or minus the signal that ended it (as
    subprocess reports it)."""

    returncode: int

    @property
    def signal(self) -> str | None:
        if self.returncode >= 0:
            return None
        try:
            return signal.Signals(-self.returncode).name
        except ValueError:
            return f"signal {-self.returncode}"

    def __str__(self) -> str:
        if self.signal:
            return f"worker was ended by {self.signal}"
        return f"worker exited with status {self.returncode}"


class WorkerError(Exception):
    """The worker's own error answer: code and message as it sent them."""

    def __init__(self, method: str, error: Mapping[str, Any]):
        super().__init__(f"{method}: {error.get('message')} ({error.get('code')})")
        self.code = error.get("code")
        self.worker_message = error.get("message")
        self.data = error.get("data")


class DeadlineExceeded(Exception):
    def __init__(self, method: str, seconds: float):
        super().__init__(f"{method}: no answer within {seconds:g} s; the worker was ended")


class WorkerExited(Exception):
    """The worker ended before answering."""

    def __init__(self, method: str, exit: WorkerExit):
        super().__init__(f"{method}: no answer, {exit}")
        self.exit = exit


class RequestTooLarge(ValueError):
    def __init__(self, method: str, size: int):
        super().__init__(f"{method}: request of {size} bytes, the worker reads at most "
                         f"{MAX_LINE_BYTES} per line")


@dataclass
class _Waiting:
    method: str
    budget: float
    future: Future
    started_at: float | None = None  # when it became the oldest request waiting


def _print_log(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


class WorkerClient:
    """One running worker. Raises OSError when it cannot be started.

    env is the worker's whole environment (the ORVA_* settings), os.environ by default.
    on_log(line) gets each line the worker logs on standard error (by default copied to
    this process's standard error); it runs on a thread of its own and must not block for
    long, as a full pipe would stall the worker.
    """

    def __init__(self, command: str, *, args: Sequence[str] = (), env: Mapping[str, str] | None = None,
                 cwd: str | None = None, on_log: Callable[[str], None] = _print_log,
                 deadlines: Mapping[str, float] = METHOD_DEADLINES):
        self._deadlines = deadlines
        self._on_log = on_log
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)  # wakes the deadline watch
        self._write_lock = threading.Lock()  # whole lines, in the order they are registered
        self._next_id = 1
        # In the order sent, which is the order the worker answers in: it reads the next
        # line only after answering the one before.
        self._waiting: dict[int, _Waiting] = {}
        self._exit: WorkerExit | None = None
        self.exited: Future = Future()  # resolves with the WorkerExit

        # No console window for the worker when a GUI host starts it on Windows.
        flags = subprocess.CREATE_NO_WINDOW if os.name == "nt" else 0
        self.process = subprocess.Popen([command, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, cwd=cwd, creationflags=flags)
        self._log_reader = threading.Thread(target=self._read_log, name="vornel-worker log", daemon=True)
        for thread in (threading.Thread(target=self._read_answers, name="vornel-worker answers", daemon=True),
                       threading.Thread(target=self._watch_deadlines, name="vornel-worker deadlines", daemon=True),
                       self._log_reader):
            thread.start()

    def __enter__(self) -> WorkerClient:
        return self

    def __exit__(self, kind, value, traceback) -> None:
        if kind is None:
            self.close()
        else:
            self.kill()

    def call(self, method: str, params: Any = None, *, deadline: float | None = None) -> Any:
        """Sends one request and returns its result, or raises WorkerError,
        DeadlineExceeded, WorkerExited or RequestTooLarge."""
        return self.call_async(method, params, deadline=deadline).result()

    def call_async(self, method: str, params: Any = None, *, deadline: float | None = None) -> Future:
        """Sends one request; the Future holds its result or the exception call() raises.
        deadline (seconds) overrides the method's. Blocks while the worker's input pipe is
        full."""
        future: Future = Future()
        future.set_running_or_notify_cancel()  # an answer cannot be taken back
        budget = deadline if deadline is not None else (
            self._deadlines.get(method, OTHER_METHOD_DEADLINE) + DEADLINE_MARGIN)
        with self._write_lock:
            with self._lock:
                if self._exit is not None:
                    future.set_exception(WorkerExited(method, self._exit))
                    return future
                request_id = self._next_id
                self._next_id += 1
                request = {"jsonrpc": "2.0", "id": request_id, "method": method}
                if params is not None:
                    request["params"] = params
                # json.dumps escapes line feeds: one line of UTF-8.
                line = json.dumps(request, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
                if len(line) > MAX_LINE_BYTES:
                    future.set_exception(RequestTooLarge(method, len(line)))
                    return future
                self._waiting[request_id] = _Waiting(method, budget, future)
                self._changed.notify()
            try:
                self.process.stdin.write(line + b"\n")
                self.process.stdin.flush()
            except (OSError, ValueError):
                pass  # the worker has ended or its input was closed: the request fails with the exit
        return future

    def close(self, timeout: float | None = None) -> WorkerExit:
        """Closes the worker's input: it answers what it has been sent, then exits with
        status 0. Returns how it ended."""
        with self._write_lock:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        return self.wait(timeout)

    def kill(self) -> WorkerExit:
        self.process.kill()
        return self.wait()

    def wait(self, timeout: float | None = None) -> WorkerExit:
        """Waits for the end and for the last lines of the log."""
        exit = self.exited.result(timeout)
        self._log_reader.join(timeout)
        return exit

    def _read_answers(self) -> None:
        for raw in self.process.stdout:
            try:
                answer = json.loads(raw)
            except ValueError:
                self._on_log(f"[host] the worker wrote a line that is not JSON: {raw[:200]!r}")
                continue
            with self._lock:
                waiting = self._waiting.pop(answer.get("id"), None)
                self._changed.notify()
            if waiting is None:
                self._on_log(f"[host] the worker answered id {answer.get('id')!r}, which is not waiting")
            elif "error" in answer:
                waiting.future.set_exception(WorkerError(waiting.method, answer["error"]))
            else:
                waiting.future.set_result(answer.get("result"))
        # The worker's output closes when it ends.
        self.process.stdout.close()
        self._end(WorkerExit(self.process.wait()))

    def _read_log(self) -> None:
        for raw in self.process.stderr:
            self._on_log(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.process.stderr.close()

    def _watch_deadlines(self) -> None:
        # Only the oldest request waiting is being worked on; the ones behind it have not
        # been read yet, so its clock starts when it becomes the oldest.
        with self._lock:
            while self._exit is None:
                head_id, head = next(iter(self._waiting.items()), (None, None))
                if head is None:
                    self._changed.wait()
                    continue
                now = time.monotonic()
                if head.started_at is None:
                    head.started_at = now
                left = head.started_at + head.budget - now
                if left > 0:
                    self._changed.wait(left)
                    continue
                del self._waiting[head_id]
                break
            else:
                return
        # The worker gives up on a gateway at the method's own deadline; one still silent
        # past it is stuck, and every later request would wait behind it. Ending it is the
        # only way out: the requests behind fail with WorkerExited, and the host starts a
        # new worker.
        head.future.set_exception(DeadlineExceeded(head.method, head.budget))
        self.process.kill()

    def _end(self, exit: WorkerExit) -> None:
        # A write still under way has failed by now: the reading end is gone.
        with self._write_lock:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        with self._lock:
            self._exit = exit
            waiting = list(self._waiting.values())
            self._waiting.clear()
            self._changed.notify_all()
        for request in waiting:
            request.future.set_exception(WorkerExited(request.method, exit))
        self.exited.set_result(exit)
