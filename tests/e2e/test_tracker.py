"""End-to-end: the program's own tracker client. Over UDP against a real
opentracker on 127.0.0.1 (a verified download, and a tracker that stops and
comes back); and against a small scripted HTTP tracker, the only way to
stage the "direct" key: the announce text and a reply that moves the
download onto nginx web seeds.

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
TRACKER_DOWN = "The tracker is not responding."
# One MiB in all, so that a download taken whole from direct seeds announces
# direct=1048576 when it completes.
MIB_FILES = (sw.FileSpec("Data/a.pak", 700_000), sw.FileSpec("b.bin", 1_048_576 - 700_000))


def output_of(run):
    try:
        return Path(run.process.log_path).read_text(errors="replace")
    except OSError:
        return ""


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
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
class UdpTrackerTest(unittest.TestCase):
    def command(self, swarm, dest):
        return sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest))

    def test_download_finds_the_seeders_over_udp(self):
        with sw.Swarm(seeders=2, udp=True) as swarm:
            # The description names the UDP tracker only.
            trackers = [t.url for t in sw.lt.torrent_info(str(swarm.torrent.path)).trackers()]
            self.assertEqual([swarm.tracker.udp_announce_url], trackers)
            dest = swarm.new_destination("udp")
            result = swarm.run(self.command(swarm, dest), dest, 120)
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
            self.assertTrue(swarm.verify(dest).ok)
            self.assertNotIn(TRACKER_DOWN, Path(result.log_path).read_text(errors="replace"))

    def test_udp_tracker_that_stops_is_reported_and_the_run_recovers(self):
        with sw.Swarm(seeders=1, udp=True) as swarm:
            port = swarm.tracker.port
            swarm.seeders[0].kill()
            swarm.tracker.stop()
            dest = swarm.new_destination("udp-down")
            run = swarm.start_command(self.command(swarm, dest), dest, 240)
            self.assertTrue(sw.wait_until(lambda: TRACKER_DOWN in output_of(run), 60),
                            "no tracker condition reported\n" + output_of(run))
            self.assertTrue(run.running(), output_of(run))
            swarm.tracker.start(port=port)
            swarm.seeders[0].start()
            swarm.seeders[0].wait_ready()
            result = run.finish()
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
            self.assertTrue(swarm.verify(dest).ok)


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

    def run_program(self, tracker, label, timeout=120):
        torrent = sw.make_torrent(self.source, "Direct", self.workdir / f"{label}.torrent",
                                  tracker.announce_url, piece_size=65536, files=MIB_FILES)
        dest = self.workdir / label
        dest.mkdir()
        command = sw.expand(sw.DOWNLOADERS["quillmar"],
                            {"torrent": torrent.path, "dest": dest, "build": sw.DEFAULT_BUILD})
        run_dir = Path(f"{dest}.run")
        config, runtime = run_dir / "config", run_dir / "runtime"
        for folder in (config, runtime):
            folder.mkdir(parents=True, mode=0o700)
        sw.write_loopback_settings(config)
        env = {k: v for k, v in sw.os.environ.items() if k.lower() not in sw.PROXY_VARIABLES}
        env.update(XDG_CONFIG_HOME=str(config), XDG_RUNTIME_DIR=str(runtime))
        result = sw.RunningCommand(command, log_path=run_dir / "output.log", timeout=timeout,
                                   cwd=run_dir, env=env).finish()
        return result, sw.verify_tree(self.source / "Direct", dest / "Direct")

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


if __name__ == "__main__":
    unittest.main()
