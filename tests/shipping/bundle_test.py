#!/usr/bin/env python3
"""Checks the worker as a host ships it: the files that travel together, and that the
worker answers from the folder it was unpacked or installed into, nowhere else.

    bundle_test.py --install-from BUILD [--cmake CMAKE]   cmake --install BUILD first
    bundle_test.py --archive dist/vornel-worker-<version>-linux-amd64.tar.gz
    bundle_test.py --archive dist/vornel-worker-<version>-windows-amd64.zip --wine WINE

The worker is started from another working directory, with a gateway of this script's
own on 127.0.0.1. On Linux it also shows what a host's user sees when the HTTP module
cannot be loaded: no module beside the worker, or no libcurl on the machine. Standard
library only, apart from patchelf for that last case.
"""
import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest
import zipfile

TEXTS = {"README.md", "LICENSE", "THIRD-PARTY-NOTICES"}
LINUX_FILES = TEXTS | {"vornel-worker", "vornel-http.so"}
WINDOWS_FILES = TEXTS | {"vornel-worker.exe"}
# Generous: under Wine the first start in a prefix can take seconds, under ASan too.
RUN_TIMEOUT = 120

ANALYSIS = {"jsonrpc": "2.0", "id": 3, "method": "AiPromotion.AnalyzeProduct",
            "params": {"product": {"id": "sku-10086", "productName": "儿童保温杯"}}}
PING = {"jsonrpc": "2.0", "id": 1, "method": "Worker.Ping"}
SAVED = {"summary": "点击率高于类目均值，转化偏低", "actions": ["补强详情页证据"]}

options = argparse.Namespace()


class Gateway:
    """A chat-completions gateway that answers every post with a save_result tool call
    and remembers what it was sent."""

    def __init__(self):
        self.requests = []
        gateway = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                gateway.requests.append((self.path, dict(self.headers), body))
                call = {"id": "call-1", "type": "function",
                        "function": {"name": "save_result",
                                     "arguments": json.dumps(SAVED, ensure_ascii=False)}}
                reply = json.dumps({"choices": [{"message": {"role": "assistant",
                                                             "tool_calls": [call]}}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def worker_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVA_")}
    env.update(settings)
    return env


def run_worker(folder, requests, env):
    """Feeds the request lines to the worker in FOLDER, started from another directory,
    and returns its answers, its log and its exit status once its input has closed."""
    name = "vornel-worker.exe" if options.wine else "vornel-worker"
    command = [os.path.join(folder, name)]
    if options.wine:
        command.insert(0, options.wine)
    lines = "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in requests)
    with tempfile.TemporaryDirectory() as elsewhere:
        done = subprocess.run(command, input=lines.encode(), capture_output=True, cwd=elsewhere,
                              env=env, timeout=RUN_TIMEOUT)
    answers = [json.loads(line) for line in done.stdout.decode().splitlines()]
    return answers, done.stderr.decode(errors="replace"), done.returncode


class BundleTest(unittest.TestCase):
    folder = None  # the unpacked or installed bundle

    def test_holds_exactly_the_files_that_travel_together(self):
        expected = WINDOWS_FILES if options.wine else LINUX_FILES
        self.assertEqual(set(os.listdir(self.folder)), expected)
        if not options.wine:
            self.assertTrue(os.access(os.path.join(self.folder, "vornel-worker"), os.X_OK))

    def test_answers_a_ping(self):
        answers, log, status = run_worker(self.folder, [PING], worker_env())
        self.assertEqual(status, 0, log)
        self.assertEqual(len(answers), 1, log)
        self.assertEqual(answers[0]["id"], 1)
        runtime = answers[0]["result"]["runtime"]
        self.assertEqual((runtime["vornelos"], runtime["vornelarch"]),
                         ("windows" if options.wine else "linux", "amd64"))

    def test_analyses_through_a_gateway(self):
        gateway = Gateway()
        self.addCleanup(gateway.close)
        env = worker_env(ORVA_API_BASE_URL=gateway.base_url, ORVA_AUTH_TOKEN="bundle-token")
        answers, log, status = run_worker(self.folder, [ANALYSIS, PING], env)
        self.assertEqual(status, 0, log)
        self.assertEqual([a["id"] for a in answers], [3, 1], log)
        self.assertNotIn("error", answers[0], log)
        self.assertEqual(answers[0]["result"]["result"], SAVED)
        self.assertEqual(answers[0]["result"]["productId"], "sku-10086")
        self.assertEqual(len(gateway.requests), 1)
        path, headers, _ = gateway.requests[0]
        self.assertEqual(path, "/v1/chat/completions")
        self.assertEqual(headers.get("Authorization"), "Bearer bundle-token")

    def test_names_what_is_missing_when_the_module_cannot_be_loaded(self):
        if options.wine:
            self.skipTest("the Windows worker is one file: no module to load")
        # A patched copy of the module skips the system's library folders when it looks
        # for its own dependencies (DF_1_NODEFLIB), which is what a machine without
        # libcurl looks like to it; no privileges needed, and the shipped file is untouched.
        cases = [
            ("no module beside the worker", lambda d: os.remove(os.path.join(d, "vornel-http.so")),
             "{dir}/vornel-http.so: cannot open shared object file"),
            ("no libcurl on the machine",
             lambda d: subprocess.run([options.patchelf, "--no-default-lib", os.path.join(d, "vornel-http.so")],
                                      check=True),
             "libcurl.so.4: cannot open shared object file"),
        ]
        for name, damage, missing in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as copy:
                shutil.copytree(self.folder, copy, dirs_exist_ok=True)
                damage(copy)
                env = worker_env(ORVA_API_BASE_URL="http://127.0.0.1:9", ORVA_AUTH_TOKEN="t")
                answers, log, status = run_worker(copy, [ANALYSIS, PING], env)
                self.assertEqual(status, 0, log)
                self.assertEqual([a["id"] for a in answers], [3, 1], log)
                error = answers[0]["error"]
                self.assertEqual(error["code"], -32020)
                expected = (f"call openai gateway: load HTTP transport {copy}/vornel-http.so: "
                            + missing.format(dir=copy))
                self.assertTrue(error["message"].startswith(expected), error["message"])
                self.assertIn("analyze failed: " + expected, log)
                self.assertIn("result", answers[1])


def unpack(archive, into):
    """Unpacks ARCHIVE into the empty folder INTO and returns the one folder it holds,
    which must be named as the archive."""
    if archive.endswith(".tar.gz"):
        with tarfile.open(archive) as tar:
            if hasattr(tarfile, "data_filter"):  # Python 3.12, and 3.11.4 on
                tar.extractall(into, filter="tar")
            else:
                tar.extractall(into)
        stem = os.path.basename(archive)[: -len(".tar.gz")]
    else:
        with zipfile.ZipFile(archive) as z:
            z.extractall(into)
        stem = os.path.basename(archive)[: -len(".zip")]
    top = os.listdir(into)
    if top != [stem]:
        sys.exit(f"{archive}: expected one folder {stem}/, found {top}")
    return os.path.join(into, stem)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--archive", help="a release archive, unpacked into an empty folder")
    source.add_argument("--install-from", help="a build folder, installed with cmake --install")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--patchelf", default="patchelf")
    parser.add_argument("--wine", help="run the Windows worker with this wine program")
    parser.parse_args(namespace=options)

    with tempfile.TemporaryDirectory() as scratch:
        if options.archive:
            BundleTest.folder = unpack(os.path.abspath(options.archive), scratch)
        else:
            BundleTest.folder = os.path.join(scratch, "bundle")
            subprocess.run([options.cmake, "--install", options.install_from, "--prefix",
                            BundleTest.folder], check=True, stdout=subprocess.DEVNULL)
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
