"""End-to-end tests of corvandel-ping against Python's XML-RPC server.

Usage: cli_test.py PATH_TO_CORVANDEL_PING [tls|notls]

With "tls" (the program was built with TLS) the https cases run too, against
the TLS peer of the secure-transport tests with certificates made by the
openssl program.
"""

import csv
import fcntl
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import urllib.parse

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "engine", "ping_peer.py")
TLS_PEER = os.path.join(HERE, "..", "http", "tls", "tls_peer.py")
ANNOUNCE_PEER = os.path.join(HERE, "announce_peer.py")
PATIENCE = 60  # seconds; only a hang comes near it
TLS = False
RESULT_FIELDS = ("service", "site", "thread", "success", "code", "answer", "reason", "elapsed_ms", "started",
                 "kind", "urls", "retryable", "retry_at", "attempts")
ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")


# Every run records its calls in the default ledger; the tests keep theirs
# away from the user's.
STATE_HOME = tempfile.TemporaryDirectory(prefix="corvandel-state-")


def clean_environment(**variables):
    """This process's environment without proxy settings, plus variables."""
    environment = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    environment["XDG_STATE_HOME"] = STATE_HOME.name
    # Read only by a sanitized build.
    lsan = "suppressions=" + os.path.join(HERE, "lsan.supp")
    environment["LSAN_OPTIONS"] = environment["LSAN_OPTIONS"] + ":" + lsan if environment.get("LSAN_OPTIONS") else lsan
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
        # One queue of calls: the workers go from site to site without waiting.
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

    def test_interrupt_lets_calls_under_way_finish_and_print(self):
        # The calls end only once the test has seen the stop taken.
        release = os.path.join(self.directory.name, "release")
        peer = self.peer(hold=release)
        services = self.write("services.txt", "".join(
            "127.0.0.1:%d/rpc%d\n" % (peer.port, i) for i in range(6)).encode())
        sites = self.write("sites.txt", b"blog.example\nnews.example\n")
        process = subprocess.Popen([PROGRAM, "--services", services, "--sites", sites, "--threads", "2"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_environment())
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
        short = self.write("short.txt", b"abcd\r\n\nrpc\n#a long comment, not a service\n")
        comments = self.write("comments.txt", b"\xef\xbb\xbf# no site yet\n\n\n")
        odd = self.write("odd.txt", b"\xff\xfea\x00b")
        missing = os.path.join(self.directory.name, "missing.txt")
        cases = [
            ([], "services file is missing"),
            (["--services", good], "nothing to announce"),
            (["--services", good, "--sites"], "needs a value"),
            (["--services", good, "--sites", good, "--threads", "0"], "--threads takes a number from 1 to 14"),
            (["--services", good, "--sites", good, "--threads", "15"], "--threads takes a number"),
            (["--services", good, "--sites", good, "--threads", "3x"], "--threads takes a number"),
            (["--services", good, "--sites", good, "--verbose"], "unknown option '--verbose'"),
            (["--services", good, "--sites", good, "extra"], "unexpected argument 'extra'"),
            (["--services", good, "--sites", good, "--", "extra"], "unexpected argument 'extra'"),
            (["--services", good, "--", "--sites", good], "unexpected argument '--sites'"),
            (["--services", good, "--sites", "--"], "option '--sites' needs a value"),
            (["--services", "-", "--sites", "-"], "only one of --services and --sites can read standard input"),
            (["--services", good, "--sites", odd], "odd.txt\". It is UTF-16 text with an odd number of bytes"),
            (["--services", good, "--sites", comments], "lists no sites"),
            (["--services", missing, "--sites", good], "cannot read the services file"),
            (["--services", good, "--sites", missing], "cannot read the sites file"),
            (["--services", empty, "--sites", good], "lists no services"),
            (["--services", good, "--sites", empty], "lists no sites"),
            (["--services", good, "--sites", good, "--proxy", "socks5://ann:secret@proxy:1080"],
             "--proxy \"socks5://ann:***@proxy:1080\" is not a usable proxy: proxies of the scheme \"socks5\" are not supported"),
            (["--services", good, "--sites", good, "--proxy=http://proxy:99999"], "not a port number"),
            (["--services", good, "--sites", good, "--cacert", missing], "cannot read the CA file"),
            (["--services", good, "--sites", good, "--cacert="], "--cacert needs a file name"),
            (["--services", good, "--sites", good, "--format", "xml"], "--format takes text, jsonl or csv"),
            (["--services", good, "--sites", good, "--timeout", "0"], "--timeout takes a number of seconds"),
            (["--services", good, "--sites", good, "--timeout=-1"], "--timeout takes a number of seconds"),
            (["--services", good, "--sites", good, "--timeout", "1s"], "--timeout takes a number of seconds"),
            (["--services", good, "--sites", good, "--timeout", "nan"], "--timeout takes a number of seconds"),
            (["--services", short, "--sites", good], "has no line to call"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_program(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
                self.assertNotIn("secret", result.stderr.decode())
                self.assertEqual(result.stdout, b"")

    def test_lists_from_standard_input_with_comments_and_marks(self):
        peer = self.peer()
        base = "127.0.0.1:%d" % peer.port
        services = ("\ufeff# the services\r\n%s/RPC2\r\n#%s/commented\r\n" % (base, base)).encode("utf-16-le")
        site_lines = b"\xef\xbb\xbf# blogs\n\nblog.example\n\n#news.example\n"
        sites = self.write("sites.txt", site_lines)
        cases = [
            ("sites on stdin", ["--services", self.write("services.txt", services), "--sites", "-"], site_lines),
            ("UTF-16 services on stdin", ["--services", "-", "--sites", sites], b"\xff\xfe" + services[2:]),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                before = len(peer.calls())
                result = subprocess.run([PROGRAM, *args, "--format", "jsonl", "--"], input=stdin, capture_output=True,
                                        timeout=PATIENCE, env=clean_environment())
                self.assertEqual(result.returncode, 0, result.stderr)
                summary = json.loads(result.stdout.decode().splitlines()[-1])
                self.assertEqual((summary["success"], summary["error"], summary["skipped"]), (1, 0, 0))
                self.assertEqual(peer.calls()[before:], ["/RPC2 http://blog.example"])
        good = self.write("good.txt", b"rpc.example/ping\n")
        for stdin, message in ((b"", "standard input lists no sites"),
                               (b"\xfe\xff\xdc\x00", "cannot read the sites: Cannot read standard input. "
                                                    "Line 1 holds a lone UTF-16 surrogate.")):
            result = subprocess.run([PROGRAM, "--services", good, "--sites", "-"], input=stdin, capture_output=True,
                                    timeout=PATIENCE, env=clean_environment())
            self.assertEqual(result.returncode, 2)
            self.assertIn(message, result.stderr.decode())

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

    def test_help_and_manual_describe_the_program(self):
        result = self.run_program("--help")
        self.assertEqual(result.returncode, 0)
        text = result.stdout.decode()
        for part in ("Usage: corvandel-ping --services FILE [--sites FILE] [--sitemap URL|FILE]",
                     "corvandel-ping history", "--min-interval DURATION", "--dry-run", "--no-ledger",
                     "--proxy URL", "--cacert FILE", "--insecure", "--check-indexnow-key", "no_proxy", "HTTPS",
                     "Exit status", "Ctrl-C", "--format FORMAT", "(default: text)", "--timeout SECONDS",
                     "(default: 90)", "--quiet", "(default: 10)", "standard input", "comment", "byte order mark"):
            self.assertIn(part, text)
        with open(os.path.join(HERE, "..", "..", "cli", "corvandel-ping.1"), encoding="utf-8") as f:
            manual = f.read().replace("\\-", "-")
        for field in RESULT_FIELDS + ("skipped", "interrupted", "unchanged", "dry_run", "deferred", "retried"):
            self.assertRegex(text, r"\n  %s +\S" % field)
            self.assertIn(".B %s\n" % field, manual)
        for option in re.findall(r"^  (--[a-z-]+)", text, re.M):
            self.assertIn(option, manual)
        for status in ("0", "1", "2", "3", "130"):
            self.assertIn(".B %s\n" % status, manual)


class ScriptOutputTest(unittest.TestCase):
    """--format, --timeout, the progress line and the exit statuses, against scripted answers."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.peer = Peer(self.directory.name)
        self.base = "127.0.0.1:%d" % self.peer.port

    def tearDown(self):
        self.peer.close()
        self.directory.cleanup()

    def lists(self, services, sites=(b"blog.example",)):
        paths = []
        for name, lines in (("services.txt", services), ("sites.txt", sites)):
            path = os.path.join(self.directory.name, name)
            with open(path, "wb") as f:
                f.write(b"".join(line + b"\n" for line in lines))
            paths.append(path)
        return ["--services", paths[0], "--sites", paths[1]]

    def service(self, path):
        return ("%s%s" % (self.base, path)).encode()

    def run_program(self, *args, **options):
        options.setdefault("capture_output", "stdout" not in options)
        return subprocess.run([PROGRAM, *args], timeout=PATIENCE, env=clean_environment(), **options)

    def records(self, stdout):
        """The jsonl lines, each checked for every field."""
        records = [json.loads(line) for line in stdout.decode().splitlines()]
        for record in records[:-1]:
            self.assertEqual(record["type"], "result")
            self.assertEqual(tuple(record)[1:], RESULT_FIELDS)
            self.assertRegex(record["started"], ISO_UTC)
            self.assertGreaterEqual(record["elapsed_ms"], 0)
            self.assertEqual(record["reason"] == "", record["success"], record)
        return records[:-1], records[-1]

    def test_every_outcome_in_jsonl_and_csv(self):
        dead = "127.0.0.1:%d/closed" % dead_port()
        args = self.lists([self.service(p) for p in ("/RPC2", "/refuse", "/script/fault", "/script/xhtml",
                                                     "/script/busy")] + [dead.encode(), b"abc"],
                          [b"blog.example", b"news.example"])
        expected = {  # service: success, code, answer (prefix), reason part
            "/RPC2": (True, 200, "Thanks for the ping.", ""),
            "/refuse": (False, 200, "Refused: /refuse", "flerror"),
            "/script/fault": (False, 200, "Too many pings", "4: Too many pings"),
            "/script/xhtml": (False, 200, "answer is not XML: <?xml", "methodResponse"),
            "/script/busy": (False, 503, "?", "Retry-After: 120"),
            "/closed": (False, 0, "?", "10061"),
            "deferred": (False, 0, "?", "deferred: http://%s/script/busy asked for no calls until " % self.base),
        }

        def check(service, success, code, answer, reason):
            path = "/" + service.split("/", 1)[1]
            want = expected["deferred" if reason.startswith("deferred:") else path]
            self.assertEqual((success, code), want[:2], service)
            self.assertTrue(answer.startswith(want[2]), answer)
            self.assertIn(want[3], reason)

        # One call at a time per service: the busy service's first answer
        # asks it to be left alone, so its second call is deferred.
        args += ["--per-service", "1", "--no-ledger"]
        result = self.run_program(*args, "--format", "jsonl")
        self.assertEqual(result.returncode, 1, result.stderr)
        records, summary = self.records(result.stdout)
        self.assertEqual(len(records), 12)
        self.assertEqual(sorted((r["service"].rsplit("/", 1)[1], r["attempts"], r["retryable"]) for r in records
                                if r["service"].endswith(("closed", "busy", "xhtml"))),
                         [("busy", 0, True), ("busy", 1, True), ("closed", 3, True), ("closed", 3, True),
                          ("xhtml", 1, False), ("xhtml", 1, False)])
        for record in records:
            check(record["service"], record["success"], record["code"], record["answer"], record["reason"])
        self.assertEqual(sorted((r["service"], r["site"]) for r in records),
                         sorted((s, "http://%s.example" % site) for s in [self.base + p for p in expected
                                                                          if p.startswith("/") and p != "/closed"]
                                + [dead]
                                for site in ("blog", "news")))
        self.assertEqual({k: v for k, v in summary.items() if k != "elapsed_ms"},
                         {"type": "summary", "success": 2, "error": 10, "skipped": 2, "interrupted": False,
                          "unchanged": 0, "dry_run": False, "deferred": 1, "retried": 2})
        self.assertGreater(summary["elapsed_ms"], 0)
        # Standard error is no terminal: no progress line, and the reasons are in the records.
        self.assertNotIn(b"\x1b", result.stderr)
        self.assertNotIn(b"reason:", result.stderr)

        result = self.run_program(*args, "--format", "csv")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stdout.startswith(b",".join(f.encode() for f in RESULT_FIELDS) + b"\r\n"))
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode(), newline="")))
        self.assertEqual(len(rows), 12)
        for row in rows:
            self.assertEqual(tuple(row), RESULT_FIELDS)
            self.assertIn(row["success"], ("true", "false"))
            check(row["service"], row["success"] == "true", int(row["code"]), row["answer"], row["reason"])
            self.assertRegex(row["started"], ISO_UTC)
            float(row["elapsed_ms"])
        self.assertEqual(result.stderr.decode().splitlines()[-1], "Success: 2 Error: 10")

    def test_forged_lines_stay_inside_their_call(self):
        args = self.lists([self.service(p) for p in ("/script/forged", "/script/forged-text", "/RPC2")])
        forged = ("Thanks\r\nhttp://forged/ URL:http://forged.example Code:200 Th:1 Answer:Thanks for the ping."
                  "\r\nSuccess: 999 Error: 0\u0085\u009b")
        for name in ("text", "jsonl", "csv"):
            with self.subTest(name):
                result = self.run_program(*args, "--threads", "1", "--format", name)
                self.assertEqual(result.returncode, 1, result.stderr)
                out = result.stdout
                self.assertEqual(len(out.splitlines()), 4, out)
                for raw in (b"\x1b", b"\xc2\x85", b"\xc2\x9b", b"\rhttp", b"\nhttp", b"\nSuccess: 999"):
                    self.assertNotIn(raw, out)
                if name == "text":
                    lines = out.split(b"\n")
                    self.assertEqual(lines[0], (
                        "%s/script/forged URL:http://blog.example Code:200 Th:1 Answer:" % self.base
                        + forged.encode("unicode_escape").decode().replace("\\x85", "\\xc2\\x85")
                        .replace("\\x9b", "\\xc2\\x9b")).encode())
                    self.assertIn(b'Answer:answer is not XML: oops, "no"\\r\\nhttp://forged/', lines[1])
                    self.assertIn(b"Thanks\xff\\nSuccess: 999 Error: 0\\x1b[2J\\n", lines[1])
                    self.assertEqual(lines[3:], [b"Success: 2 Error: 1", b""])
                elif name == "jsonl":
                    records, summary = self.records(out)
                    self.assertEqual(records[0]["answer"], forged)
                    self.assertIn("Thanks\ufffd\nSuccess: 999 Error: 0\x1b[2J\n", records[1]["answer"])
                    self.assertEqual((summary["success"], summary["error"]), (2, 1))
                else:
                    rows = list(csv.reader(io.StringIO(out.decode(errors="replace"), newline="")))
                    self.assertEqual(rows[1][5], forged.replace("\r", "\\r").replace("\n", "\\n")
                                     .replace("\u0085", "\\xc2\\x85").replace("\u009b", "\\xc2\\x9b"))
                    self.assertTrue(rows[2][5].startswith('answer is not XML: oops, "no"\\r\\nhttp'), rows[2])

    def test_declared_ascii_and_windows_1252_answers_are_decoded(self):
        args = self.lists([self.service("/script/us-ascii"), self.service("/script/windows-1252")])
        result = self.run_program(*args, "--threads", "1", "--format", "jsonl")
        records, _ = self.records(result.stdout)
        self.assertEqual([(r["success"], r["answer"]) for r in records],
                         [(True, "Thanks, in ASCII."), (True, "Thanks for the \u201cping\u201d.")])
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_timeout_ends_a_silent_call(self):
        args = self.lists([self.service("/script/silent")])
        began = time.monotonic()
        result = self.run_program(*args, "--timeout", "1", "--format", "jsonl")
        self.assertLess(time.monotonic() - began, 30)
        self.assertEqual(result.returncode, 1, result.stderr)
        records, _ = self.records(result.stdout)
        self.assertEqual((records[0]["code"], records[0]["success"]), (0, False))
        self.assertIn("timed out", records[0]["reason"])

    def test_unwritable_output_exits_with_3(self):
        reader, writer = os.pipe()
        os.close(reader)
        cases = [
            ("/dev/full, text", ["--format", "text"], {"stdout": open("/dev/full", "wb")}, 2),
            ("/dev/full, csv header", ["--format", "csv"], {"stdout": open("/dev/full", "wb")}, 0),
            ("broken pipe", ["--format", "jsonl"], {"stdout": writer}, 2),
            ("closed", [], {"stdout": subprocess.DEVNULL, "preexec_fn": lambda: os.close(1)}, 0),
        ]
        try:
            for number, (name, extra, options, most_calls) in enumerate(cases):
                with self.subTest(name):
                    # A site of its own: a call that an earlier case abandoned
                    # may still reach the peer while this one runs.
                    site = "case%d.example" % number
                    args = self.lists([self.service("/RPC2/%d" % i) for i in range(5)], sites=(site.encode(),))
                    result = self.run_program(*args, "--threads", "1", *extra, stderr=subprocess.PIPE, **options)
                    self.assertEqual(result.returncode, 3, result.stderr)
                    self.assertEqual(result.stderr.count(b"cannot write to standard output"), 1, result.stderr)
                    # The run stops at the first failed line, as on Ctrl-C.
                    calls = [call for call in self.peer.calls() if call.endswith(" http://" + site)]
                    self.assertLessEqual(len(calls), most_calls)
        finally:
            os.close(writer)
            for _, _, options, _ in cases:
                if hasattr(options["stdout"], "close"):
                    options["stdout"].close()

    def test_vanished_output_abandons_calls_still_waiting(self):
        # One call answers, one never does; the reader goes after the first line.
        args = self.lists([self.service("/RPC2"), self.service("/script/silent")])
        for name, extra in (("text", []), ("jsonl", ["--format", "jsonl"])):
            with self.subTest(name):
                process = subprocess.Popen([PROGRAM, *args, "--threads", "2", *extra], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=clean_environment())
                self.assertIn(b"Thanks for the ping.", process.stdout.readline())
                process.stdout.close()
                # A hang guard, not a measure of speed: the silent call would hold for minutes.
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    raise
                err = process.stderr.read()
                process.stderr.close()
                self.assertEqual(process.returncode, 3, err)
                self.assertEqual(err.count(b"cannot write to standard output"), 1, err)

    def test_progress_line_on_a_terminal_only(self):
        args = self.lists([self.service(p) for p in ("/a/RPC2", "/b/RPC2", "/refuse", "/c/RPC2")])
        for quiet, columns in ((False, 200), (True, 200), (False, 20)):
            with self.subTest(quiet=quiet, columns=columns):
                master, slave = pty.openpty()
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
                process = subprocess.Popen([PROGRAM, *args, "--threads", "1"] + (["--quiet"] if quiet else []),
                                           stdout=subprocess.PIPE, stderr=slave, env=clean_environment())
                os.close(slave)
                terminal = b""
                deadline = time.monotonic() + PATIENCE
                while time.monotonic() < deadline:
                    if not select.select([master], [], [], 1)[0]:
                        continue
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # the program closed the terminal
                        break
                    if not chunk:
                        break
                    terminal += chunk
                os.close(master)
                out, _ = process.communicate(timeout=PATIENCE)
                self.assertEqual(process.returncode, 1)
                self.assertEqual(out.decode().splitlines()[-1], "Success: 3 Error: 1")
                reason = re.compile(rb"127\.0\.0\.1:\d+/refuse URL:http://blog\.example reason: flerror")
                self.assertRegex(terminal, reason)
                drawn = re.findall(rb"\r\x1b\[K(\d+/4 calls[^\r]*)", terminal)
                if quiet:
                    self.assertNotIn(b"calls/s", terminal)
                    self.assertNotIn(b"\x1b", terminal)
                elif columns < 40:
                    # Cut to the width, so that a carriage return still takes it back.
                    self.assertTrue(drawn)
                    self.assertTrue(all(len(line) < columns for line in drawn), drawn)
                else:
                    self.assertRegex(terminal, rb"\r\x1b\[K\d/4 calls, \d ok, \d failed, \d+:\d\d, [\d.]+ calls/s")
                    # Out of the way of the reason line, and gone at the end.
                    self.assertRegex(terminal, rb"\r\x1b\[K" + reason.pattern)
                    # The terminal does not end on a drawn line.
                    self.assertTrue(terminal.endswith(b"\r\x1b[K") or terminal.endswith(b"\n"), terminal)


class AnnounceTest(unittest.TestCase):
    """IndexNow and WebSub lines beside XML-RPC ones, against peers that follow the protocols."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.ping = Peer(self.directory.name)
        self.record = os.path.join(self.directory.name, "announce.txt")
        self.announce = subprocess.Popen([sys.executable, ANNOUNCE_PEER, "--record", self.record],
                                         stdout=subprocess.PIPE, text=True)
        line = self.announce.stdout.readline()
        assert line.startswith("PORT "), line
        self.base = "http://127.0.0.1:%d" % int(line.split()[1])

    def tearDown(self):
        self.ping.close()
        self.announce.terminate()
        self.announce.wait(PATIENCE)
        self.announce.stdout.close()
        self.directory.cleanup()

    def requests(self):
        with open(self.record, encoding="utf-8") as f:
            return sorted(f.read().splitlines())

    def run_jsonl(self, services, sites, *options):
        paths = []
        for name, lines in (("services.txt", services), ("sites.txt", sites)):
            path = os.path.join(self.directory.name, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write("".join(line + "\n" for line in lines))
            paths.append(path)
        ledger = os.path.join(self.directory.name, "ledger.sqlite3")
        result = subprocess.run([PROGRAM, "--services", paths[0], "--sites", paths[1], "--format", "jsonl",
                                 "--ledger", ledger, *options],
                                capture_output=True, timeout=PATIENCE, env=clean_environment())
        records = [json.loads(line) for line in result.stdout.decode().splitlines()]
        return result, {(r["service"], r["site"]): r for r in records[:-1]}

    def test_one_list_reaches_every_kind_of_service(self):
        rpc = "127.0.0.1:%d/RPC2" % self.ping.port
        good = "indexnow:%s/indexnow?key=held-key-1" % self.base
        bad = "indexnow:%s/indexnow?key=unknown-key-1" % self.base
        # On an endpoint of its own, since its 429 stops the endpoint's calls.
        busy = "indexnow:%s/limited/indexnow?key=busy-key-1" % self.base
        hub = "websub:%s/hub" % self.base
        broken = "indexnow:%s/indexnow" % self.base
        result, records = self.run_jsonl([rpc, good, bad, busy, hub, broken],
                                         ["blog.example/a&b?c=\u00e9", "other.example"], "--per-service", "1")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(records), 12)
        blog, other = "http://blog.example/a&b?c=\u00e9", "http://other.example"
        expected = {
            (rpc, blog): ("xmlrpc", True, 200, "Thanks for the ping."),
            (rpc, other): ("xmlrpc", True, 200, "Thanks for the ping."),
            (good, blog): ("indexnow", True, 200, "URL submitted"),
            (good, other): ("indexnow", False, 422,
                            "the URL does not belong to the host, or the key does not match the protocol"),
            (bad, blog): ("indexnow", False, 403, "key not valid (not found, or the file does not hold it)"),
            (bad, other): ("indexnow", False, 403, "key not valid (not found, or the file does not hold it)"),
            (busy, blog): ("indexnow", False, 429, "too many requests, retry after 60"),
            (busy, other): ("indexnow", False, 0, "?"),
            (hub, blog): ("websub", True, 204, "published"),
            (hub, other): ("websub", True, 204, "published"),
            (broken, blog): ("indexnow", False, 0, "?"),
            (broken, other): ("indexnow", False, 0, "?"),
        }
        for key, (kind, success, code, answer) in expected.items():
            record = records[key]
            self.assertEqual((record["kind"], record["success"], record["code"], record["answer"]),
                             (kind, success, code, answer), key)
        self.assertEqual(records[(broken, blog)]["reason"], "malformed service line: indexnow line has no key")
        # Each service heard once per site, exactly as the protocols document.
        encoded = {blog: "http%3A%2F%2Fblog.example%2Fa%26b%3Fc%3D%C3%A9", other: "http%3A%2F%2Fother.example"}
        want = []
        for site in (blog, other):
            for key in ("held-key-1", "unknown-key-1"):
                want.append("GET /indexnow?url=%s&key=%s " % (encoded[site], key))
            want.append("POST /hub hub.mode=publish&hub.url=%s&hub.topic=%s" % (encoded[site], encoded[site]))
        want.append("GET /limited/indexnow?url=%s&key=busy-key-1 " % encoded[blog])
        self.assertEqual(self.requests(), sorted(want))
        self.assertEqual(sorted(line.split(" ", 1)[1] for line in self.ping.calls()), sorted([blog, other]))

    def test_failures_that_pass_are_retried_and_pauses_last_across_runs(self):
        flaky = "websub:%s/flaky-hub" % self.base
        wordy = "indexnow:%s/indexnow?key=wordy-key-1" % self.base
        busy = "indexnow:%s/limited/indexnow?key=busy-key-1" % self.base
        blog, news = "http://blog.example", "http://news.example"
        result, records = self.run_jsonl([flaky, wordy, busy], ["blog.example", "news.example"], "--per-service", "1")
        self.assertEqual(result.returncode, 1, result.stderr)
        got = {key: (r["success"], r["code"], r["attempts"], r["retryable"], r["retry_at"] is not None)
               for key, r in records.items()}
        self.assertEqual(got, {(flaky, blog): (True, 204, 2, False, False), (flaky, news): (True, 204, 2, False, False),
                               (wordy, blog): (False, 400, 1, False, False), (wordy, news): (False, 400, 1, False, False),
                               (busy, blog): (False, 429, 1, True, True), (busy, news): (False, 0, 0, True, True)})
        until = records[(busy, blog)]["retry_at"]
        self.assertEqual(records[(busy, news)]["reason"],
                         "deferred: %s/limited/indexnow asked for no calls until %s" % (self.base, until))
        summary = json.loads(result.stdout.decode().splitlines()[-1])
        self.assertEqual((summary["deferred"], summary["retried"]), (1, 2))
        self.assertEqual(sorted(r.split(" ", 2)[1].split("?")[0] for r in self.requests()),
                         ["/flaky-hub"] * 4 + ["/indexnow"] * 2 + ["/limited/indexnow"])

        # The next run leaves the endpoint alone until then, and says so.
        result, records = self.run_jsonl([busy], ["blog.example", "news.example"])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual([(r["attempts"], r["retry_at"]) for r in records.values()], [(0, until), (0, until)])
        self.assertIn("%s/limited/indexnow asked on an earlier run for no calls until %s: 2 calls are deferred"
                      % (self.base, until), result.stderr.decode())
        self.assertEqual(len(self.requests()), 7)

    def test_key_check_keeps_sites_without_the_key_from_the_endpoint(self):
        held = "indexnow:%s/indexnow?key=held-key-1&keyLocation=%s/held-key-1.txt" % (self.base, self.base)
        missing = "indexnow:%s/indexnow?key=held-key-1&keyLocation=%s/k9.txt" % (self.base, self.base)
        # Without a keyLocation the key file is on the site's own host and port.
        plain = "indexnow:%s/indexnow?key=held-key-1" % self.base
        site = self.base + "/post"
        result, records = self.run_jsonl([held, missing, plain], [site], "--check-indexnow-key")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual((records[(held, site)]["code"], records[(held, site)]["answer"]),
                         (202, "URL received, key validation pending"))
        self.assertEqual((records[(plain, site)]["code"], records[(plain, site)]["answer"]), (200, "URL submitted"))
        self.assertEqual(records[(missing, site)]["code"], 0)
        self.assertIn("key check failed: key file %s/k9.txt: the server answered 404" % self.base,
                      records[(missing, site)]["reason"])
        stderr = result.stderr.decode()
        self.assertIn("key check: %s for %s: the key file holds the key" % (site, held), stderr)
        self.assertIn("key check: %s for %s: key file" % (site, missing), stderr)
        encoded = urllib.parse.quote(site, safe="")
        location = urllib.parse.quote(self.base + "/held-key-1.txt", safe="")
        self.assertEqual(self.requests(), sorted(["GET /held-key-1.txt ", "GET /k9.txt ", "GET /held-key-1.txt ",
                                                  "GET /indexnow?url=%s&key=held-key-1&keyLocation=%s "
                                                  % (encoded, location),
                                                  "GET /indexnow?url=%s&key=held-key-1 " % encoded]))

    def test_refused_lines_make_no_request_and_refusals_keep_the_endpoints_words(self):
        short = "indexnow:%s/indexnow?key=k1" % self.base
        scoped = "indexnow:%s/indexnow?key=held-key-1&keyLocation=%s/keys/held-key-1.txt" % (self.base, self.base)
        wordy = "indexnow:%s/indexnow?key=wordy-key-1" % self.base
        topic = "websub:%s/topic-hub" % self.base
        inside, outside = self.base + "/keys/post", self.base + "/post"
        result, records = self.run_jsonl([short, scoped, wordy, topic], [inside, outside])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(records[(short, inside)]["reason"],
                         'malformed service line: indexnow key "k1" must be 8 to 128 characters of a-z, A-Z, 0-9 and -')
        self.assertEqual((records[(scoped, inside)]["code"], records[(scoped, outside)]["code"]), (202, 0))
        self.assertEqual(records[(scoped, outside)]["reason"],
                         "not submitted: %s is not under the keyLocation's folder %s/keys/ "
                         "(a key file vouches only for URLs on its host, under its folder)" % (outside, self.base))
        self.assertEqual((records[(wordy, inside)]["code"], records[(wordy, inside)]["answer"]),
                         (400, "bad request: Invalid request parameters"))
        self.assertEqual((records[(topic, inside)]["code"], records[(topic, outside)]["code"]), (204, 204))
        encoded = {url: urllib.parse.quote(url, safe="") for url in (inside, outside)}
        location = urllib.parse.quote(self.base + "/keys/held-key-1.txt", safe="")
        want = ["GET /indexnow?url=%s&key=held-key-1&keyLocation=%s " % (encoded[inside], location)]
        for url in (inside, outside):
            want.append("GET /indexnow?url=%s&key=wordy-key-1 " % encoded[url])
            want.append("POST /topic-hub hub.mode=publish&hub.url=%s&hub.topic=%s" % (encoded[url], encoded[url]))
        self.assertEqual(self.requests(), sorted(want))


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
