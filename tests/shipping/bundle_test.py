#!/usr/bin/env python3
"""Checks the worker as a host ships it: the files that travel together, and that the
worker answers from the folder it was unpacked or installed into, nowhere else.

    bundle_test.py --arch ARCH --install-from BUILD [--cmake CMAKE]   cmake --install BUILD first
    bundle_test.py --arch amd64 --archive dist/vornel-worker-<version>-linux-amd64.tar.gz
    bundle_test.py --arch arm64 --archive dist/vornel-worker-<version>-linux-arm64.tar.gz \
                   --emulator "qemu-aarch64-static -L ROOT"
    bundle_test.py --arch amd64 --archive dist/vornel-worker-<version>-windows-amd64.zip --wine WINE

ARCH is the architecture the worker is built for, as its ping names it. A worker of
another architecture than this machine's runs through the --emulator command.

The worker is started from another working directory, with a gateway of this script's
own on 127.0.0.1. On Linux it also shows what a host's user sees when the HTTP module
cannot be loaded: no module beside the worker, or, for a module built on the system's
libcurl, no libcurl on the machine. Standard library only, apart from readelf, and
patchelf for that last case.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

from shipped import ANALYSIS, PING, SAVED, Gateway, add_source_arguments, answers_of, \
    request_lines, shipped_folder, worker_env

TEXTS = {"README.md", "LICENSE", "THIRD-PARTY-NOTICES", "openrpc.json", "vornel-worker.d.ts"}
LINUX_FILES = TEXTS | {"vornel-worker", "vornel-http.so"}
WINDOWS_FILES = TEXTS | {"vornel-worker.exe"}
# scripts/release writes the bill of materials into each archive.
RELEASED = {"vornel-worker.cdx.json"}
# Generous: under Wine the first start in a prefix can take seconds, under ASan too.
RUN_TIMEOUT = 120

options = argparse.Namespace()


def needed_libraries(binary):
    """The libraries BINARY names as needed (DT_NEEDED)."""
    done = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", done.stdout)


def run_worker(folder, requests, env):
    """Feeds the request lines to the worker in FOLDER, started from another directory,
    and returns its answers, its log and its exit status once its input has closed."""
    name = "vornel-worker.exe" if options.wine else "vornel-worker"
    command = [os.path.join(folder, name)]
    if options.wine:
        command.insert(0, options.wine)
    command[:0] = shlex.split(options.emulator or "")
    with tempfile.TemporaryDirectory() as elsewhere:
        done = subprocess.run(command, input=request_lines(requests), capture_output=True,
                              cwd=elsewhere, env=env, timeout=RUN_TIMEOUT)
    return answers_of(done.stdout), done.stderr.decode(errors="replace"), done.returncode


class BundleTest(unittest.TestCase):
    folder = None  # the unpacked or installed bundle

    def test_holds_exactly_the_files_that_travel_together(self):
        expected = WINDOWS_FILES if options.wine else LINUX_FILES
        if options.archive:
            expected = expected | RELEASED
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
                         ("windows" if options.wine else "linux", options.arch))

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
        module = os.path.join(self.folder, "vornel-http.so")
        cases = [
            ("no module beside the worker", lambda d: os.remove(os.path.join(d, "vornel-http.so")),
             "{dir}/vornel-http.so: cannot open shared object file"),
        ]
        # A module built on the system's libcurl (a developer's build; the release carries
        # its own) also shows a machine without libcurl: a patched copy of the module skips
        # the system's library folders when it looks for its own dependencies
        # (DF_1_NODEFLIB). No privileges needed, and the shipped file is untouched.
        if "libcurl.so.4" in needed_libraries(module):
            cases.append((
                "no libcurl on the machine",
                lambda d: subprocess.run([options.patchelf, "--no-default-lib",
                                          os.path.join(d, "vornel-http.so")], check=True),
                "libcurl.so.4: cannot open shared object file"))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_source_arguments(parser)
    parser.add_argument("--patchelf", default="patchelf")
    parser.add_argument("--wine", help="run the Windows worker with this wine program")
    parser.add_argument("--emulator", help="the command a worker of another architecture runs through")
    parser.parse_args(namespace=options)

    with tempfile.TemporaryDirectory() as scratch:
        BundleTest.folder = shipped_folder(options, scratch)
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
