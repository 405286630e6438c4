"""Agent mode end to end: the program downloads from a loopback swarm with its
window hidden while a fake agent (a Python HTTP server on 127.0.0.1) records
every report, and curl drives the program's control server.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_agent.py' -v
"""

import json
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
MEDIA_TYPE = "application/com.quillmar.agent.v1+json"


class FakeAgent:
    """Records method, path, Content-Type and the exact body of each request."""

    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        agent = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                with agent.lock:
                    agent.requests.append(("POST", self.path, self.headers.get("Content-Type"), body))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer((sw.LOOPBACK, 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def bodies(self):
        with self.lock:
            return [r[3].decode() for r in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def curl(*args):
    done = subprocess.run(["curl", "-s", "--max-time", "10", *args], capture_output=True, timeout=20)
    return done.stdout.decode()


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class AgentModeTest(unittest.TestCase):
    def test_reports_commands_and_final_state(self):
        agent = FakeAgent()
        self.addCleanup(agent.close)
        with sw.Swarm(seeders=1, upload_limit=300_000) as swarm:
            dest = swarm.new_destination("agent")
            argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest)) + [
                "--agentmode=1", f"--agentport={agent.port}", "--agenttaskid=7"]
            run = swarm.start_command(argv, dest, 120)

            # The first report names the control server's port.
            self.assertTrue(sw.wait_until(lambda: agent.bodies(), 30), "no first report")
            first = json.loads(agent.bodies()[0])
            self.assertEqual(set(first), {"state", "comminfo"})
            self.assertEqual(first["state"], 1)
            port = first["comminfo"]["port"]
            self.assertTrue(1119 <= port <= 1219, port)
            pid = run.process.child_pid()
            method, path, content_type, _ = agent.requests[0]
            self.assertEqual((method, path, content_type), ("POST", f"/tools/{pid}/status", MEDIA_TYPE))
            self.assertEqual(agent.bodies()[0], '{"state":1,"comminfo":{"port":%d}}' % port)

            self.assertEqual(curl(f"http://127.0.0.1:{port}/"), '{"pid":%d}' % pid)

            # Progress while the download runs.
            def downloading():
                return [b for b in agent.bodies() if '"status_string":"Downloading"' in b]
            self.assertTrue(sw.wait_until(lambda: len(downloading()) >= 2, 60),
                            "no progress reports\n" + "\n".join(agent.bodies()))
            report = json.loads(downloading()[-1])
            self.assertEqual(list(report), ["downloaded", "filesize", "status_string", "downloadrate"])
            self.assertEqual(report["filesize"], sum(f.size for f in swarm.files))

            # A page-like request changes nothing; the agent's DELETE ends the run.
            self.assertEqual(curl("-i", "-H", "Origin: http://evil.example", "-X", "DELETE",
                                  f"http://127.0.0.1:{port}/"), "HTTP/1.0 403 Forbidden\r\n\r\n")
            self.assertIsNotNone(run.process.child_pid())
            self.assertEqual(curl("-i", "-X", "DELETE", f"http://127.0.0.1:{port}/"), "HTTP/1.0 200 OK\r\n\r\n")
            result = run.finish(timeout=time.monotonic() - run.started + 20)
            self.assertFalse(result.timed_out, result.tail())

            final = agent.bodies()[-1]
            self.assertIn(final, ('{"state":1}', '{"state":2}'), "\n".join(agent.bodies()))
            # Every report went to the same path with the agent's media type.
            for method, path, content_type, _ in agent.requests:
                self.assertEqual((method, path, content_type), ("POST", f"/tools/{pid}/status", MEDIA_TYPE))


if __name__ == "__main__":
    unittest.main()
