"""Agent mode end to end: the program downloads from a loopback swarm with its
window hidden while a fake agent (a Python HTTP server on 127.0.0.1) records
every report, and curl drives the program's control server.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_agent.py' -v
"""

import functools
import json
import os
import shutil
import subprocess
import tempfile
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, SimpleHTTPRequestHandler, ThreadingHTTPServer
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


class PageServer:
    """Serves one folder on another loopback port."""

    def __init__(self, folder):
        class Quiet(SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer((sw.LOOPBACK, 0), functools.partial(Quiet, directory=str(folder)))
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


BROWSER_PAGE = """<html><body>
<img src="{base}/quillmar/cancel">
<img src="{base}/prelim/bgdl?action=shutdown">
<img src="{base}/prelim/bgdl?action=pause&session=img">
<script>
Promise.allSettled([
  fetch('{base}/prelim/bgdl?action=pause&session=fetch'),
  fetch('{base}/quillmar/cancel', {{mode: 'no-cors'}}),
  fetch('{base}/', {{method: 'DELETE'}}),
  fetch('{base}/prelim/bgdl?action=shutdown', {{method: 'POST', mode: 'no-cors'}}),
]).then(() => {{ document.title = 'sent'; }});
</script></body></html>
"""


def run_browser(url, profile):
    argv = [shutil.which("chromium"), "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={profile}", "--virtual-time-budget=5000", "--dump-dom"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")
    return subprocess.run(argv + [url], capture_output=True, timeout=120)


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

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_a_web_page_can_neither_close_nor_pause_the_program(self):
        agent = FakeAgent()
        self.addCleanup(agent.close)
        site = Path(tempfile.mkdtemp(prefix="quillmar-page-"))
        self.addCleanup(shutil.rmtree, site, True)
        with sw.Swarm(seeders=1, upload_limit=100_000) as swarm:
            dest = swarm.new_destination("browser")
            argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest)) + [
                "--agentmode=1", f"--agentport={agent.port}"]
            run = swarm.start_command(argv, dest, 120)
            self.assertTrue(sw.wait_until(lambda: agent.bodies(), 30), "no first report")
            base = "http://127.0.0.1:%d" % json.loads(agent.bodies()[0])["comminfo"]["port"]

            (site / "page.html").write_text(BROWSER_PAGE.format(base=base))
            pages = PageServer(site)
            self.addCleanup(pages.close)
            (site / "profile").mkdir()
            browser = run_browser(f"http://127.0.0.1:{pages.port}/page.html", site / "profile")
            self.assertEqual(browser.returncode, 0, browser.stderr.decode(errors="replace")[-2000:])
            self.assertIn(b"<title>sent</title>", browser.stdout)

            # Still running, nothing paused, no request counted.
            time.sleep(0.5)
            self.assertTrue(run.running(), output_of(run))
            page = curl(f"{base}/prelim/bgdl")
            self.assertIn("<tr><td>Total</td><td>0</td></tr>", page)
            self.assertTrue(page.endswith("Backgrounddownload is currently running</body>"), page)

            # Once the download has reported progress, the agent's DELETE
            # ends it while it is still downloading.
            self.assertTrue(sw.wait_until(lambda: any('"downloaded"' in b for b in agent.bodies()), 30),
                            "\n".join(agent.bodies()))
            self.assertEqual(curl("-X", "DELETE", f"{base}/"), "")
            result = run.finish(timeout=time.monotonic() - run.started + 20)
            self.assertFalse(result.timed_out, result.tail())
            self.assertEqual(agent.bodies()[-1], '{"state":1}')


def output_of(run):
    try:
        return Path(run.process.log_path).read_text(errors="replace")
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main()
