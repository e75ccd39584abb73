"""End-to-end tests of corvandel-ping against Python's XML-RPC server.

Usage: cli_test.py PATH_TO_CORVANDEL_PING [tls|notls]

With "tls" (the program was built with TLS) the https cases run too, against
the TLS peer of the secure-transport tests with certificates made by the
openssl program.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "engine", "ping_peer.py")
TLS_PEER = os.path.join(HERE, "..", "http", "tls", "tls_peer.py")
PATIENCE = 60  # seconds; only a hang comes near it
TLS = False
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")


def clean_environment(**variables):
    """This process's environment without proxy settings, plus variables."""
    environment = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    environment.update(variables)
    return environment


def dead_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Peer:
    """ping_peer.py in a process of its own, recording the calls it gets."""

    def __init__(self, directory, delay_ms=0, hold=None):
        self.record = os.path.join(directory, "calls-%d.txt" % id(self))
        command = [sys.executable, PEER, "--record", self.record, "--delay", str(delay_ms)]
        if hold:
            command += ["--hold", hold]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return f.read().splitlines()

    def close(self):
        self.process.terminate()
        self.process.wait(PATIENCE)
        self.process.stdout.close()


class TlsPeer:
    """A process of tls_peer.py: "PORT <n>" first, then its record file."""

    def __init__(self, directory, *args):
        self.record = os.path.join(directory, "record-%d.txt" % id(self))
        self.process = subprocess.Popen([sys.executable, TLS_PEER, *args, "--record", self.record],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def lines(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def close(self):
        self.process.terminate()
        self.process.wait(PATIENCE)
        self.process.stdout.close()


class CliTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        self.directory.cleanup()

    def peer(self, delay_ms=0, hold=None):
        peer = Peer(self.directory.name, delay_ms, hold)
        self.peers.append(peer)
        return peer

    def write(self, name, data):
        path = os.path.join(self.directory.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_program(self, *args, **variables):
        return subprocess.run([PROGRAM, *args], capture_output=True, timeout=PATIENCE,
                              env=clean_environment(**variables))

    def tls_peer(self, *args):
        peer = TlsPeer(self.directory.name, *args)
        self.peers.append(peer)
        return peer

    def test_one_worker_prints_every_call_in_table_order(self):
        peer = self.peer()
        base = "127.0.0.1:%d" % peer.port
        services = self.write("services.txt", (
            "%s/RPC2\r\n\r\nabcd\n"
            "http://%s/refuse\r"
            "127.0.0.1:1/closed\n" % (base, base)).encode())
        sites = self.write("sites.txt", b"blog.example\r\nhttp://news.example/\r\n\x00ignored.example\r\n")
        result = self.run_program("--services", services, "--sites", sites, "--threads", "1")
        lines = []
        for site in ("http://blog.example", "http://news.example/"):
            lines += [
                "%s/RPC2 URL:%s Code:200 Th:1 Answer:Thanks for the ping." % (base, site),
                "http://%s/refuse URL:%s Code:200 Th:1 Answer:Refused: /refuse" % (base, site),
                "127.0.0.1:1/closed URL:%s Code:0 Th:1 Answer:?" % site,
            ]
        expected = "\n".join(lines + ["Success: 2 Error: 4"]) + "\n"
        self.assertEqual(result.stdout.decode(), expected)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(sorted(peer.calls()), sorted([
            "/RPC2 http://blog.example", "/refuse http://blog.example",
            "/RPC2 http://news.example/", "/refuse http://news.example/"]))

    def test_many_workers_call_each_service_once_per_site(self):
        peer = self.peer()
        paths = ["/rpc%d" % i for i in range(40)]
        services = self.write("services.txt", "".join(
            "127.0.0.1:%d%s\n" % (peer.port, path) for path in paths).encode())
        sites = self.write("sites.txt", b"one.example\ntwo.example\nthree.example\n")
        result = self.run_program("--services=" + services, "--sites=" + sites, "--threads=14")
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode().splitlines()
        self.assertEqual(out[-1], "Success: 120 Error: 0")
        self.assertEqual(len(out), 121)
        expected = sorted("%s http://%s.example" % (path, site)
                          for site in ("one", "two", "three") for path in paths)
        self.assertEqual(sorted(peer.calls()), expected)
        # The sites follow one another: no line of a site after the next one began.
        order = [line.split(" URL:")[1].split(" ")[0] for line in out[:-1]]
        self.assertEqual(order, sorted(order, key=["http://one.example", "http://two.example",
                                                   "http://three.example"].index))

    def test_interrupt_lets_calls_under_way_finish_and_print(self):
        # The calls end only once the test has seen the stop taken.
        release = os.path.join(self.directory.name, "release")
        peer = self.peer(hold=release)
        services = self.write("services.txt", "".join(
            "127.0.0.1:%d/rpc%d\n" % (peer.port, i) for i in range(6)).encode())
        sites = self.write("sites.txt", b"blog.example\nnews.example\n")
        process = subprocess.Popen([PROGRAM, "--services", services, "--sites", sites, "--threads", "2"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + PATIENCE
        while len(peer.calls()) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(len(peer.calls()), 2)
        process.send_signal(signal.SIGINT)
        first = process.stderr.readline()
        self.assertIn(b"stopping", first)
        open(release, "w").close()
        out, err = process.communicate(timeout=PATIENCE)
        err = first + err
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), 3, out)
        self.assertEqual(lines[-1], "Success: 2 Error: 0")
        self.assertIn(b"stopping", err)
        # Stopped before every site was done: not a clean run.
        self.assertEqual(process.returncode, 1)
        self.assertEqual(len(peer.calls()), 2)

    def test_bad_usage_and_unreadable_files_exit_with_2(self):
        good = self.write("good.txt", b"rpc.example/ping\n")
        empty = self.write("empty.txt", b"")
        missing = os.path.join(self.directory.name, "missing.txt")
        cases = [
            ([], "services file is missing"),
            (["--services", good], "sites file is missing"),
            (["--services", good, "--sites"], "needs a value"),
            (["--services", good, "--sites", good, "--threads", "0"], "--threads takes a number from 1 to 14"),
            (["--services", good, "--sites", good, "--threads", "15"], "--threads takes a number"),
            (["--services", good, "--sites", good, "--threads", "3x"], "--threads takes a number"),
            (["--services", good, "--sites", good, "--verbose"], "unknown option '--verbose'"),
            (["--services", good, "--sites", good, "extra"], "unexpected argument 'extra'"),
            (["--services", missing, "--sites", good], "cannot read the services file"),
            (["--services", good, "--sites", missing], "cannot read the sites file"),
            (["--services", empty, "--sites", good], "lists no services"),
            (["--services", good, "--sites", empty], "lists no sites"),
            (["--services", good, "--sites", good, "--proxy", "socks5://proxy:1080"], "is not a usable proxy"),
            (["--services", good, "--sites", good, "--proxy=http://proxy:99999"], "not a port number"),
            (["--services", good, "--sites", good, "--cacert", missing], "cannot read the CA file"),
            (["--services", good, "--sites", good, "--cacert="], "--cacert needs a file name"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(result.stdout, b"")

    def test_malformed_proxy_in_the_environment_exits_with_2(self):
        good = self.write("good.txt", b"rpc.example/ping\n")
        for name, value in (("http_proxy", "http://proxy:port"), ("HTTPS_PROXY", "ftp://proxy")):
            with self.subTest(name=name):
                result = self.run_program("--services", good, "--sites", good, **{name: value})
                self.assertEqual(result.returncode, 2)
                self.assertIn(name + '="' + value + '" is not a usable proxy', result.stderr.decode())
                self.assertEqual(result.stdout, b"")
        # --proxy replaces the environment's proxies, so theirs are not read.
        peer = self.peer()
        services = self.write("services.txt", ("127.0.0.1:%d/RPC2\n" % peer.port).encode())
        result = self.run_program("--services", services, "--sites", good, "--proxy", "",
                                  http_proxy="http://proxy:port")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_http_goes_through_the_proxy_that_the_environment_names(self):
        peer = self.peer()
        proxy = self.tls_peer("proxy")
        services = self.write("services.txt", ("127.0.0.1:%d/RPC2\n" % peer.port).encode())
        sites = self.write("sites.txt", b"blog.example\n")
        proxy_url = "http://ann:secret@127.0.0.1:%d" % proxy.port
        dead = "http://127.0.0.1:%d" % dead_port()
        cases = [
            ("http_proxy", {"http_proxy": proxy_url}, [], True),
            ("all_proxy", {"all_proxy": proxy_url}, [], True),
            ("--proxy over http_proxy", {"http_proxy": dead}, ["--proxy", proxy_url], True),
            ("no_proxy", {"http_proxy": dead, "no_proxy": "localhost,127.0.0.1"}, [], False),
            ("NO_PROXY with --proxy", {"NO_PROXY": "127.0.0.0/8"}, ["--proxy", dead], False),
            ("--proxy ''", {"http_proxy": dead}, ["--proxy", ""], False),
            ("HTTPS_PROXY is not for http", {"HTTPS_PROXY": dead}, [], False),
        ]
        for name, variables, args, proxied in cases:
            with self.subTest(name):
                before = len(proxy.lines())
                result = self.run_program("--services", services, "--sites", sites, "--threads", "1", *args,
                                          **variables)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(b"Code:200 Th:1 Answer:Thanks for the ping.", result.stdout)
                seen = proxy.lines()[before:]
                if proxied:
                    self.assertEqual(seen[0], "POST http://127.0.0.1:%d/RPC2 HTTP/1.0" % peer.port)
                    self.assertIn("Proxy-Authorization: Basic YW5uOnNlY3JldA==", seen)
                else:
                    self.assertEqual(seen, [])

    def test_help_describes_the_program(self):
        result = self.run_program("--help")
        self.assertEqual(result.returncode, 0)
        text = result.stdout.decode()
        for part in ("Usage: corvandel-ping --services FILE --sites FILE [--threads N]",
                     "--proxy URL", "--cacert FILE", "--insecure", "no_proxy", "Exit status", "Ctrl-C"):
            self.assertIn(part, text)


class HttpsTest(unittest.TestCase):
    """https services: trust, names, --insecure and the CONNECT tunnel."""

    @classmethod
    def setUpClass(cls):
        if not (TLS and shutil.which("openssl")):
            raise unittest.SkipTest("needs a build with TLS and the openssl program")
        cls.directory = tempfile.TemporaryDirectory()
        cls.certs = os.path.join(cls.directory.name, "certs")
        subprocess.run([sys.executable, TLS_PEER, "certs", cls.certs], check=True, timeout=PATIENCE)
        cls.peers = {}
        for name in ("good", "other"):
            cls.peers[name] = TlsPeer(cls.directory.name, "xmlrpc", "--cert", cls.cert(name),
                                      "--key", os.path.join(cls.certs, name + ".key"))
        cls.proxy = TlsPeer(cls.directory.name, "proxy")
        cls.sites = os.path.join(cls.directory.name, "sites.txt")
        with open(cls.sites, "wb") as f:
            f.write(b"blog.example\n")

    @classmethod
    def tearDownClass(cls):
        for peer in [*cls.peers.values(), cls.proxy]:
            peer.close()
        cls.directory.cleanup()

    @classmethod
    def cert(cls, name):
        return os.path.join(cls.certs, name + ".pem")

    def ping(self, service, *args, **variables):
        services = os.path.join(self.directory.name, "services.txt")
        with open(services, "w") as f:
            f.write(service + "\n")
        return subprocess.run([PROGRAM, "--services", services, "--sites", self.sites, "--threads", "1", *args],
                              capture_output=True, timeout=PATIENCE, env=clean_environment(**variables))

    def test_trust_names_and_insecure(self):
        good = "https://localhost:%d/RPC2" % self.peers["good"].port
        other = "https://localhost:%d/RPC2" % self.peers["other"].port
        thanks = b"Code:200 Th:1 Answer:Thanks for the ping."
        cases = [
            ("CA given", good, ["--cacert", self.cert("ca")], {}, True),
            ("CA from SSL_CERT_FILE", good, [], {"SSL_CERT_FILE": self.cert("ca")}, True),
            ("CA not given", good, [], {}, False),
            ("certificate for another host", other, ["--cacert", self.cert("ca")], {}, False),
            ("--insecure", other, ["--insecure"], {}, True),
        ]
        for name, service, args, variables, passes in cases:
            with self.subTest(name):
                before = len(self.peers["good"].lines())
                result = self.ping(service, *args, **variables)
                out = result.stdout.decode()
                if passes:
                    self.assertEqual(result.returncode, 0, out + result.stderr.decode())
                    self.assertIn(thanks.decode(), out)
                else:
                    self.assertEqual(result.returncode, 1, out)
                    self.assertIn(service + " URL:http://blog.example Code:0 Th:1 Answer:?", out)
                warnings = [line for line in result.stderr.decode().splitlines() if "--insecure" in line]
                self.assertEqual(len(warnings), 1 if "--insecure" in args else 0, result.stderr)
                if service == good and passes:
                    # After the connection's number: the path and both parameters.
                    self.assertEqual([line.split(" ", 1)[1] for line in self.peers["good"].lines()[before:]],
                                     ["/RPC2 http://blog.example http://blog.example"])

    def test_https_goes_through_the_connect_tunnel(self):
        service = "https://localhost:%d/RPC2" % self.peers["good"].port
        before = len(self.proxy.lines())
        result = self.ping(service, "--cacert", self.cert("ca"),
                           https_proxy="http://127.0.0.1:%d" % self.proxy.port, http_proxy="http://127.0.0.1:1")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(b"Answer:Thanks for the ping.", result.stdout)
        self.assertEqual(self.proxy.lines()[before], "CONNECT localhost:%d HTTP/1.0" % self.peers["good"].port)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1] in ("tls", "notls"):
        TLS = sys.argv.pop(1) == "tls"
    unittest.main()
