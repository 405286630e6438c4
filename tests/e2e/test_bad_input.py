"""End-to-end: the program against bad input. Each case ends within 10 s
with its exit code and names its cause (a start error as one line
"Error: <text>" on standard error, the same text in the log), and writes
nothing outside its own destination and run folder; three spellings of one
destination hold one instance between them.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_bad_input.py' -v
"""

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
NO_HANG = 10  # seconds
REFUSED = 64  # the command line was refused
NOT_REGULAR = "is not a regular file"
IS_ROOT = os.geteuid() == 0

# The texts of the start errors.
INVALID = "Invalid torrent file."
DISK_FULL = "Insufficient space, please free up additional space."
WRITE_REFUSED = ("Could not write storage. You may not have permission to write to the "
                 "destination path. Please check if another application is running.")


def tree(root, leave_out):
    """Every path under root with its size, without the folders in leave_out."""
    found = {}
    for path in Path(root).rglob("*"):
        if any(path == out or out in path.parents for out in leave_out):
            continue
        found[str(path)] = path.stat().st_size if path.is_file() else None
    return found


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class BadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A tracker and no seeder: an accepted download waits for peers.
        cls.swarm = sw.Swarm(seeders=0).start()
        cls.cases = 0

    @classmethod
    def tearDownClass(cls):
        cls.swarm.close()

    def case_folder(self, label):
        type(self).cases += 1
        folder = self.swarm.workdir / "bad-input" / f"{self.cases:02d}-{label}"
        (folder / "run").mkdir(parents=True)
        return folder

    @staticmethod
    def environment(run_dir, runtime=None):
        env = {k: v for k, v in os.environ.items() if k.lower() not in sw.PROXY_VARIABLES}
        config = run_dir / "config"
        runtime = runtime or run_dir / "runtime"
        for folder in (config, runtime):
            folder.mkdir(mode=0o700, exist_ok=True)
        sw.write_loopback_settings(config)
        env.update(XDG_CONFIG_HOME=str(config), XDG_RUNTIME_DIR=str(runtime), LANG="C")
        return env

    def run_program(self, run_dir, arguments, runtime=None, prefix=()):
        argv = list(prefix) + [str(PROGRAM), "--autolaunch=4", "--log=1", f"--logFolder={run_dir}"] + arguments
        try:
            process = subprocess.run(argv, cwd=run_dir, env=self.environment(run_dir, runtime),
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                     errors="replace", timeout=NO_HANG)
        except subprocess.TimeoutExpired as expired:
            self.fail(f"still running after {NO_HANG} s: {expired.stdout}{expired.stderr}")
        log = run_dir / "Logs" / "Downloader.log"
        text = log.read_text(errors="replace") if log.exists() else ""
        return process, process.stdout + process.stderr + text

    def assert_error_shown(self, process, output, message):
        """The start error's text is the one error line on standard error and
        a line of the log; no placeholder shows anywhere."""
        shown = [line for line in process.stderr.splitlines() if line.startswith("Error: ")]
        self.assertEqual(["Error: " + message], shown, output)
        self.assertIn(message + "\n", output)
        self.assertNotIn("{", output)

    # ------------------------------------------------------------ inputs

    def fifo(self, folder):
        path = folder / "fifo"
        os.mkfifo(path)
        return path

    def test_bad_inputs(self):
        torrent = self.swarm.torrent.path

        def fifo_description(folder):
            return [f"--responsefile={self.fifo(folder)}", f"--saveas={folder / 'dest'}"]

        def folder_description(folder):
            (folder / "a-folder").mkdir()
            return [f"--responsefile={folder / 'a-folder'}", f"--saveas={folder / 'dest'}"]

        def device_description(folder):
            return ["--responsefile=/dev/zero", f"--saveas={folder / 'dest'}"]

        def fifo_cookie(folder):
            return [f"--cookiefile={self.fifo(folder)}", f"--saveas={folder / 'dest'}"]

        def missing_file(folder):
            return [f"--responsefile={folder / 'missing.torrent'}", f"--saveas={folder / 'dest'}"]

        def garbage_description(folder):
            (folder / "broken.torrent").write_bytes(b"d4:infod4:name")
            return [f"--responsefile={folder / 'broken.torrent'}", f"--saveas={folder / 'dest'}"]

        def save_path_is_a_file(folder):
            (folder / "dest").write_text("a file, not a folder")
            return [f"--responsefile={torrent}", f"--saveas={folder / 'dest'}"]

        def unwritable_folder(folder):
            (folder / "dest").mkdir()
            (folder / "dest").chmod(0o555)
            # Root writes anywhere unless it gives up overriding permissions.
            prefix = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all"]
            return [f"--responsefile={torrent}", f"--saveas={folder / 'dest' / 'game'}"], prefix if IS_ROOT else []

        def full_disk(folder):
            if not IS_ROOT:
                self.skipTest("mounting a small disk needs root")
            (folder / "dest").mkdir()
            # A 1 MB disk of its own, in a mount namespace of the program's own.
            prefix = ["unshare", "--mount", "sh", "-c",
                      f"mount -t tmpfs -o size=1m tmpfs '{folder / 'dest'}' && exec \"$0\" \"$@\""]
            return [f"--responsefile={torrent}", f"--saveas={folder / 'dest' / 'game'}"], prefix

        def unknown_option(folder):
            # Parsing stops at the unknown option; the run goes on to its
            # start error (there is no description).
            return [f"--saveas={folder / 'dest'}", "--optionOfALaterBuild=1", "--log=0"]

        def port_out_of_range(folder):
            return [f"--responsefile={torrent}", f"--saveas={folder / 'dest'}", "--hiddenPort=65536"]

        def number_beyond_32_bits(folder):
            return [f"--responsefile={torrent}", f"--saveas={folder / 'dest'}", "--autolaunch=4294967296"]

        def overlong_path(folder):
            return [f"--responsefile={torrent}", "--saveas=" + "d" * 4000]

        # (label, arguments (or arguments and a command prefix), exit code, a
        # text the output or the log holds, the start error's text shown or
        # None for a refused command line)
        cases = [
            ("missing-file", missing_file, 1, INVALID, INVALID),
            ("garbage-description", garbage_description, 1, INVALID, INVALID),
            ("fifo-description", fifo_description, 1, NOT_REGULAR, INVALID),
            ("folder-description", folder_description, 1, NOT_REGULAR, INVALID),
            ("device-description", device_description, 1, NOT_REGULAR, INVALID),
            ("fifo-cookie", fifo_cookie, 1, NOT_REGULAR, INVALID),
            ("save-path-is-a-file", save_path_is_a_file, 10, "permission", WRITE_REFUSED),
            ("unwritable-folder", unwritable_folder, 10, "permission", WRITE_REFUSED),
            ("full-disk", full_disk, 2, DISK_FULL, DISK_FULL),
            ("unknown-option", unknown_option, 1, "--optionOfALaterBuild=1: unknown option", INVALID),
            ("port-out-of-range", port_out_of_range, REFUSED, "--hiddenPort", None),
            ("number-beyond-32-bits", number_beyond_32_bits, REFUSED, "--autolaunch", None),
            ("overlong-path", overlong_path, REFUSED, "longer than", None),
        ]
        for label, arguments, code, text, message in cases:
            with self.subTest(label):
                folder = self.case_folder(label)
                given = arguments(folder)
                given, prefix = given if isinstance(given, tuple) else (given, [])
                leave_out = [folder / "dest", folder / "run"]
                before = tree(self.swarm.workdir, leave_out)
                process, output = self.run_program(folder / "run", given, prefix=prefix)
                self.assertEqual(code, process.returncode, output)
                self.assertIn(text, output)
                if message is not None:
                    self.assert_error_shown(process, output, message)
                self.assertEqual(before, tree(self.swarm.workdir, leave_out),
                                 "written outside the destination")

    # ------------------------------------------------------------ the lock

    def test_three_spellings_of_one_destination_hold_one_instance(self):
        folder = self.case_folder("spellings")
        dest = folder / "dest"
        dest.mkdir()
        link = folder / "link"
        link.symlink_to(dest)
        argv = [str(PROGRAM), f"--responsefile={self.swarm.torrent.path}", f"--saveas={dest}",
                "--autolaunch=4"]
        first = self.swarm.start_command(argv, folder / "first", 60)
        runtime = Path(f"{folder / 'first'}.run") / "runtime"  # where this user's locks are
        try:
            # Without a seeder the first one waits for peers.
            self.assertTrue(sw.wait_until(lambda: (dest / self.swarm.name).exists(), NO_HANG))
            for label, spelling in (("trailing-separator", f"{dest}/"), ("link", str(link)),
                                    ("dot-segments", f"{folder}/run/../dest/.")):
                with self.subTest(label):
                    run_dir = folder / "run" / label
                    run_dir.mkdir()
                    process, output = self.run_program(
                        run_dir, [f"--responsefile={self.swarm.torrent.path}", f"--saveas={spelling}"],
                        runtime)
                    self.assertEqual(6, process.returncode, output)
                    self.assertTrue(first.running(), "the first run ended")
            pid = first.process.child_pid()
            self.assertIsNotNone(pid, "the first run ended")
            os.kill(pid, 15)
            result = first.finish(timeout=time.monotonic() - first.started + NO_HANG)
        finally:
            first.process.stop()
        # Interrupted before the download finished.
        self.assertEqual(128 + 15, result.returncode, result.tail())


if __name__ == "__main__":
    unittest.main()
