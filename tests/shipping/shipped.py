"""What the shipping tests share: the shipped folder, from an archive or an installed
build, and a chat-completions gateway of their own over HTTP or HTTPS, with the
authority behind its certificate made for the test. Standard library only, and the
openssl command for the authority."""
import http.server
import json
import os
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import zipfile

ANALYSIS = {"jsonrpc": "2.0", "id": 3, "method": "AiPromotion.AnalyzeProduct",
            "params": {"product": {"id": "sku-10086", "productName": "儿童保温杯"}}}
PING = {"jsonrpc": "2.0", "id": 1, "method": "Worker.Ping"}
SAVED = {"summary": "点击率高于类目均值，转化偏低", "actions": ["补强详情页证据"]}


class Authority:
    """A throw-away certificate authority and a server certificate it signed for
    127.0.0.1 and localhost, as PEM files in a folder of its own."""

    _made = 0

    def __init__(self):
        Authority._made += 1
        self.folder = tempfile.mkdtemp(prefix="vornel-authority-")
        self.ca_file = os.path.join(self.folder, "ca.pem")
        self.cert_file = os.path.join(self.folder, "server.pem")
        self.key_file = os.path.join(self.folder, "server.key")
        # A name of its own: OpenSSL picks an issuer by name.
        name = f"/CN=vornel shipping test authority {os.getpid()}-{Authority._made}"
        ca_key = os.path.join(self.folder, "ca.key")
        request = os.path.join(self.folder, "server.csr")
        extensions = os.path.join(self.folder, "server.ext")
        with open(extensions, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
        for command in (
            ["req", "-x509", *ec, "-keyout", ca_key, "-out", self.ca_file, "-subj", name,
             "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            ["req", "-new", *ec, "-keyout", self.key_file, "-out", request, "-subj", "/CN=127.0.0.1"],
            ["x509", "-req", "-in", request, "-CA", self.ca_file, "-CAkey", ca_key,
             "-CAcreateserial", "-out", self.cert_file, "-days", "2", "-extfile", extensions],
        ):
            subprocess.run(["openssl", *command], check=True, capture_output=True)

    def hashed_name(self):
        """The file name OpenSSL looks the authority up by in a hashed folder."""
        done = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", self.ca_file],
                              check=True, capture_output=True, text=True)
        return done.stdout.strip() + ".0"

    def pem(self):
        with open(self.ca_file) as f:
            return f.read()

    def close(self):
        subprocess.run(["rm", "-rf", self.folder], check=True)


class Gateway:
    """A chat-completions gateway on 127.0.0.1 that answers every post with a save_result
    tool call and remembers what it was sent; over HTTPS when given an Authority."""

    def __init__(self, authority=None):
        self.requests = []
        self.authority = authority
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

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client that refuses the certificate is what some tests want

        self.server = Server(("127.0.0.1", 0), Handler)
        if authority is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(authority.cert_file, authority.key_file)
            # The handshake happens in each connection's own thread, not in accept().
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                     do_handshake_on_connect=False)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        scheme = "https" if self.authority is not None else "http"
        return f"{scheme}://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def worker_env(**settings):
    """This process's environment without the worker's settings, plus SETTINGS."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORVA_")}
    env.update(settings)
    return env


def clean_env(**settings):
    """Nothing but PATH and SETTINGS: this machine sets SSL_CERT_FILE and friends, which
    would let a trust test pass for the wrong reason."""
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", **settings}


def answers_of(stdout):
    return [json.loads(line) for line in stdout.decode().splitlines()]


def request_lines(requests):
    return "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in requests).encode()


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


def shipped_folder(options, scratch):
    """The folder under test, in SCRATCH: the archive unpacked (--archive) or the build
    installed (--install-from, with --cmake)."""
    if options.archive:
        return unpack(os.path.abspath(options.archive), scratch)
    folder = os.path.join(scratch, "bundle")
    subprocess.run([options.cmake, "--install", options.install_from, "--prefix", folder],
                   check=True, stdout=subprocess.DEVNULL)
    return folder


def add_source_arguments(parser):
    parser.add_argument("--arch", required=True, choices=["amd64", "arm64"],
                        help="the architecture the worker is built for, as its ping names it")
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--archive", help="a release archive, unpacked into an empty folder")
    source.add_argument("--install-from", help="a build folder, installed with cmake --install")
    parser.add_argument("--cmake", default="cmake")
