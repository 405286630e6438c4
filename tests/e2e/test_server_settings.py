"""The server-side settings file in a real run: nginx on 127.0.0.1 serves
"/update/Downloader.ini", the program fetches it from the host given with
"--bgseed", keeps the copy in its cache folder and applies it to the session.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_server_settings.py' -v
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402
from swarm_nginx import NGINX, Nginx  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
RATE_LIMIT = 400_000  # bytes per second, for the foreground profile (every peer here is local)


@unittest.skipUnless(PROGRAM.exists() and NGINX.exists(), f"{PROGRAM} or nginx is missing")
class ServerSettingsTest(unittest.TestCase):
    def test_served_settings_limit_the_download_and_stay_for_the_next_run(self):
        with sw.Swarm(seeders=1) as swarm:
            site = Nginx(swarm.workdir / "settings-site")
            self.addCleanup(site.stop)
            (site.root / "update").mkdir()
            (site.root / "update" / "Downloader.ini").write_text(
                f"[Downloader]\nlocal_download_rate_limit={RATE_LIMIT}\ndownload_rate_limit={RATE_LIMIT}\n")
            site.wait_ready()

            dest = swarm.new_destination("settings")
            run_dir = Path(f"{dest}.run")
            argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest)) + [
                f"--bgseed={site.url}", "--log=1", f"--logFolder={run_dir}"]
            result = swarm.run(argv, dest, 180)
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
            verdict = swarm.verify(dest)
            self.assertTrue(verdict.ok, verdict.describe())

            log = (run_dir / "Logs" / "Downloader.log").read_text(errors="replace")
            self.assertIn(f"Retrieved server-side settings from '{site.url}/update/Downloader.ini'", log)
            copy = run_dir / "cache" / "Quillmar Entertainment" / "QuillmarDownloader.ini"
            self.assertEqual((site.root / "update" / "Downloader.ini").read_text(), copy.read_text())
            # The limit held the download back: its bytes alone take
            # size / limit seconds (about ten), while the whole unlimited run,
            # start-up and shutdown included, takes about five.
            least = 0.9 * swarm.torrent.total_size / RATE_LIMIT
            self.assertGreaterEqual(result.seconds, least, result.describe())


if __name__ == "__main__":
    unittest.main()
