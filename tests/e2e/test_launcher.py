"""End-to-end: the program in hidden-processing mode with a scripted
launcher. The launcher's side encodes and decodes its records with its own
struct layout, independent of the program's codec, so that an offset error
made the same way in both directions of that codec still shows.

The launcher sends tags while the program registers (they are logged and
kept); it sees the registration and progress once a second, and its close
request ends the program cleanly with the files intact. In a background run
the tags decide which tagged streaming entries are stored for real.

    QUILLMAR_BUILD=build python3 -m unittest discover -s tests/e2e -p 'test_launcher.py' -v
"""

import socket
import struct
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

PROGRAM = sw.DEFAULT_BUILD / "quillmar-downloader"

RECORD = struct.Struct("<BBHHH7iiiII")  # 52 bytes
BLOCK = struct.Struct("<I")
HANDSHAKE, REPLY = 0x7000, 0x7001
REGISTER, CLOSE, PROGRESS, TAGS = 0x8001, 0x8002, 0x8003, 0x800A
WANTS_REPLY, IS_REPLY = 1, 2

FILES = (
    sw.FileSpec("Data/common.pak", 700_000),
    sw.FileSpec("Data/hd.pak", 900_000),
    sw.FileSpec("Data/sd.pak", 800_000),
    sw.FileSpec("readme.txt", 3),
)
FILE_KEYS = {"Data/hd.pak": {"tags": ["hd"]}, "Data/sd.pak": {"tags": ["sd"]}}


class Message:
    def __init__(self, type_, args=(0,) * 7, flags=0, request_id=0, payload=b""):
        self.type, self.args, self.flags = type_, list(args) + [0] * (7 - len(args)), flags
        self.request_id, self.payload = request_id, payload

    def encode(self):
        record = RECORD.pack(0, self.flags, 0, self.type, 0, *self.args, self.request_id, 0,
                             len(self.payload), 0)
        out = BLOCK.pack(len(record)) + record
        if self.payload:
            out += BLOCK.pack(len(self.payload)) + self.payload
        return out


class Launcher:
    """The launcher's end of the channel: one accepted connection."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None

    def accept(self, timeout):
        self.listener.settimeout(timeout)
        self.connection, _ = self.listener.accept()
        self.connection.settimeout(timeout)

    def _exact(self, size):
        data = b""
        while len(data) < size:
            chunk = self.connection.recv(size - len(data))
            if not chunk:
                raise EOFError("the program closed the channel")
            data += chunk
        return data

    def receive(self):
        (length,) = BLOCK.unpack(self._exact(4))
        assert length == RECORD.size, length
        fields = RECORD.unpack(self._exact(length))
        message = Message(fields[3], fields[5:12], fields[1], fields[12])
        payload_length = fields[14]
        if payload_length:
            (block,) = BLOCK.unpack(self._exact(4))
            assert block == payload_length, (block, payload_length)
            message.payload = self._exact(payload_length)
        return message

    def send(self, message):
        self.connection.sendall(message.encode())

    def reply(self, request, status=0):
        self.send(Message(REPLY, (status,), IS_REPLY, request.request_id))

    def close(self):
        for s in (self.connection, self.listener):
            if s:
                s.close()


def start_run(swarm, launcher, dest, *extra):
    logs = Path(f"{dest}.run")
    argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest))
    argv = [a for a in argv if not a.startswith("--autolaunch")]
    argv += ["--autolaunch=0", "--hiddenProcessing=1", f"--hiddenPort={launcher.port}",
             "--log=1", f"--logFolder={logs}", *extra]
    run = swarm.start_command(argv, dest, 90)
    launcher.accept(20)
    return run, logs / "Logs" / "Downloader.log"


def close_run(test, launcher, run):
    """The launcher's close request; the program answers with its own close."""
    launcher.send(Message(CLOSE))
    while True:
        message = launcher.receive()
        if message.type == CLOSE:
            break
    test.assertEqual(1, message.args[0])
    test.assertEqual(WANTS_REPLY, message.flags)
    launcher.reply(message)
    return run.finish(20)


def join(low, high):
    return (high << 32) | (low & 0xFFFFFFFF)


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class LauncherChannelTest(unittest.TestCase):
    def test_registers_reports_progress_takes_tags_and_closes_on_request(self):
        with sw.Swarm(seeders=1, files=FILES, file_keys=FILE_KEYS) as swarm:
            dest = swarm.new_destination("launcher")
            launcher = Launcher()
            try:
                run, log_path = start_run(swarm, launcher, dest)

                hello = launcher.receive()
                self.assertEqual(HANDSHAKE, hello.type)
                launcher.send(Message(0))
                register = launcher.receive()
                self.assertEqual(REGISTER, register.type)
                self.assertEqual(1000, register.args[0])
                self.assertGreater(register.args[1], 0)  # the program's process id
                self.assertEqual(WANTS_REPLY, register.flags)
                self.assertTrue(1 <= register.request_id <= 50000)
                # The tags arrive before the registration is confirmed, so
                # they are there when the download is set up.
                launcher.send(Message(TAGS, payload=b"hd;extra"))
                launcher.reply(register)

                everything = sum(f.size for f in FILES)
                progress = []
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    message = launcher.receive()
                    if message.type == PROGRESS:
                        self.assertEqual(0, message.args[5])
                        self.assertEqual(0, message.args[6])
                        self.assertGreaterEqual(message.request_id, 50002)
                        progress.append((time.monotonic(), join(message.args[0], message.args[3]),
                                         join(message.args[1], message.args[4])))
                        done, total = progress[-1][1:]
                        if 0 < total and done == total and len(progress) >= 3:
                            break
                self.assertTrue(progress, "no progress reports")
                done, total = progress[-1][1:]
                self.assertEqual(done, total, progress[-5:])
                # Outside background mode the launcher's tags are kept but do
                # not change the download: every entry is wanted.
                self.assertEqual(everything, total)
                gaps = [b[0] - a[0] for a, b in zip(progress, progress[1:])]
                # The report that completes the download may follow the
                # previous one at once; the others keep to the second.
                self.assertTrue(all(0.3 < g < 2.0 for g in gaps[:-1]), gaps)
                self.assertTrue(any(0.9 < g < 1.1 for g in gaps), gaps)

                result = close_run(self, launcher, run)
            finally:
                launcher.close()
            self.assertFalse(result.timed_out, result.tail())
            self.assertEqual(0, result.returncode, result.tail())

            log = log_path.read_text(errors="replace")
            self.assertIn("Launcher sent tags: hd, extra\n", log)
            self.assertIn("Launcher told Downloader to close.\n", log)
            verdict = swarm.verify(dest)
            self.assertTrue(verdict.ok, verdict.describe())


@unittest.skipUnless(PROGRAM.exists(), f"{PROGRAM} is not built")
class LauncherTagsTest(unittest.TestCase):
    FILES = (
        sw.FileSpec("Data/common.pak", 65536),
        sw.FileSpec("Data/hd.pak", 65536),
        sw.FileSpec("Data/sd.pak", 65536),
        sw.FileSpec("readme.txt", 3),
    )
    KEYS = {"Data/hd.pak": {"type": "streaming", "tags": ["hd"]},
            "Data/sd.pak": {"type": "streaming", "tags": ["sd"]}}

    def run_with_tags(self, swarm, tags):
        dest = swarm.new_destination("tags" if tags else "no-tags")
        launcher = Launcher()
        try:
            run, log = start_run(swarm, launcher, dest, "--background=1")
            self.assertEqual(HANDSHAKE, launcher.receive().type)
            launcher.send(Message(0))
            register = launcher.receive()
            if tags:
                launcher.send(Message(TAGS, payload=tags))
            launcher.reply(register)
            for _ in range(3):
                while launcher.receive().type != PROGRESS:
                    pass
            result = close_run(self, launcher, run)
        finally:
            launcher.close()
        self.assertFalse(result.timed_out, result.tail())
        self.assertEqual(0, result.returncode, result.tail())
        return dest / swarm.name / "Data", log.read_text(errors="replace")

    def test_tags_sent_before_the_download_choose_the_streaming_entries_stored(self):
        with sw.Swarm(seeders=1, files=self.FILES, file_keys=self.KEYS, piece_size=16384) as swarm:
            data, log = self.run_with_tags(swarm, b"hd;extra")
            self.assertIn("Launcher sent tags: hd, extra\n", log)
            self.assertTrue((data / "hd.pak").exists())
            self.assertFalse((data / "sd.pak").exists())

            data, log = self.run_with_tags(swarm, b"")
            self.assertNotIn("Launcher sent tags", log)
            self.assertFalse((data / "hd.pak").exists())
            self.assertFalse((data / "sd.pak").exists())


if __name__ == "__main__":
    unittest.main()
