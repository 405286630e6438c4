"""End-to-end downloads with quillmar-downloader from a loopback swarm of
real peers: opentracker (over HTTP, and over UDP) and python3-libtorrent
seeders on 127.0.0.1.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_download.py' -v
"""

import os
import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
TRACKER_DOWN = "The tracker is not responding."


def output_of(run):
    try:
        return Path(run.process.log_path).read_text(errors="replace")
    except OSError:
        return ""


def finish_within(run, seconds):
    """The run's result, waiting at most `seconds` from now."""
    return run.finish(timeout=time.monotonic() - run.started + seconds)


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")

def signal_is_blocked(pid, sig):
    """Whether the process's main thread blocks sig (read from procfs)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigBlk:"):
                    return bool(int(line.split()[1], 16) >> (int(sig) - 1) & 1)
    except OSError:
        pass
    return False

class DownloadTest(unittest.TestCase):
    def command(self, swarm, dest, *extra):
        return sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest)) + list(extra)

    def assert_downloaded(self, swarm, dest, result):
        self.assertTrue(result.ok, f"{result.describe()}\n{result.tail()}")
        verdict = swarm.verify(dest)
        self.assertTrue(verdict.ok, verdict.describe())

    def test_multi_file_torrent_with_a_subfolder_is_byte_identical(self):
        with sw.Swarm(seeders=2) as swarm:
            self.assertTrue(any("/" in f.path for f in swarm.files))
            dest = swarm.new_destination("quillmar")
            result = swarm.run(self.command(swarm, dest), dest, 120)
            self.assert_downloaded(swarm, dest, result)
            # Sockets of other interfaces that cannot reach a loopback tracker
            # do not make a tracker that answers look silent.
            self.assertNotIn(TRACKER_DOWN, Path(result.log_path).read_text(errors="replace"))

    def test_two_downloads_of_one_torrent_at_once_both_complete(self):
        # Every peer here is 127.0.0.1: each downloader learns of the seeder
        # and of the other downloader at the same address.
        with sw.Swarm(seeders=1, upload_limit=1_000_000) as swarm:
            dests = [swarm.new_destination(f"twin{i}") for i in range(2)]
            runs = [swarm.start_command(self.command(swarm, dest), dest, 120) for dest in dests]
            for dest, run in zip(dests, runs):
                self.assert_downloaded(swarm, dest, run.finish())

    def signal_program(self, run, sig):
        # The guard starts the program itself a moment after it starts.
        sw.wait_until(lambda: run.process.child_pid() is not None, 5)
        pid = run.process.child_pid()
        self.assertIsNotNone(pid, "the program is not running")
        # The program takes the signals once its watcher is set up; before
        # that (the first moments of the process) the default action kills it.
        self.assertTrue(sw.wait_until(lambda: signal_is_blocked(pid, sig), 10),
                        "the program never set up its signal watcher")
        os.kill(pid, sig)

    def test_signal_before_the_download_finished_exits_128_plus_its_number(self):
        with sw.Swarm(seeders=1, upload_limit=200_000) as swarm:
            for sig in (signal.SIGINT, signal.SIGTERM):
                dest = swarm.new_destination(f"signal{int(sig)}")
                before = swarm.uploaded()
                run = swarm.start_command(self.command(swarm, dest), dest, 60)
                self.assertTrue(sw.wait_until(lambda: swarm.uploaded() > before, 30),
                                "the download never started\n" + output_of(run))
                self.signal_program(run, sig)
                result = finish_within(run, 10)
                self.assertFalse(result.timed_out, result.tail())
                self.assertEqual(128 + int(sig), result.returncode, result.tail())

    def test_signal_after_the_download_finished_exits_0(self):
        with sw.Swarm(seeders=1) as swarm:
            dest = swarm.new_destination("finished")
            logs = Path(f"{dest}.run")
            # "autolaunch" 0: the window stays open once the download is done.
            run = swarm.start_command(self.command(swarm, dest, "--autolaunch=0", "--log=1",
                                                   f"--logFolder={logs}"), dest, 60)
            log = logs / "Logs" / "Downloader.log"
            self.assertTrue(sw.wait_until(
                lambda: "Downloader has finished downloading." in sw.tail_of(log, 50), 40),
                output_of(run))
            self.assertTrue(run.running(), output_of(run))
            self.signal_program(run, signal.SIGTERM)
            result = finish_within(run, 10)
            self.assertFalse(result.timed_out, result.tail())
            self.assertEqual(0, result.returncode, result.tail())
            self.assertTrue(swarm.verify(dest).ok)

    def test_description_that_does_not_parse_is_start_error_1(self):
        with sw.Swarm(seeders=1) as swarm:
            dest = swarm.new_destination("broken")
            broken = dest.parent / "broken.torrent"
            broken.write_bytes(b"d4:infod4:name")
            argv = sw.expand(sw.DOWNLOADERS["quillmar"], {
                "torrent": broken, "dest": dest, "build": sw.DEFAULT_BUILD})
            result = swarm.run(argv, dest, 60)
            self.assertFalse(result.timed_out, result.tail())
            self.assertEqual(1, result.returncode, result.tail())

    def test_seeder_that_disappears_midway_and_returns_completes_the_download(self):
        # 400 kB/s from one seeder: the ~3.9 MB download takes about ten seconds.
        with sw.Swarm(seeders=1, upload_limit=400_000) as swarm:
            seeder = swarm.seeders[0]
            total = swarm.torrent.total_size
            dest = swarm.new_destination("midway")
            run = swarm.start_command(self.command(swarm, dest), dest, 240)
            self.assertTrue(sw.wait_until(lambda: seeder.uploaded >= total // 4, 60),
                            "the download never started\n" + output_of(run))
            seeder.kill()
            self.assertLess(seeder.uploaded, total)
            time.sleep(3)
            self.assertTrue(run.running(), "ended without the seeder\n" + output_of(run))
            seeder.start()
            seeder.wait_ready()
            self.assert_downloaded(swarm, dest, run.finish())

    def tracker_stops_and_returns(self, udp):
        with sw.Swarm(seeders=1, udp=udp) as swarm:
            port = swarm.tracker.port
            swarm.seeders[0].kill()
            swarm.tracker.stop()
            dest = swarm.new_destination("tracker")
            run = swarm.start_command(self.command(swarm, dest), dest, 240)
            self.assertTrue(sw.wait_until(lambda: TRACKER_DOWN in output_of(run), 60),
                            "no tracker condition reported\n" + output_of(run))
            self.assertTrue(run.running(), output_of(run))
            swarm.tracker.start(port=port)
            swarm.seeders[0].start()
            swarm.seeders[0].wait_ready()
            self.assert_downloaded(swarm, dest, run.finish())

    def test_tracker_that_does_not_answer_is_reported_and_the_run_recovers(self):
        self.tracker_stops_and_returns(udp=False)

    def test_udp_tracker_that_stops_is_reported_and_the_run_recovers(self):
        self.tracker_stops_and_returns(udp=True)

    def test_download_finds_the_seeders_over_udp(self):
        with sw.Swarm(seeders=2, udp=True) as swarm:
            # The description names the UDP tracker only.
            trackers = [t.url for t in sw.lt.torrent_info(str(swarm.torrent.path)).trackers()]
            self.assertEqual([swarm.tracker.udp_announce_url], trackers)
            dest = swarm.new_destination("udp")
            result = swarm.run(self.command(swarm, dest), dest, 120)
            self.assert_downloaded(swarm, dest, result)
            self.assertNotIn(TRACKER_DOWN, Path(result.log_path).read_text(errors="replace"))

if __name__ == "__main__":
    unittest.main()
