#!/usr/bin/env python3
"""Runs the Linux worker as shipped on an older distribution: unpacked inside a copy of a
Debian 11 root and started there with chroot, /proc mounted in a mount namespace of its
own, from an environment that holds nothing but PATH and what each check sets.

    debian11_test.py --arch amd64 --root ROOT --archive dist/vornel-worker-<version>-linux-amd64.tar.gz
    debian11_test.py --arch ARCH --root ROOT --install-from BUILD [--cmake CMAKE] [--runtime-check PROGRAM]

ROOT is the root scripts/debian-root makes for ARCH (with ca-certificates); it is
copied, never changed. The gateways run here, on 127.0.0.1, which the root shares. Each
trust check lays the root's certificate store out as one distribution does and points
the worker at gateways whose authorities are trusted through that store, SSL_CERT_FILE
or SSL_CERT_DIR. PROGRAM, a build's runtime_check (tests/platform), is run in the root
too: the C++ runtime linked as the worker's is, on the old glibc it stands in for. A
root of another architecture than this machine's is entered through
scripts/lib/foreign-namespace, where every program in it runs through qemu-user-static.

chroot and mount namespaces need root's privileges. Without them the checks are skipped,
saying why, and so they are where another architecture's programs cannot be run; run
as root (as CI is), a root that cannot be entered fails them instead, and in CI (CI
set) so does a missing emulator. Standard library only, apart from the openssl command.
"""
import argparse
import datetime
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zoneinfo

from shipped import ANALYSIS, PING, SAVED, Authority, Gateway, add_source_arguments, \
    answers_of, clean_env, request_lines, shipped_folder

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
FOREIGN = os.path.join(HERE, "..", "..", "scripts", "lib", "foreign-namespace")
# This machine's architecture, by the names the worker's ping uses.
NATIVE = {"x86_64": "amd64", "aarch64": "arm64"}.get(platform.machine(), platform.machine())
INSIDE = "/opt/vornel-worker"  # where the shipped folder lies in the root
RUN_TIMEOUT = 60
NO_STORE = ("call openai gateway: no trusted authorities: the system keeps no certificate "
            "bundle or hashed folder where distributions do, and neither SSL_CERT_FILE nor "
            "SSL_CERT_DIR is set")

options = argparse.Namespace()


def foreign():
    """The command that programs of the root's architecture run under here: nothing for
    this machine's own, a namespace where qemu runs them for another."""
    return [] if options.arch == NATIVE else [FOREIGN, options.arch]


def chroot_unavailable():
    """Why the worker cannot be started in a root here (the checks are skipped), or None.
    As root a failed probe is a fault, not a reason to skip; in CI a missing emulator too."""
    if os.geteuid() != 0:
        return "chroot and mount namespaces need root's privileges"
    if options.arch != NATIVE:
        why = subprocess.run([FOREIGN, "--why-not", options.arch], check=True,
                             capture_output=True, text=True).stdout.strip()
        if why and os.environ.get("CI"):
            raise RuntimeError(f"CI, and {options.arch} programs cannot be run here: {why}")
        if why:
            return f"{options.arch} programs cannot be run here: {why}"
    enter = foreign() or ["unshare", "--mount"]
    probe = subprocess.run([*enter, "chroot", "/", "true"], capture_output=True)
    if probe.returncode != 0:
        raise RuntimeError("running as root, but no mount namespace or chroot here: " +
                           probe.stderr.decode(errors="replace").strip())
    return None


class OnDebian11(unittest.TestCase):
    root = None  # this run's copy of the root, the shipped folder inside

    @classmethod
    def setUpClass(cls):
        why = chroot_unavailable()
        if why is not None:
            raise unittest.SkipTest(why)

    def in_chroot(self, program):
        """The command that runs PROGRAM, a path inside the root, there: chroot, with /proc
        mounted in a mount namespace of its own."""
        return [*(foreign() or ["unshare", "--mount"]), "sh", "-c",
                'mount -t proc proc "$0/proc" && exec chroot "$0" "$1"', self.root, program]

    def start(self, input_bytes, env):
        """The worker inside the root, fed INPUT_BYTES until its input closes."""
        return subprocess.run(self.in_chroot(INSIDE + "/vornel-worker"), input=input_bytes,
                              capture_output=True, env=env, timeout=RUN_TIMEOUT)

    def run_worker(self, requests, env):
        """Returns the worker's answers to REQUESTS, its log and its exit status."""
        done = self.start(request_lines(requests), env)
        return answers_of(done.stdout), done.stderr.decode(errors="replace"), done.returncode

    @classmethod
    def in_root(cls, path):
        """PATH inside the root, as seen from here."""
        return os.path.join(cls.root, path.lstrip("/"))

    def test_the_runtime_linked_in_throws_rounds_and_loads_no_compiler_library(self):
        if not options.runtime_check:
            self.skipTest("no --runtime-check program given")
        inside = "/opt/runtime_check"
        shutil.copy(options.runtime_check, self.in_root(inside))
        done = subprocess.run(self.in_chroot(inside), capture_output=True, env=clean_env(),
                              timeout=RUN_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))

    def test_answers_a_ping(self):
        answers, log, status = self.run_worker([PING], clean_env())
        self.assertEqual(status, 0, log)
        self.assertEqual(len(answers), 1, log)
        runtime = answers[0]["result"]["runtime"]
        self.assertEqual((runtime["vornelos"], runtime["vornelarch"]), ("linux", options.arch))

    def test_answers_the_example_session_byte_for_byte(self):
        # As tests/e2e/transcript_test.cc has it: the report's time of writing stands in
        # the file as <generatedAt>, and must be a local time of the run; ping's answer
        # names the architecture of the build that wrote the file, where the one under
        # test must name its own.
        with open(os.path.join(EXAMPLES, "requests.jsonl"), "rb") as f:
            requests = f.read()
        with open(os.path.join(EXAMPLES, "responses.jsonl"), "rb") as f:
            expected = [re.sub(r'"vornelarch":"[^"]*"', f'"vornelarch":"{options.arch}"', line)
                        for line in f.read().decode().splitlines()]
        zone = "Asia/Shanghai"
        started = time.time()
        done = self.start(requests, clean_env(TZ=zone))
        ended = time.time()
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        times = {datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(zone)).isoformat()
                 for t in range(int(started), int(ended) + 2)}
        answered = []
        for line in done.stdout.decode().splitlines():
            key = '"generatedAt":"'
            at = line.find(key)
            if at >= 0:
                end = line.index('"', at + len(key))
                self.assertIn(line[at + len(key):end], times)
                line = line[:at] + key + "<generatedAt>" + line[end:]
            answered.append(line)
        self.assertEqual(answered, expected)

    def test_analyses_through_a_plain_http_gateway(self):
        gateway = Gateway()
        self.addCleanup(gateway.close)
        env = clean_env(ORVA_API_BASE_URL=gateway.base_url, ORVA_AUTH_TOKEN="t")
        answers, log, status = self.run_worker([ANALYSIS], env)
        self.assertEqual(status, 0, log)
        self.assertEqual(answers[0].get("result", {}).get("result"), SAVED, log)

    def test_starts_without_libpthread_and_takes_it_in_with_the_module(self):
        # This glibc keeps threads in libpthread, which the worker leaves to the HTTP
        # module. Reached by a name of the root's hosts file, the gateway is looked up on
        # a thread libcurl starts from that late libpthread; the worker's locks (its log)
        # keep working around it, call after call, a refused call among them.
        loader = {"amd64": "/lib64/ld-linux-x86-64.so.2", "arm64": "/lib/ld-linux-aarch64.so.1"}[options.arch]
        listed = subprocess.run([*(foreign() or ["unshare", "--mount"]), "chroot", self.root, loader, "--list",
                                 INSIDE + "/vornel-worker"], capture_output=True, env=clean_env(),
                                timeout=RUN_TIMEOUT)
        loaded = listed.stdout.decode(errors="replace")
        self.assertEqual(listed.returncode, 0, listed.stderr.decode(errors="replace"))
        self.assertIn("libc.so.6", loaded)
        self.assertNotIn("libpthread", loaded)
        hosts = self.in_root("/etc/hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 gateway.vornel.test\n")
        self.addCleanup(os.remove, hosts)
        gateway = Gateway()
        self.addCleanup(gateway.close)
        url = gateway.base_url.replace("127.0.0.1", "gateway.vornel.test")
        broken = {"jsonrpc": "2.0", "id": 4, "method": "AiPromotion.AnalyzeProduct", "params": {"product": 7}}
        answers, log, status = self.run_worker([ANALYSIS, broken, PING, ANALYSIS],
                                               clean_env(ORVA_API_BASE_URL=url, ORVA_AUTH_TOKEN="t"))
        self.assertEqual(status, 0, log)
        self.assertEqual(len(answers), 4, log)
        self.assertEqual(answers[0].get("result", {}).get("result"), SAVED, log)
        self.assertIn("error", answers[1], log)
        self.assertIn("result", answers[2], log)
        self.assertEqual(answers[3].get("result", {}).get("result"), SAVED, log)
        self.assertEqual(len(gateway.requests), 2, log)

    # Each distribution's store, holding the authority of the "store" gateway. The root
    # comes with Debian's store of public authorities, which every layout first removes.
    def clear_store(self):
        for path in ("/etc/ssl/certs", "/etc/pki", "/etc/ssl/cert.pem", "/etc/ssl/ca-bundle.pem",
                     "/usr/local/share/ca-certificates"):
            path = self.in_root(path)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.remove(path)

    def debian_store(self, authority):
        os.makedirs(self.in_root("/etc/ssl/certs"))
        os.makedirs(self.in_root("/usr/local/share/ca-certificates"))
        shutil.copy(authority.ca_file, self.in_root("/usr/local/share/ca-certificates/vornel-store.crt"))
        subprocess.run([*foreign(), "chroot", self.root, "update-ca-certificates", "--fresh"],
                       check=True, capture_output=True, env=clean_env())

    def bundle_only(self, path):
        def lay_out(authority):
            os.makedirs(os.path.dirname(self.in_root(path)), exist_ok=True)
            shutil.copy(authority.ca_file, self.in_root(path))
        return lay_out

    def test_trusts_the_store_where_each_distribution_keeps_it_and_adds_private_authorities(self):
        layouts = [
            ("Debian's store after update-ca-certificates", self.debian_store),
            ("only the Fedora/RHEL bundle", self.bundle_only("/etc/pki/tls/certs/ca-bundle.crt")),
            ("only the RHEL 7 bundle", self.bundle_only("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem")),
            ("only the openSUSE bundle", self.bundle_only("/etc/ssl/ca-bundle.pem")),
            ("only the Alpine/Arch bundle", self.bundle_only("/etc/ssl/cert.pem")),
            ("no store at all", None),
        ]
        authorities = {name: Authority() for name in ("store", "file", "folder")}
        gateways = {}
        for name, authority in authorities.items():
            gateways[name] = Gateway(authority)
            self.addCleanup(authority.close)
            self.addCleanup(gateways[name].close)
        # The private authorities, where the worker inside the root finds them.
        private = self.in_root("/srv/private")
        os.makedirs(os.path.join(private, "folder"))
        shutil.copy(authorities["file"].ca_file, os.path.join(private, "ca.pem"))
        shutil.copy(authorities["folder"].ca_file,
                    os.path.join(private, "folder", authorities["folder"].hashed_name()))

        for layout, lay_out in layouts:
            self.clear_store()
            if lay_out is not None:
                lay_out(authorities["store"])
            for file, folder in ((False, False), (True, False), (False, True), (True, True)):
                settings = {}
                if file:
                    settings["SSL_CERT_FILE"] = "/srv/private/ca.pem"
                if folder:
                    settings["SSL_CERT_DIR"] = "/srv/private/folder"
                trusted = {"store": lay_out is not None, "file": file, "folder": folder}
                for name, gateway in gateways.items():
                    with self.subTest(layout=layout, env=" ".join(settings) or "none", gateway=name):
                        env = clean_env(ORVA_API_BASE_URL=gateway.base_url, ORVA_AUTH_TOKEN="t",
                                        **settings)
                        answers, log, status = self.run_worker([ANALYSIS], env)
                        self.assertEqual(status, 0, log)
                        self.assertEqual(len(answers), 1, log)
                        if trusted[name]:
                            self.assertEqual(answers[0].get("result", {}).get("result"), SAVED, log)
                        elif not settings and lay_out is None:
                            self.assertEqual(answers[0]["error"]["message"], NO_STORE)
                        else:
                            self.assertIn("certificate", answers[0]["error"]["message"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_source_arguments(parser)
    parser.add_argument("--root", required=True, help="the Debian 11 root (scripts/debian-root)")
    parser.add_argument("--runtime-check", help="a runtime_check program to run in the root")
    parser.parse_args(namespace=options)

    with tempfile.TemporaryDirectory() as scratch:
        if chroot_unavailable() is None:
            folder = shipped_folder(options, os.path.join(scratch, "shipped"))
            OnDebian11.root = os.path.join(scratch, "root")
            subprocess.run(["cp", "-a", options.root, OnDebian11.root], check=True)
            shutil.copytree(folder, OnDebian11.in_root(INSIDE))
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
