"""End-to-end: the errors that need more than bad input name their cause
too: a second instance on one destination and a tracker that refuses the
download. Each run ends within 10 s with one line on standard error,
"Error: " and the error's text, and writes the same text to the log; the
language comes from LC_ALL/LC_MESSAGES/LANG (German where the table has
it). The bad-input cases and their texts are in test_bad_input.py.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_messages.py' -v
"""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
NO_HANG = 10  # seconds

INVALID = "Invalid torrent file."
ALREADY_RUNNING = ("Another copy of the Quillmar Downloader is already downloading that file "
                   "to that location.")
NOT_AUTHORIZED = "This download is not authorized."
TRACKER_REFUSAL = "Requested download is not authorized for use with this tracker."


class Run:
    """One finished run of the program: exit status, both outputs and the log."""

    def __init__(self, process, log_path):
        self.returncode = process.returncode
        self.stdout = process.stdout
        self.stderr = process.stderr
        self.log = log_path.read_text(errors="replace") if log_path.exists() else ""

    def describe(self):
        return (f"exit {self.returncode}\n--- stderr\n{self.stderr}--- stdout\n{self.stdout}"
                f"--- log\n{self.log}")


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class ErrorMessageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A tracker and no seeder: a download that is accepted runs on without
        # finishing, and one the tracker has not listed is refused.
        cls.swarm = sw.Swarm(seeders=0).start()
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        cls.swarm.close()

    def folder(self, label):
        type(self).runs += 1
        folder = self.swarm.workdir / "messages" / f"{self.runs:02d}-{label}"
        folder.mkdir(parents=True)
        return folder

    def environment(self, folder, language):
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in sw.PROXY_VARIABLES and not k.startswith("LC_")}
        for name in ("config", "runtime"):
            (folder / name).mkdir(mode=0o700, exist_ok=True)
        sw.write_loopback_settings(folder / "config")
        env.update(XDG_CONFIG_HOME=str(folder / "config"), XDG_RUNTIME_DIR=str(folder / "runtime"),
                   LANG=language)
        return env

    def arguments(self, folder, torrent, dest):
        return [str(PROGRAM), f"--responsefile={torrent}", f"--saveas={dest}", "--autolaunch=4",
                "--log=1", f"--logFolder={folder}"]

    def run_program(self, folder, torrent, dest, language="C", env=None):
        argv = self.arguments(folder, torrent, dest)
        process = subprocess.run(argv, cwd=folder, env=env or self.environment(folder, language),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 errors="replace", timeout=NO_HANG)
        return Run(process, folder / "Logs" / "Downloader.log")

    def assert_reported(self, run, text, caption="Error"):
        """One line on standard error with the text, the same text in the log,
        and no placeholder anywhere."""
        self.assertNotEqual(0, run.returncode, run.describe())
        lines = run.stderr.splitlines()
        self.assertEqual(1, len(lines), run.describe())
        self.assertTrue(lines[0].startswith(caption + ": "), run.describe())
        shown = lines[0][len(caption) + 2:]
        self.assertEqual(text, shown, run.describe())
        self.assertIn(shown + "\n", run.log, run.describe())
        for output in (run.stderr, run.stdout, run.log):
            self.assertNotIn("{", output, run.describe())
        return shown

    def garbage(self, folder):
        broken = folder / "broken.torrent"
        broken.write_bytes(b"d4:infod4:name")
        return broken

    def test_tracker_refusal_names_the_refusal(self):
        folder = self.folder("refused")
        source = folder / "source"
        # Content the tracker has not listed: it answers with its refusal.
        sw.make_content(source, "Unlisted", sw.DEFAULT_FILES, self.swarm.seed + 1)
        unlisted = sw.make_torrent(source, "Unlisted", folder / "unlisted.torrent",
                                   self.swarm.tracker.announce_url)
        run = self.run_program(folder, unlisted.path, folder / "dest")
        self.assert_reported(run, NOT_AUTHORIZED)
        # The tracker's own words are in the log.
        self.assertIn(TRACKER_REFUSAL, run.log, run.describe())

        german = self.folder("refused-de")
        run = self.run_program(german, unlisted.path, german / "dest", language="de_DE.UTF-8")
        self.assert_reported(run, "Dieser Download ist nicht autorisiert.", caption="Fehler")

    def test_second_instance_on_one_destination(self):
        folder = self.folder("first")
        dest = self.swarm.workdir / "messages" / "shared-dest"
        dest.mkdir()
        first = self.swarm.start_command(self.arguments(folder, self.swarm.torrent.path, dest), folder,
                                         120, env={"LANG": "de_DE.UTF-8"})
        try:
            # The first one runs on without a seeder; its status line is German.
            self.assertTrue(sw.wait_until(lambda: "wird heruntergeladen" in self.output_of(first), NO_HANG),
                            self.output_of(first))
            # The same user: the same runtime folder, where the destination's lock is.
            second = self.folder("second")
            env = self.environment(second, "C")
            env["XDG_RUNTIME_DIR"] = str(Path(f"{folder}.run") / "runtime")
            run = self.run_program(second, self.swarm.torrent.path, dest, env=env)
            self.assert_reported(run, ALREADY_RUNNING)
            self.assertTrue(first.running(), self.output_of(first))
        finally:
            first.process.stop()

    @staticmethod
    def output_of(run):
        try:
            return Path(run.process.log_path).read_text(errors="replace")
        except OSError:
            return ""

    def test_language_comes_from_the_environment(self):
        # (LANG, LC_ALL, caption, text)
        cases = [
            ("de_DE.UTF-8", None, "Fehler", "Ungültige Torrent-Datei."),
            ("de_DE.UTF-8", "C", "Error", INVALID),
            ("POSIX", None, "Error", INVALID),
            ("fr_FR.UTF-8", "de_DE@euro", "Fehler", "Ungültige Torrent-Datei."),
        ]
        for lang, lc_all, caption, text in cases:
            with self.subTest(lang=lang, lc_all=lc_all):
                folder = self.folder("language")
                env = self.environment(folder, lang)
                if lc_all:
                    env["LC_ALL"] = lc_all
                run = self.run_program(folder, self.garbage(folder), folder / "dest", env=env)
                self.assert_reported(run, text, caption=caption)


if __name__ == "__main__":
    unittest.main()
