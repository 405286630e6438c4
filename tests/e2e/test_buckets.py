"""End-to-end: quillmar-downloader fetches a torrent whose description gives
its pieces three priority classes, from a loopback swarm (opentracker and
python3-libtorrent seeders on 127.0.0.1), and its log shows each priority
bucket completing.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_buckets.py' -v
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
PIECE = sw.DEFAULT_PIECE_SIZE
TRAILER = 24  # the partial storage file's trailer
# The streaming entry's "priorities" give its pieces classes 0, 1, 0 and 2;
# the loose entries stay in class 0.
FILES = (
    sw.FileSpec("Data/world.strm", 24 * PIECE),
    sw.FileSpec("Game.bin", 987_654),
    sw.FileSpec("readme.txt", 3),
)
KEYS = {"Data/world.strm": {"type": "streaming", "priorities": [4 * PIECE, 8 * PIECE, 12 * PIECE],
                            "priorityVersion": 1}}


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class BucketDownloadTest(unittest.TestCase):
    def test_every_bucket_completes_and_the_download_is_whole(self):
        with sw.Swarm(seeders=2, files=FILES, file_keys=KEYS) as swarm:
            dest = swarm.new_destination("buckets")
            logs = Path(f"{dest}.logs")
            argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest)) + [
                "--log=1", f"--logFolder={logs}"]
            result = swarm.run(argv, dest, 120)
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")

            root = Path(dest) / swarm.name
            source = swarm.torrent.content_root
            for spec in FILES:
                data = (root / spec.path).read_bytes()
                expected = (source / spec.path).read_bytes()
                if spec.path in KEYS:
                    self.assertTrue(data[:len(expected)] == expected, f"{spec.path}: content differs")
                    self.assertEqual(b"ptv3", data[-TRAILER:-TRAILER + 4], spec.path)
                else:
                    self.assertTrue(data == expected, f"{spec.path} differs")

            log = (logs / "Logs" / "Downloader.log").read_text(errors="replace")
            # Thresholds {1, 1}: both buckets complete once class 0 is had.
            self.assertEqual(2, log.count(f"{swarm.name} priority bucket complete: 1\n"), log[-2000:])
            self.assertIn(f"{swarm.name} piece priorities changed.\n", log)
            self.assertIn("piece_picker::update_pieces boundary size: ", log)


if __name__ == "__main__":
    unittest.main()
