"""Self-test of the loopback swarm harness, with aria2c as the downloader.

    python3 -m unittest discover -s tests/e2e -p 'test_*.py' -v
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

lt = sw.lt
DOWNLOAD_TIMEOUT = 40.0


def processes_mentioning(text):
    """Pids of processes whose command line contains text."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and entry.name != str(os.getpid()):
            try:
                if text.encode() in (entry / "cmdline").read_bytes():
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


class ContentAndTorrentTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="quillmar-harness-"))
        self.addCleanup(lambda: shutil.rmtree(self.tmp, ignore_errors=True))

    def read(self, root):
        return {p.relative_to(root).as_posix(): p.read_bytes()
                for p in sorted(root.rglob("*")) if p.is_file()}

    def test_content_depends_only_on_seed_and_path(self):
        first = self.read(sw.make_content(self.tmp / "a", files=sw.DEFAULT_FILES, seed=7))
        again = self.read(sw.make_content(self.tmp / "b", files=sw.DEFAULT_FILES, seed=7))
        other = self.read(sw.make_content(self.tmp / "c", files=sw.DEFAULT_FILES, seed=8))
        self.assertEqual(first, again)
        self.assertEqual({f.path: f.size for f in sw.DEFAULT_FILES},
                         {p: len(b) for p, b in first.items()})
        self.assertTrue(all(first[p] != other[p] for p in first))

    def test_content_rejects_paths_leaving_the_folder(self):
        for bad in ("../x", "/etc/x", "a//b", "a/./b"):
            with self.subTest(path=bad), self.assertRaises(ValueError):
                sw.make_content(self.tmp, files=(sw.FileSpec(bad, 1),))

    def test_added_keys_reach_the_torrent_file(self):
        sw.make_content(self.tmp, "T", sw.DEFAULT_FILES)
        plain = sw.make_torrent(self.tmp, "T", self.tmp / "plain.torrent",
                                "http://127.0.0.1:1/announce", files=sw.DEFAULT_FILES)
        keyed = sw.make_torrent(
            self.tmp, "T", self.tmp / "keyed.torrent", "http://127.0.0.1:1/announce",
            files=sw.DEFAULT_FILES, extra_keys={"launch target": "Game.bin", "n": 3},
            file_keys={"readme.txt": {"type": "alignment", "priorities": [1, 2]}})
        entry = lt.bdecode(keyed.path.read_bytes())
        self.assertEqual(b"Game.bin", entry[b"launch target"])
        self.assertEqual(3, entry[b"n"])
        readme = [f for f in entry[b"info"][b"files"] if f[b"path"] == [b"readme.txt"]][0]
        self.assertEqual({b"length": 3, b"path": [b"readme.txt"], b"type": b"alignment",
                          b"priorities": [1, 2]}, readme)
        self.assertNotIn(b"type", lt.bdecode(plain.path.read_bytes())[b"info"][b"files"][0])
        # A key inside "info" is part of what the info-hash covers.
        self.assertNotEqual(plain.info_hash, keyed.info_hash)
        self.assertEqual(sum(f.size for f in sw.DEFAULT_FILES), keyed.total_size)
        # The default layout must straddle pieces, or piece boundary handling goes untested.
        offsets, end = [], 0
        for f in sw.DEFAULT_FILES:
            end += f.size
            offsets.append(end % keyed.piece_size)
        self.assertTrue(any(offsets[:-1]))

    def test_file_key_for_unknown_file_is_an_error(self):
        sw.make_content(self.tmp, "T", sw.DEFAULT_FILES)
        with self.assertRaises(KeyError):
            sw.make_torrent(self.tmp, "T", self.tmp / "t.torrent", "http://127.0.0.1:1/a",
                            files=sw.DEFAULT_FILES, file_keys={"nope.bin": {"type": "x"}})


class VerifyTreeTest(unittest.TestCase):
    FILES = (sw.FileSpec("a.bin", 5000), sw.FileSpec("sub/b.bin", 300), sw.FileSpec("c", 1))

    def test_differences_are_found(self):
        def flip_byte(d):
            data = bytearray((d / "sub/b.bin").read_bytes())
            data[150] ^= 1
            (d / "sub/b.bin").write_bytes(data)

        def truncate(d):
            with open(d / "a.bin", "r+b") as f:
                f.truncate(4999)

        cases = [
            ("identical", lambda d: None, dict()),
            ("flipped byte", flip_byte, dict(different=["sub/b.bin"])),
            ("truncated", truncate, dict(different=["a.bin"])),
            ("missing", lambda d: (d / "c").unlink(), dict(missing=["c"])),
            ("extra", lambda d: (d / "sub/x.part").write_bytes(b"x"), dict(extra=["sub/x.part"])),
            ("symlink", lambda d: ((d / "c").unlink(), (d / "c").symlink_to(d / "a.bin")),
             dict(different=["c"])),
            ("folder for file", lambda d: ((d / "c").unlink(), (d / "c").mkdir()),
             dict(missing=["c"])),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            source = sw.make_content(tmp, "src", self.FILES)
            for label, damage, expected in cases:
                with self.subTest(label):
                    dest = sw.make_content(Path(tmp) / label, "dst", self.FILES)
                    damage(dest)
                    result = sw.verify_tree(source, dest)
                    for name in ("missing", "extra", "different"):
                        self.assertEqual(expected.get(name, []), getattr(result, name), name)
                    self.assertEqual(not expected, result.ok)

    def test_absent_destination_misses_everything(self):
        with tempfile.TemporaryDirectory() as tmp:
            source = sw.make_content(tmp, "src", self.FILES)
            result = sw.verify_tree(source, Path(tmp) / "nothing")
            self.assertEqual(["a.bin", "c", "sub/b.bin"], result.missing)


class SwarmDownloadTest(unittest.TestCase):
    def aria2c(self, swarm, dest):
        return sw.expand(sw.DOWNLOADERS["aria2c"], swarm.placeholders(dest))

    def assert_downloaded(self, swarm, dest, result):
        self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
        verdict = swarm.verify(dest)
        self.assertTrue(verdict.ok, verdict.describe())

    def test_two_seeders_serve_aria2c_and_teardown_leaves_nothing(self):
        swarm = sw.Swarm(seeders=2)
        with swarm:
            info_hash = swarm.torrent.info_hash
            self.assertEqual(2, swarm.tracker.scrape(info_hash)["complete"])
            self.assertEqual(2, len({s.port for s in swarm.seeders}))
            children = processes_mentioning(str(swarm.workdir))
            self.assertGreaterEqual(len(children), 3)
            dest = swarm.new_destination("aria2c")
            self.assert_downloaded(swarm, dest, swarm.run(self.aria2c(swarm, dest), dest,
                                                          DOWNLOAD_TIMEOUT))
            # A graceful stop tells the tracker.
            swarm.seeders[0].stop()
            self.assertTrue(sw.wait_until(
                lambda: swarm.tracker.scrape(info_hash)["complete"] == 1, 5))
        self.assertTrue(sw.wait_until(lambda: not any(
            Path(f"/proc/{pid}").exists() for pid in children), 5))
        self.assertFalse(swarm.workdir.exists())

    def test_seeder_killed_midway_and_restarted_completes(self):
        # 1 MB/s from one seeder: the ~3.9 MB download takes a few seconds.
        with sw.Swarm(seeders=1, upload_limit=1_000_000) as swarm:
            seeder = swarm.seeders[0]
            total = swarm.torrent.total_size
            dest = swarm.new_destination("aria2c")
            run = swarm.start_command(self.aria2c(swarm, dest), dest, DOWNLOAD_TIMEOUT)
            self.assertTrue(sw.wait_until(lambda: seeder.uploaded >= total // 4, 20),
                            "the download never started")
            seeder.kill()
            sent_before_kill = seeder.uploaded
            self.assertLess(sent_before_kill, total)
            time.sleep(1.0)
            self.assertTrue(run.running(), "finished without the seeder")
            seeder.start()
            seeder.wait_ready()
            self.assert_downloaded(swarm, dest, run.finish())
            self.assertGreater(seeder.uploaded, 0)

    def test_failing_hanging_and_forking_downloaders(self):
        with sw.Swarm(seeders=1) as swarm:
            dest = swarm.new_destination("false")
            result = swarm.run(["sh", "-c", "exit 3"], dest, 10)
            self.assertEqual(3, result.returncode)
            self.assertFalse(result.ok)
            self.assertFalse(swarm.verify(dest).ok)
            hung = swarm.run(["sleep", "30"], dest, 0.5)
            self.assertTrue(hung.timed_out)
            self.assertFalse(hung.ok)
            self.assertLess(hung.seconds, 5)
            # A child left behind in the background goes with its group.
            marker = f"29.{os.getpid()}"
            forked = swarm.run(["sh", "-c", f"sleep {marker} & exit 0"], dest, 10)
            self.assertTrue(forked.ok)
            self.assertTrue(sw.wait_until(lambda: not processes_mentioning(marker), 5))


class TeardownOnSignalTest(unittest.TestCase):
    """`swarm.py up` leaves no process behind, however it ends."""

    def test_signals(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                workdir = Path(tmp) / "swarm"
                cli = subprocess.Popen(
                    [sys.executable, str(Path(sw.__file__)), "up", "--seeders", "2",
                     "--lifetime", "60", "--workdir", str(workdir)],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                try:
                    for line in cli.stdout:
                        if line.startswith("running"):
                            break
                    children = processes_mentioning(str(workdir))
                    self.assertGreaterEqual(len(children), 3)
                    cli.send_signal(sig)
                    cli.wait(15)
                    self.assertTrue(sw.wait_until(
                        lambda: not processes_mentioning(str(workdir)), 10))
                finally:
                    cli.kill()
                    cli.wait(5)
                    cli.stdout.close()


if __name__ == "__main__":
    unittest.main()
