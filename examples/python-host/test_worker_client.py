#!/usr/bin/env python3
"""Drives worker_client.py against a built worker, named by VORNEL_WORKER: the example
requests all in flight, error answers, the log, each way the worker can end; and, against
small stand-ins written here, what a real worker rarely does: answers out of order, or
none at all.

    VORNEL_WORKER=build/vornel-worker python3 examples/python-host/test_worker_client.py
"""
import json
import os
import socket
import sys
import threading
import unittest

from worker_client import (DeadlineExceeded, RequestTooLarge, WorkerClient, WorkerError,
                           WorkerExited)

WORKER = os.environ.get("VORNEL_WORKER", "")
REQUESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "requests.jsonl")

# A stand-in that reads COUNT requests, waits DELAY s, then answers them, in reverse order
# when asked, GAP s apart, each with its method's name as the result.
SCRIPTED_WORKER = """
import json, sys, time
count, delay, gap, reverse = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "1"
requests = [json.loads(sys.stdin.readline()) for _ in range(count)]
time.sleep(delay)
for i, r in enumerate(reversed(requests) if reverse else requests):
    if i:
        time.sleep(gap)
    print(json.dumps({"jsonrpc": "2.0", "id": r["id"], "result": r["method"]}), flush=True)
sys.stdin.read()
"""


class WorkerClientTest(unittest.TestCase):
    def start_worker(self, **settings):
        """The worker with no gateway unless one is given; its log collected."""
        env = {k: v for k, v in os.environ.items() if k not in ("ORVA_API_BASE_URL", "ORVA_AUTH_TOKEN")}
        log = []
        client = WorkerClient(WORKER, env={**env, **settings}, on_log=log.append)
        self.addCleanup(client.kill)  # whatever happened, no worker outlives its test
        return client, log

    def start_scripted_worker(self, count, delay=0.0, gap=0.0, reverse=False):
        client = WorkerClient(sys.executable, args=["-c", SCRIPTED_WORKER, str(count), str(delay), str(gap),
                                                    "1" if reverse else "0"])
        self.addCleanup(client.kill)
        return client

    def assert_exited(self, future, **fields):
        with self.assertRaises(WorkerExited) as raised:
            future.result(timeout=60)
        for name, value in fields.items():
            self.assertEqual(getattr(raised.exception.exit, name), value, raised.exception)

    def test_answers_one_request_per_method_all_sent_before_the_first_answer(self):
        with open(REQUESTS, encoding="utf-8") as lines:
            requests = {r["method"]: r.get("params") for r in map(json.loads, filter(str.strip, lines))}
        client, log = self.start_worker()
        calls = {method: client.call_async(method, params) for method, params in requests.items()}

        self.assertEqual(calls["Worker.Ping"].result()["message"], "pong from vornel worker")
        timestamp = requests["Worker.WriteTestLog"]["timestamp"]
        self.assertEqual(calls["Worker.WriteTestLog"].result(), {"timestamp": timestamp})
        error = calls["AiPromotion.AnalyzeProduct"].exception()
        self.assertIsInstance(error, WorkerError)
        self.assertEqual((error.code, error.worker_message), (-32020, "ORVA_API_BASE_URL is required"))
        report = calls["AiPromotion.GenerateProjectReport"].result()
        self.assertEqual((report["projectId"], len(report["sections"]), report["model"]),
                         ("proj-2026-spring", 7, "local-template"))
        plan = calls["AiPromotion.GenerateDirectProductPlan"].result()
        self.assertEqual((plan["source"], len(plan["chapters"])), ("template", 6))

        # Closing the input is the orderly end; the log was read from standard error meanwhile.
        exit = client.close()
        self.assertEqual((exit.returncode, exit.signal), (0, None))
        self.assertTrue(any(line.endswith(f"[test-log] Vornel worker log test at {timestamp}") for line in log),
                        "\n".join(log))
        self.assert_exited(client.call_async("Worker.Ping"), returncode=0)

    def test_error_answers_raise_with_the_code_and_message_the_worker_sent(self):
        cases = [
            ("Nope", None, -32601, "method not found"),
            ("AiPromotion.AnalyzeProduct", {"product": "sku-10086"}, -32602, "invalid params"),
            ("Worker.WriteTestLog", {"timestamp": 5}, -32602, "invalid params"),
            ("AiPromotion.GenerateProjectReport", {"projectId": "p"}, -32021, "product is required"),
            ("AiPromotion.GenerateDirectProductPlan", {"product_name": " "}, -32022, "product_name is required"),
        ]
        client, _ = self.start_worker()
        calls = [client.call_async(method, params) for method, params, _, _ in cases]
        for (method, _, code, message), call in zip(cases, calls):
            with self.subTest(method=method):
                error = call.exception()
                self.assertIsInstance(error, WorkerError)
                self.assertEqual((error.code, error.worker_message), (code, message))

        # Refused before it reaches the worker, which would end on it; the worker carries on.
        with self.assertRaises(RequestTooLarge):
            client.call("AiPromotion.GenerateDirectProductPlan", {"product_name": "保温杯" * 22_000})
        self.assertEqual(client.call("Worker.Ping")["message"], "pong from vornel worker")
        self.assertEqual(client.close().returncode, 0)

    def test_a_line_too_long_ends_the_worker_with_status_0_and_a_reason_in_its_log(self):
        client, log = self.start_worker()
        try:
            client.process.stdin.write(b"x" * 70_000 + b"\n")  # what a host must never send
            client.process.stdin.flush()
        except BrokenPipeError:
            pass  # the worker may end before it has read the rest of the line
        self.assert_exited(client.call_async("Worker.Ping"), returncode=0, signal=None)
        client.wait()
        self.assertTrue(any("server stopped: " in line for line in log), "\n".join(log))

    def test_a_worker_ended_from_outside_fails_every_request_in_flight(self):
        # A gateway that takes the connection and never answers holds the worker inside
        # the analysis.
        gateway = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(gateway.close)
        connected = threading.Event()
        accepted = []

        def accept():
            accepted.append(gateway.accept()[0])
            connected.set()
        threading.Thread(target=accept, daemon=True).start()
        self.addCleanup(lambda: [s.close() for s in accepted])

        client, _ = self.start_worker(ORVA_API_BASE_URL=f"http://127.0.0.1:{gateway.getsockname()[1]}",
                                      ORVA_AUTH_TOKEN="host-test")
        analysis = client.call_async("AiPromotion.AnalyzeProduct", {"product": {"id": "sku-10086"}})
        ping = client.call_async("Worker.Ping")
        self.assertTrue(connected.wait(60), "the worker never reached the gateway")
        client.kill()
        self.assert_exited(analysis, signal="SIGKILL")
        self.assert_exited(ping, signal="SIGKILL")

    def test_answers_are_matched_by_id_whatever_their_order(self):
        client = self.start_scripted_worker(3, reverse=True)
        methods = ["Worker.Ping", "Worker.WriteTestLog", "AiPromotion.GenerateDirectProductPlan"]
        calls = [client.call_async(m) for m in methods]
        self.assertEqual([c.result(timeout=60) for c in calls], methods)

    def test_a_requests_deadline_runs_from_when_the_requests_before_it_are_answered(self):
        # The second is answered 4.1 s after it was sent, past its 3 s deadline, but 0.1 s
        # after the first: it waited behind the first, as it does in a real worker. (The
        # margins are wide: the tests share a loaded machine.)
        client = self.start_scripted_worker(2, delay=4, gap=0.1)
        first = client.call_async("AiPromotion.AnalyzeProduct", {}, deadline=60)
        second = client.call_async("Worker.Ping", deadline=3)
        self.assertEqual([first.result(timeout=60), second.result(timeout=60)],
                         ["AiPromotion.AnalyzeProduct", "Worker.Ping"])

    def test_a_worker_silent_past_the_deadline_is_ended_and_the_requests_behind_fail(self):
        client = self.start_scripted_worker(3)  # never gets its third request
        first = client.call_async("AiPromotion.AnalyzeProduct", {}, deadline=0.2)
        behind = client.call_async("Worker.Ping")
        with self.assertRaises(DeadlineExceeded):
            first.result(timeout=60)
        self.assert_exited(behind, signal="SIGKILL")


if __name__ == "__main__":
    if not WORKER:
        sys.exit("usage: VORNEL_WORKER=path/to/vornel-worker test_worker_client.py")
    unittest.main()
