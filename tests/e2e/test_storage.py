"""End-to-end tests of the program's own torrent storage, downloading from a
loopback swarm (opentracker and python3-libtorrent seeders on 127.0.0.1): a
torrent that mixes loose, alignment and streaming entries, a download
killed with SIGKILL at several points and started again each time, and a
download from a seeder that sends corrupt pieces, killed and resumed
without full checking.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_storage.py' -v
"""

import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
PIECE = sw.DEFAULT_PIECE_SIZE
TRAILER = 24  # the partial storage file's trailer, behind content and bitfield

# level1 ends inside a piece; the alignment entry pads to the next piece
# boundary and then covers two whole pieces, which no peer is ever asked
# for; the streaming entry starts on a piece boundary.
LEVEL1 = 1_234_567
ALIGNMENT = (PIECE - LEVEL1 % PIECE) + 2 * PIECE
MIXED_FILES = (
    sw.FileSpec("Data/Levels/level1.pak", LEVEL1),
    sw.FileSpec("Data/alignment", ALIGNMENT),
    sw.FileSpec("Data/movie.strm", 655_360),
    sw.FileSpec("Data/textures.pak", 1_060_921),
    sw.FileSpec("Game.bin", 987_654),
    sw.FileSpec("readme.txt", 3),
)
TYPES = {
    "Data/Levels/level1.pak": "loose",
    "Data/alignment": "alignment",
    "Data/movie.strm": "streaming",
}
NEVER_FETCHED = 2 * PIECE


def output_of(run):
    try:
        return Path(run.process.log_path).read_text(errors="replace")
    except OSError:
        return ""


class MixedEntrySwarm(sw.Swarm):
    """The swarm of MIXED_FILES with their "type" keys. The alignment
    entry's source bytes are zeros, as the storage fills it locally."""

    def __init__(self, **options):
        super().__init__(files=MIXED_FILES, file_keys={p: {"type": t} for p, t in TYPES.items()},
                         **options)

    def start(self, timeout=30.0):
        original = sw.make_content

        def zeroed_alignment(parent, name, files, seed):
            root = original(parent, name, files, seed)
            for file_spec in files:
                if TYPES.get(file_spec.path) == "alignment":
                    (root / file_spec.path).write_bytes(bytes(file_spec.size))
            return root

        # Swarm.start makes the content through the module's make_content.
        sw.make_content = zeroed_alignment
        try:
            return super().start(timeout)
        finally:
            sw.make_content = original


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class StorageDownloadTest(unittest.TestCase):
    def command(self, swarm, dest):
        return sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest))

    def assert_stored(self, swarm, dest):
        """Loose entries byte-identical, the streaming entry's content at the
        head of its storage file, no file for the alignment entry, nothing
        else left behind (no journal, no merge file, no lock)."""
        root = Path(dest) / swarm.name
        source = swarm.torrent.content_root
        kept = set()
        for file_spec in swarm.files:
            kind = TYPES.get(file_spec.path, "")
            stored = root / file_spec.path
            if kind == "alignment":
                self.assertFalse(stored.exists(), f"{file_spec.path}: an alignment entry has no file")
                continue
            self.assertTrue(stored.is_file(), f"{file_spec.path} is missing")
            expected = (source / file_spec.path).read_bytes()
            data = stored.read_bytes()
            if kind == "streaming":
                self.assertGreater(len(data), len(expected) + TRAILER, file_spec.path)
                self.assertTrue(data[:len(expected)] == expected, f"{file_spec.path}: content differs")
                self.assertEqual(b"ptv3", data[-TRAILER:-TRAILER + 4], file_spec.path)
            else:
                self.assertTrue(data == expected, f"{file_spec.path} differs")
            kept.add(file_spec.path)
        left = sorted(p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file())
        self.assertEqual(sorted(kept), left)

    def test_mixed_entries_are_stored_by_type_and_the_alignment_is_never_fetched(self):
        with MixedEntrySwarm(seeders=1) as swarm:
            seeder = swarm.seeders[0]
            dest = swarm.new_destination("mixed")
            result = swarm.run(self.command(swarm, dest), dest, 120)
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
            self.assert_stored(swarm, dest)
            self.assertTrue(sw.wait_until(lambda: seeder.uploaded > 0, 2))
            self.assertLessEqual(seeder.uploaded, swarm.torrent.total_size - NEVER_FETCHED)

    def test_killed_at_several_points_then_restarted_completes_without_fetching_again(self):
        # 1 MB/s from one seeder: the ~4.1 MB download takes a few seconds.
        kill_points = (0.2, 0.45, 0.7)
        with MixedEntrySwarm(seeders=1, upload_limit=1_000_000) as swarm:
            seeder = swarm.seeders[0]
            total = swarm.torrent.total_size
            dest = swarm.new_destination("killed")
            for fraction in kill_points:
                run = swarm.start_command(self.command(swarm, dest), dest, 120)
                reached = sw.wait_until(lambda: seeder.uploaded >= fraction * total, 60)
                self.assertTrue(reached, f"stalled before {fraction:.0%}\n" + output_of(run))
                self.assertTrue(run.running(), "ended before the kill\n" + output_of(run))
                run.process.kill()  # SIGKILL: no shutdown of any kind
                self.assertFalse(run.running())
            result = swarm.run(self.command(swarm, dest), dest, 120)
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
            self.assert_stored(swarm, dest)

            # What passed before a kill is found again, not fetched again:
            # only pieces in flight at each kill may come twice.
            self.assertTrue(sw.wait_until(lambda: seeder.status().get("peers", 1) == 0, 5))
            fetched = seeder.uploaded
            in_flight = 8 * PIECE
            print(f"\n  fetched {fetched:,} bytes for {total:,} "
                  f"({fetched - (total - NEVER_FETCHED):+,} over what was needed, "
                  f"{len(kill_points)} kills)", file=sys.stderr)
            self.assertLessEqual(fetched, total - NEVER_FETCHED + len(kill_points) * in_flight)


# Pieces the corrupt seeder's copy has one byte flipped in.
CORRUPT_PIECES = (3, 17, 30)
CORRUPT_FILES = (
    sw.FileSpec("Data/first.pak", 1_100_000),
    sw.FileSpec("Data/second.pak", 900_001),
    sw.FileSpec("Game.bin", 123_457),
)


def corrupt_copy(swarm, folder, pieces):
    """A copy of the swarm's content with one byte flipped in the middle of
    each of `pieces`; returns the folder holding the content folder."""
    folder = Path(folder)
    shutil.copytree(swarm.torrent.content_root, folder / swarm.name)
    for piece in pieces:
        at = piece * PIECE + PIECE // 2  # in the torrent's byte space
        for file_spec in swarm.files:
            if at < file_spec.size:
                path = folder / swarm.name / file_spec.path
                data = bytearray(path.read_bytes())
                data[at] ^= 0xFF
                path.write_bytes(bytes(data))
                break
            at -= file_spec.size
    return folder


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class CorruptPeerTest(unittest.TestCase):
    def test_corrupt_pieces_are_never_taken_as_had_after_a_kill(self):
        with sw.Swarm(seeders=0, files=CORRUPT_FILES) as swarm:
            total = swarm.torrent.total_size
            corrupt = swarm.add_seeder(save_path=corrupt_copy(swarm, swarm.workdir / "corrupt",
                                                              CORRUPT_PIECES),
                                       seed_mode=True)
            dest = swarm.new_destination("corrupt")
            command = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest))

            # From the corrupt seeder alone: the flipped pieces fail their
            # hash, are fetched again and fail again; the run cannot end.
            # It is killed once everything went out at least once, or once
            # the seeder is dropped for its bad data.
            run = swarm.start_command(command, dest, 120)
            sw.wait_until(lambda: corrupt.uploaded >= total + PIECE
                          or (corrupt.uploaded > 0 and corrupt.status().get("peers", 1) == 0), 60)
            # The seeder may be dropped for its bad data after its first
            # pieces; either way some of its data reached the journals.
            self.assertGreater(corrupt.uploaded, 0, output_of(run))
            self.assertTrue(run.running(), "a download with corrupt pieces ended\n" + output_of(run))
            run.process.kill()  # SIGKILL
            self.assertTrue(list(Path(dest).rglob("*.part")), "journals are left behind")

            # An honest seeder instead; the run again checks without
            # hashing (background mode): only pieces that passed before are
            # taken as they stand.
            corrupt.stop()
            swarm.add_seeder()
            background = command + ["--background=1"]
            result = swarm.run(background, dest, 120)
            self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
            verified = swarm.verify(dest)
            self.assertTrue(verified.ok, verified.describe())
            left = sorted(p.name for p in Path(dest).rglob("*") if p.suffix in (".part", ".tmp", ".lock"))
            self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
