"""End-to-end: the program's own tracker client against a small scripted
HTTP tracker on 127.0.0.1, the only way to stage the "direct" key: the
announce text, a reply that moves the download onto nginx web seeds, and
malformed replies that change nothing. (Downloads through opentracker, over
HTTP and UDP, are in test_download.py.)

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_tracker.py' -v
"""

import http.server
import sys
import threading
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402
from swarm_nginx import NGINX, Nginx  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
# One MiB in all, so that a download taken whole from direct seeds announces
# direct=1048576 when it completes.
MIB_FILES = (sw.FileSpec("Data/a.pak", 700_000), sw.FileSpec("b.bin", 1_048_576 - 700_000))


def output_of(run):
    return read_text(run.process.log_path)


def read_text(path):
    try:
        return Path(path).read_text(errors="replace")
    except OSError:
        return ""


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(value)


class ScriptedTracker:
    """An HTTP tracker on 127.0.0.1 that answers each announce with the next
    body of its script (the last one again once the script is used up) and
    keeps every request's path."""

    def __init__(self, script):
        self.script = list(script)
        self.paths = []
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.paths.append(self.path)
                    body = owner.script[min(len(owner.paths), len(owner.script)) - 1]
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((sw.LOOPBACK, 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def announce_url(self):
        return f"http://{sw.LOOPBACK}:{self.server.server_address[1]}/announce"

    def queries(self):
        with self.lock:
            return [urllib.parse.urlsplit(p).query for p in self.paths]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
@unittest.skipUnless(NGINX.exists(), f"{NGINX} is missing")
class DirectKeyTest(unittest.TestCase):
    def setUp(self):
        self.workdir = Path(sw.tempfile.mkdtemp(prefix="quillmar-direct-"))
        self.addCleanup(sw.shutil.rmtree, self.workdir, ignore_errors=True)
        self.source = self.workdir / "source"
        sw.make_content(self.source, "Direct", MIB_FILES, 5)
        self.seeds = []
        for i in range(2):
            seed = Nginx(self.workdir / f"web{i}", root=self.source).wait_ready()
            self.addCleanup(seed.stop)
            self.seeds.append(seed)

    def start_tracker(self, script):
        tracker = ScriptedTracker(script)
        self.addCleanup(tracker.close)
        return tracker

    def start_program(self, tracker, label, timeout=120, extra_keys=None):
        torrent = sw.make_torrent(self.source, "Direct", self.workdir / f"{label}.torrent",
                                  tracker.announce_url, piece_size=65536, files=MIB_FILES,
                                  extra_keys=extra_keys)
        dest = self.workdir / label
        dest.mkdir()
        run_dir = Path(f"{dest}.run")
        command = sw.expand(sw.DOWNLOADERS["quillmar"],
                            {"torrent": torrent.path, "dest": dest, "build": sw.DEFAULT_BUILD})
        command += ["--log=1", f"--logFolder={run_dir}"]
        config, runtime = run_dir / "config", run_dir / "runtime"
        for folder in (config, runtime):
            folder.mkdir(parents=True, mode=0o700)
        sw.write_loopback_settings(config)
        env = {k: v for k, v in sw.os.environ.items() if k.lower() not in sw.PROXY_VARIABLES}
        env.update(XDG_CONFIG_HOME=str(config), XDG_RUNTIME_DIR=str(runtime))
        run = sw.RunningCommand(command, log_path=run_dir / "output.log", timeout=timeout,
                                cwd=run_dir, env=env)
        return run, dest, run_dir / "Logs" / "Downloader.log"

    def run_program(self, tracker, label):
        run, dest, _ = self.start_program(tracker, label)
        return run.finish(), sw.verify_tree(self.source / "Direct", dest / "Direct")

    def test_reply_with_direct_moves_the_download_onto_those_web_seeds(self):
        urls = "|".join(f"{seed.url}/" for seed in self.seeds)
        reply = bencode({"interval": 1800, "peers": b"",
                         "direct": {"url": urls, "threshold": 500000}})
        tracker = self.start_tracker([reply])
        result, verdict = self.run_program(tracker, "moved")
        self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
        self.assertTrue(verdict.ok, verdict.describe())
        # No peer and no seed of the description's: every byte came from the
        # listed servers.
        self.assertGreaterEqual(sum(seed.served() for seed in self.seeds), 1_048_576)
        queries = tracker.queries()
        self.assertGreaterEqual(len(queries), 2, queries)
        self.assertIn("&no_peer_id=1&direct=0&supportcrypto=1&event=started", queries[0])
        completed = [q for q in queries if "event=completed" in q]
        self.assertEqual(1, len(completed), queries)
        self.assertIn("&downloaded=1048576&left=0&", completed[0])
        self.assertIn("&no_peer_id=1&direct=1048576&supportcrypto=1&event=completed", completed[0])
        # Leaving, the program says so.
        self.assertIn("&numwant=0&", queries[-1])
        self.assertIn("&event=stopped", queries[-1])

    def test_malformed_replies_change_nothing(self):
        # The description's own web seed, on a port where nothing answers
        # until the tracker has sent every reply of its script.
        port = sw.free_port()
        soon = {"interval": 1, "min interval": 1}
        script = [
            bencode({**soon, "peers": b"abcde", "warning message": "Scripted warning"}),
            bencode({**soon, "peers6": b"x" * 17, "direct": "http://127.0.0.1:1/"}),
            bencode({**soon, "direct": {"url": "ftp://127.0.0.1/x|file:///etc/passwd", "threshold": -5}}),
            bencode({**soon, "direct": {"url": 5}, "complete": -1})[:-1],  # cut short
            bencode({**soon, "peers": [{"ip": "not an address", "port": 99999}], "direct": {"threshold": 0}}),
            bencode({"interval": -5, "min interval": 1, "peers": b""}),
        ]
        tracker = self.start_tracker(script)
        run, dest, log = self.start_program(
            tracker, "malformed", extra_keys={"direct download": f"http://{sw.LOOPBACK}:{port}/"})
        self.assertTrue(sw.wait_until(lambda: len(tracker.queries()) >= len(script), 60),
                        tracker.queries())
        self.assertTrue(run.running(), output_of(run))
        # The log is written out by a thread of its own, a moment later.
        warning = "Warning from tracker: Scripted warning\n"
        self.assertTrue(sw.wait_until(lambda: warning in read_text(log), 30), read_text(log))
        seed = Nginx(self.workdir / "late", root=self.source, port=port).wait_ready()
        self.addCleanup(seed.stop)
        result = run.finish()
        self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
        verdict = sw.verify_tree(self.source / "Direct", dest / "Direct")
        self.assertTrue(verdict.ok, verdict.describe())
        # The description's seed stayed the one to use.
        self.assertGreaterEqual(seed.served(), 1_048_576)


if __name__ == "__main__":
    unittest.main()
