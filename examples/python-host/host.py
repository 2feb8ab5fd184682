#!/usr/bin/env python3
"""A minimal host: starts the worker, sends it every request in a file at once (one
JSON-RPC request per line; their ids are replaced by the client's own), prints each
answer as `method → result` or `method → error code message` as it arrives, then closes
the worker's input and reports how it ended. The worker's log goes to standard error.

    python3 examples/python-host/host.py build/vornel-worker [examples/requests.jsonl]
"""
import json
import os
import sys
from concurrent.futures import as_completed

from worker_client import WorkerClient, WorkerError


def main() -> int:
    if len(sys.argv) < 2:
        print("usage: host.py WORKER [REQUESTS.jsonl]", file=sys.stderr)
        return 2
    worker = os.path.abspath(sys.argv[1])
    requests_file = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "requests.jsonl")
    with open(requests_file, encoding="utf-8") as lines:
        requests = [json.loads(line) for line in lines if line.strip()]

    try:
        client = WorkerClient(worker)
    except OSError as error:
        print(f"worker could not be started: {error}", file=sys.stderr)
        return 1
    failed = False
    calls = {client.call_async(r["method"], r.get("params")): r["method"] for r in requests}
    for done in as_completed(calls):
        method = calls[done]
        try:
            print(f"{method} → {json.dumps(done.result(), ensure_ascii=False)}", flush=True)
        except WorkerError as error:
            # An error answer is the worker doing its job; anything else means it is gone.
            print(f"{method} → error {error.code} {error.worker_message}", flush=True)
        except Exception as error:
            print(error, flush=True)
            failed = True
    exit = client.close()
    print(exit, file=sys.stderr)
    return 1 if failed or exit.returncode != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
