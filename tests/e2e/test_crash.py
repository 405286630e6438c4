"""A real crash of the program during a loopback download: a debugger sends
the running program's main thread to address 0, the fault handler writes its
text report into "Errors" beside the program and ends the process with
exit code 1, and the next run in the same folder resumes the download.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_crash.py' -v
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"
GDB = shutil.which("gdb")
PIECE = sw.DEFAULT_PIECE_SIZE
REPORT_NAME = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2} Crash\.txt$")


def sanitized_build():
    """Whether the build runs under a sanitizer, whose runtime then owns the
    fault signals (the program installs no handler of its own)."""
    try:
        cache = (sw.DEFAULT_BUILD / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    return re.search(r"^QUILLMAR_SANITIZE(_THREAD)?:BOOL=ON$", cache, re.M) is not None


def output_of(run):
    try:
        return Path(run.process.log_path).read_text(errors="replace")
    except OSError:
        return ""


def fault_at_address_zero(pid):
    """Attaches a debugger to the program and lets its main thread go on at
    address 0: the processor faults fetching an instruction there, as a call
    through a null function pointer would."""
    return subprocess.run(
        [GDB, "--readnever", "-nx", "-batch", "-p", str(pid), "-ex", "set $orig_rax = -1", "-ex", "set $pc = 0", "-ex", "detach"],
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)


@unittest.skipUnless(PROGRAM.exists() and GDB, f"{PROGRAM} or gdb is missing")
@unittest.skipIf(sanitized_build(), "under a sanitizer its runtime reports faults, not the program")
class CrashTest(unittest.TestCase):
    def test_a_crash_mid_download_leaves_a_report_and_the_next_run_resumes(self):
        # 500 kB/s from one seeder: the ~3.9 MB download takes about eight
        # seconds, the crash comes after two.
        with sw.Swarm(seeders=1, upload_limit=500_000) as swarm:
            seeder = swarm.seeders[0]
            total = swarm.torrent.total_size
            # A copy of the program of its own: its reports go beside it.
            program_dir = swarm.workdir / "program"
            program_dir.mkdir()
            try:
                os.link(PROGRAM, program_dir / PROGRAM.name)
            except OSError:
                shutil.copy2(PROGRAM, program_dir / PROGRAM.name)
            dest = swarm.new_destination("crash")
            argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest, build=program_dir))

            run = swarm.start_command(argv, dest, 120)
            self.assertTrue(sw.wait_until(lambda: seeder.uploaded >= 0.25 * total, 60),
                            "the download stalled\n" + output_of(run))
            self.assertTrue(sw.wait_until(lambda: run.process.child_pid() is not None, 5))
            pid = run.process.child_pid()
            self.assertIsNotNone(pid, "the program is not running")
            debugger = fault_at_address_zero(pid)
            if "ptrace: Operation not permitted" in debugger.stderr:
                run.process.kill()
                self.skipTest("this machine lets no debugger attach")
            self.assertEqual(0, debugger.returncode, debugger.stdout + debugger.stderr)
            result = run.finish(timeout=time.monotonic() - run.started + 30)
            self.assertFalse(result.timed_out, result.tail())
            self.assertEqual(1, result.returncode, result.tail())
            self.assertLess(seeder.uploaded, total, "the download ended before the crash")

            # One report, readable by its owner only, naming the fault, its
            # registers, the stack, the memory around it and the modules.
            errors = program_dir / "Errors"
            reports = sorted(errors.iterdir()) if errors.is_dir() else []
            self.assertEqual(1, len(reports), f"{reports}\n{result.tail()}")
            report = reports[0]
            self.assertRegex(report.name, REPORT_NAME)
            self.assertEqual(0o700, stat.S_IMODE(errors.stat().st_mode))
            self.assertEqual(0o600, stat.S_IMODE(report.stat().st_mode))
            text = report.read_text(errors="replace")
            for part in ("ACCESS_VIOLATION", "quillmar-downloader", "x86 Registers", "RIP = 0000000000000000",
                         "Stack Trace (Manual)", "Memory Dump", "Stack Trace (Using backtrace)",
                         "Loaded Modules", "Project: "):
                self.assertIn(part, text, text[:3000])

            # The next run in the same folder completes and fetches again at
            # most the pieces that were in flight at the crash.
            again = swarm.run(argv, dest, 120)
            self.assertTrue(again.ok, f"{again.describe()}\n{again.tail()}")
            verdict = swarm.verify(dest)
            self.assertTrue(verdict.ok, verdict.describe())
            self.assertTrue(sw.wait_until(lambda: seeder.status().get("peers", 1) == 0, 5))
            fetched = seeder.uploaded
            print(f"\n  fetched {fetched:,} bytes for {total:,} across the crash", file=sys.stderr)
            self.assertLessEqual(fetched, total + 8 * PIECE)
            self.assertEqual([report], sorted(errors.iterdir()), "the second run left a report too")


if __name__ == "__main__":
    unittest.main()
