#!/usr/bin/env python3
"""A BitTorrent swarm on 127.0.0.1 for end-to-end tests, the demo and the
benchmark.

It makes a deterministic sample content tree and its .torrent, runs
opentracker and any number of python3-libtorrent seeders (one process each),
runs a downloader command into a fresh folder and checks that the folder is
byte-identical to the source.

Every child runs in its own process group under `timeout` (a lifetime bound),
and that guard gets SIGTERM when we die (PR_SET_PDEATHSIG), so that nothing
outlives us, not even after SIGKILL. Every wait is bounded.

Library use:

    with Swarm(seeders=2) as swarm:
        dest = swarm.new_destination("aria2c")
        result = swarm.run(expand(DOWNLOADERS["aria2c"], swarm.placeholders(dest)), timeout=60)
        assert result.ok and swarm.verify(dest).ok

Command line: `swarm.py make`, `swarm.py up`, `swarm.py verify` (see --help).
"""

import argparse
import atexit
import ctypes
import json
import os
import random
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from ltimport import import_libtorrent  # noqa: E402

lt = import_libtorrent()

LOOPBACK = "127.0.0.1"
REPO_ROOT = HERE.parent.parent
DEFAULT_BUILD = Path(os.environ.get("QUILLMAR_BUILD", REPO_ROOT / "build"))
DEFAULT_NAME = "SampleContent"
DEFAULT_PIECE_SIZE = 64 * 1024
# Upper bound on the life of the tracker and of every seeder.
DEFAULT_LIFETIME = 900

# {torrent}, {dest}, {port} (a free TCP port on 127.0.0.1) and {build} are
# filled in by expand().
DOWNLOADERS = {
    "quillmar": "{build}/quillmar-downloader --responsefile={torrent} "
                "--saveas={dest} --autolaunch=4",
    "aria2c": "aria2c --seed-time=0 --enable-dht=false --enable-dht6=false "
              "--bt-enable-lpd=false --enable-peer-exchange=false "
              "--disable-ipv6=true --interface=127.0.0.1 --listen-port={port} "
              "--file-allocation=none --auto-file-renaming=false "
              "--allow-overwrite=true --summary-interval=0 "
              "--console-log-level=warn --dir={dest} {torrent}",
}


class SwarmError(RuntimeError):
    pass


# ---------------------------------------------------------------- content

@dataclass(frozen=True)
class FileSpec:
    path: str  # relative to the content folder, "/"-separated
    size: int


# A few MB: a nested subfolder, files that start and end inside pieces, one
# that spans an exact multiple of 64 KiB from an unaligned offset, and one of
# three bytes.
DEFAULT_FILES = (
    FileSpec("Data/Levels/level1.pak", 1_234_567),
    FileSpec("Data/Levels/level2.pak", 655_360),
    FileSpec("Data/textures.pak", 1_060_921),
    FileSpec("Game.bin", 987_654),
    FileSpec("readme.txt", 3),
)

_CHUNK = 1 << 20


def scaled_files(scale, files=DEFAULT_FILES):
    """The same layout with every file larger than a few bytes scaled."""
    return tuple(FileSpec(f.path, f.size if f.size < 1024 else int(f.size * scale))
                 for f in files)


def parse_file_spec(text):
    """"sub/name.bin:12345" -> FileSpec."""
    path, sep, size = text.rpartition(":")
    if not sep or not path or not size.isdigit():
        raise ValueError(f"expected PATH:SIZE, got {text!r}")
    return FileSpec(path, int(size))


def _check_relative(path):
    parts = path.split("/")
    if path.startswith("/") or any(p in ("", ".", "..") for p in parts):
        raise ValueError(f"not a plain relative path: {path!r}")
    return parts


def make_content(parent, name=DEFAULT_NAME, files=DEFAULT_FILES, seed=1):
    """Writes parent/name/<files> with bytes that depend only on seed and
    each file's path. Returns the content folder."""
    root = Path(parent) / name
    for spec in files:
        target = root.joinpath(*_check_relative(spec.path))
        target.parent.mkdir(parents=True, exist_ok=True)
        rng = random.Random(f"{seed}/{spec.path}")
        with open(target, "wb") as out:
            left = spec.size
            while left:
                n = min(left, _CHUNK)
                out.write(rng.randbytes(n))
                left -= n
    return root


# ---------------------------------------------------------------- torrent

@dataclass(frozen=True)
class Torrent:
    path: Path          # the .torrent file
    save_path: Path     # folder that holds the content folder
    name: str           # the content folder's name
    info_hash: str      # v1 info-hash, 40 hex digits
    total_size: int
    piece_size: int
    num_pieces: int
    files: tuple

    @property
    def content_root(self):
        return self.save_path / self.name


def _bencodable(value):
    """Python value -> what lt.bencode takes: str as UTF-8, dict keys as bytes."""
    if isinstance(value, bool):
        raise TypeError("bencoding has no booleans")
    if isinstance(value, (int, bytes)):
        return value
    if isinstance(value, str):
        return value.encode()
    if isinstance(value, (list, tuple)):
        return [_bencodable(v) for v in value]
    if isinstance(value, dict):
        return {(k.encode() if isinstance(k, str) else k): _bencodable(v)
                for k, v in value.items()}
    raise TypeError(f"cannot bencode {type(value).__name__}")


def make_torrent(save_path, name, out_path, announce_url, *,
                 piece_size=DEFAULT_PIECE_SIZE, files=None,
                 extra_keys=None, file_keys=None):
    """Makes a v1 .torrent of save_path/name.

    files: the FileSpecs in torrent order (default: every file found, sorted).
    extra_keys: added to the top-level dictionary (outside "info").
    file_keys: {relative path: {key: value}} added to that file's entry in
    "info"/"files" (this changes the info-hash).
    """
    save_path = Path(save_path)
    root = save_path / name
    if files is None:
        files = tuple(FileSpec(p.relative_to(root).as_posix(), p.stat().st_size)
                      for p in sorted(root.rglob("*")) if p.is_file())
    if not files:
        raise SwarmError(f"no files under {root}")
    storage = lt.file_storage()
    for spec in files:
        _check_relative(spec.path)
        storage.add_file(f"{name}/{spec.path}", spec.size)
    creator = lt.create_torrent(storage, piece_size, flags=lt.create_torrent.v1_only)
    creator.set_creator("quillmar e2e swarm")
    creator.add_tracker(announce_url)
    lt.set_piece_hashes(creator, str(save_path))
    entry = creator.generate()

    for key, value in (extra_keys or {}).items():
        entry[_bencodable(key)] = _bencodable(value)
    if file_keys:
        by_path = {b"/".join(f[b"path"]).decode(): f for f in entry[b"info"][b"files"]}
        for path, keys in file_keys.items():
            if path not in by_path:
                raise KeyError(f"no file {path!r} in the torrent")
            by_path[path].update(_bencodable(keys))

    data = lt.bencode(entry)
    out_path = Path(out_path)
    out_path.parent.mkdir(parents=True, exist_ok=True)
    out_path.write_bytes(data)
    info = lt.torrent_info(str(out_path))
    return Torrent(path=out_path, save_path=save_path, name=name,
                   info_hash=str(info.info_hashes().v1),
                   total_size=info.total_size(), piece_size=info.piece_length(),
                   num_pieces=info.num_pieces(), files=tuple(files))


# ---------------------------------------------------------------- processes

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_live_processes = set()


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port(udp_too=False):
    """A port on 127.0.0.1 that is free now (for TCP, and UDP if asked)."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind((LOOPBACK, 0))
            port = tcp.getsockname()[1]
            if not udp_too:
                return port
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind((LOOPBACK, port))
                    return port
                except OSError:
                    continue
    raise SwarmError("no free port on 127.0.0.1")


def _tail(path, lines=15):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""


class ManagedProcess:
    """A child in its own process group, under a lifetime guard; stopping it
    stops the whole group."""

    def __init__(self, argv, *, log_path, lifetime, cwd=None, env=None):
        self.argv = list(argv)
        self.log_path = Path(log_path)
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        guard = ["timeout", "--kill-after=2", f"{lifetime}s"]
        with open(self.log_path, "ab") as log:
            self.popen = subprocess.Popen(
                guard + self.argv, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, cwd=cwd, env=env,
                start_new_session=True, preexec_fn=_die_with_parent)
        self.pid = self.popen.pid  # the guard; also the process group id
        _live_processes.add(self)

    def alive(self):
        return self.popen.poll() is None

    def child_pid(self):
        """The pid of the guarded program itself."""
        try:
            children = Path(f"/proc/{self.pid}/task/{self.pid}/children").read_text().split()
        except OSError:
            return None
        return int(children[0]) if children else None

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def _signal_group(self, sig):
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, grace=3.0):
        """SIGTERM to the group, SIGKILL after grace seconds. Returns the
        exit status."""
        if self.alive():
            self._signal_group(signal.SIGTERM)
            if self.wait(grace) is None:
                self._signal_group(signal.SIGKILL)
                self.wait(5)
        self._signal_group(signal.SIGKILL)  # stragglers that left the guard
        _live_processes.discard(self)
        return self.popen.returncode

    def kill(self):
        self._signal_group(signal.SIGKILL)
        self.wait(5)
        _live_processes.discard(self)
        return self.popen.returncode


@atexit.register
def stop_all_processes():
    for proc in list(_live_processes):
        proc.stop(grace=1.0)


def install_signal_teardown():
    """Turns SIGTERM and SIGHUP into SystemExit (SIGINT already raises
    KeyboardInterrupt), so that with-blocks and atexit tear the swarm down."""
    def leave(signum, frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, leave)


@dataclass
class RunResult:
    argv: list
    returncode: int
    seconds: float
    timed_out: bool
    log_path: Path

    @property
    def ok(self):
        return self.returncode == 0 and not self.timed_out

    def describe(self):
        if self.timed_out:
            return f"timed out after {self.seconds:.1f} s"
        return f"exit {self.returncode} after {self.seconds:.2f} s"

    def tail(self, lines=15):
        return _tail(self.log_path, lines)


class RunningCommand:
    """A command started by Swarm.start_command; finish() bounds its wait."""

    def __init__(self, argv, *, log_path, timeout, cwd=None, env=None):
        self.timeout = timeout
        self.started = time.monotonic()
        # The guard is a backstop only; finish() stops it at timeout.
        self.process = ManagedProcess(argv, log_path=log_path, lifetime=timeout + 5,
                                      cwd=cwd, env=env)

    def running(self):
        return self.process.alive()

    def finish(self, timeout=None):
        limit = self.timeout if timeout is None else timeout
        left = max(0.0, self.started + limit - time.monotonic())
        code = self.process.wait(left)
        seconds = time.monotonic() - self.started
        timed_out = code is None
        if timed_out:
            self.process.stop(grace=2.0)
        else:
            self.process.stop(grace=0)
        return RunResult(self.process.argv, self.process.popen.returncode,
                         seconds, timed_out, self.process.log_path)


def expand(template, values):
    """Splits a command template like a shell would and fills in the
    {placeholders} of values; no shell ever runs it."""
    argv = shlex.split(template)
    for key, value in values.items():
        argv = [arg.replace("{" + key + "}", str(value)) for arg in argv]
    return argv


# ---------------------------------------------------------------- tracker

class Tracker:
    """opentracker on a free 127.0.0.1 port (HTTP and UDP), with a
    whitelist of info-hashes (Debian's build answers no other).

    Run as root, opentracker chroots into its folder and drops to `user`;
    its folder is world-readable so that it can still read the whitelist."""

    def __init__(self, folder, *, user="nobody", lifetime=DEFAULT_LIFETIME):
        self.folder = Path(folder)
        self.user = user
        self.lifetime = lifetime
        self.port = None
        self.process = None
        self.allowed = []

    @property
    def announce_url(self):
        return f"http://{LOOPBACK}:{self.port}/announce"

    @property
    def whitelist(self):
        return self.folder / "whitelist.txt"

    def start(self, timeout=5.0):
        self.folder.mkdir(parents=True, exist_ok=True)
        self.folder.chmod(0o755)
        self._write_whitelist()
        for _ in range(3):  # the port may be taken between probe and bind
            self.port = free_port(udp_too=True)
            argv = ["opentracker", "-i", LOOPBACK, "-p", str(self.port),
                    "-P", str(self.port), "-d", str(self.folder), "-w", self.whitelist.name]
            if os.geteuid() == 0:
                argv += ["-u", self.user]
            self.process = ManagedProcess(argv, log_path=self.folder / "opentracker.log",
                                          lifetime=self.lifetime, cwd=self.folder)
            if self._wait_answering(timeout):
                return self
            self.process.stop()
        raise SwarmError("opentracker did not start:\n" + _tail(self.process.log_path))

    def _write_whitelist(self):
        tmp = self.whitelist.with_suffix(".tmp")
        tmp.write_text("".join(h + "\n" for h in self.allowed))
        tmp.chmod(0o644)
        os.replace(tmp, self.whitelist)

    def _get(self, path, query):
        url = f"http://{LOOPBACK}:{self.port}/{path}?{query}"
        with urllib.request.urlopen(url, timeout=2) as reply:
            return lt.bdecode(reply.read())

    def _wait_answering(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.alive():
            try:
                self._get("scrape", "info_hash=" + "%00" * 20)
                return True
            except (OSError, urllib.error.URLError):
                time.sleep(0.05)
        return False

    def _probe_announce(self, info_hash):
        """Announces a "stopped" event for a peer that never started: the
        tracker changes nothing, but says whether the hash is allowed."""
        query = urllib.parse.urlencode({
            "info_hash": bytes.fromhex(info_hash), "peer_id": b"-QE0000-probe-probe!",
            "port": 1, "uploaded": 0, "downloaded": 0, "left": 0,
            "event": "stopped", "compact": 1})
        return b"failure reason" not in self._get("announce", query)

    def allow(self, info_hash, timeout=5.0):
        """Whitelists info_hash and waits until the tracker accepts it."""
        if info_hash not in self.allowed:
            self.allowed.append(info_hash)
        self._write_whitelist()
        if not self.process:
            return
        pid = self.process.child_pid()
        if pid is None:
            raise SwarmError("opentracker is not running")
        os.kill(pid, signal.SIGHUP)  # reloads the whitelist
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._probe_announce(info_hash):
                return
            time.sleep(0.05)
        raise SwarmError(f"opentracker did not take {info_hash} into its whitelist")

    def scrape(self, info_hash):
        """{"complete": seeders, "incomplete": leechers, "downloaded": n}."""
        raw = bytes.fromhex(info_hash)
        reply = self._get("scrape", "info_hash=" + urllib.parse.quote_from_bytes(raw))
        counts = reply.get(b"files", {}).get(raw, {})
        return {k: counts.get(k.encode(), 0) for k in ("complete", "incomplete", "downloaded")}

    def wait_seeders(self, info_hash, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            seen = self.scrape(info_hash)["complete"]
            if seen >= count:
                return seen
            if time.monotonic() > deadline:
                raise SwarmError(f"the tracker sees {seen} seeders, expected {count}")
            time.sleep(0.1)

    def stop(self):
        if self.process:
            self.process.stop()
            self.process = None


# ---------------------------------------------------------------- seeders

class Seeder:
    """One python3-libtorrent seeder process (seeder.py) on 127.0.0.1."""

    def __init__(self, torrent, folder, *, upload_limit=0, utp=False,
                 lifetime=DEFAULT_LIFETIME):
        self.torrent = torrent
        self.folder = Path(folder)
        self.upload_limit = upload_limit
        self.utp = utp
        self.lifetime = lifetime
        self.port = 0
        self.process = None

    @property
    def status_path(self):
        return self.folder / "status.json"

    def start(self, port=None):
        """Starts the process; port None reuses the last port (any free
        port the first time)."""
        if self.process and self.process.alive():
            raise SwarmError("seeder already running")
        self.folder.mkdir(parents=True, exist_ok=True)
        self.status_path.unlink(missing_ok=True)
        if port is not None:
            self.port = port
        argv = [sys.executable, str(HERE / "seeder.py"), "--torrent", str(self.torrent.path),
                "--save-path", str(self.torrent.save_path), "--port", str(self.port),
                "--status", str(self.status_path), "--upload-limit", str(self.upload_limit)]
        if self.utp:
            argv.append("--utp")
        self.process = ManagedProcess(argv, log_path=self.folder / "seeder.log",
                                      lifetime=self.lifetime)
        return self

    def status(self):
        try:
            return json.loads(self.status_path.read_text())
        except (OSError, ValueError):
            return {}

    @property
    def uploaded(self):
        return self.status().get("uploaded", 0)

    def running(self):
        return bool(self.process and self.process.alive())

    def wait_ready(self, timeout=20.0):
        """Waits until it seeds and the tracker has answered its announce."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.status()
            if status.get("seeding") and status.get("announced") and status.get("port"):
                self.port = status["port"]
                return status
            if not self.running():
                raise SwarmError("seeder exited:\n" + _tail(self.process.log_path))
            if time.monotonic() > deadline:
                raise SwarmError(f"seeder not ready after {timeout} s: {status}\n"
                                 + _tail(self.process.log_path))
            time.sleep(0.05)

    def stop(self):
        """Stops gracefully: the tracker is told that it leaves."""
        if self.process:
            self.process.stop(grace=5.0)

    def kill(self):
        """Dies at once, as a crashed peer would (the tracker still lists it)."""
        if self.process:
            self.process.kill()


# ---------------------------------------------------------------- the swarm

@dataclass
class VerifyResult:
    files: int = 0
    missing: list = field(default_factory=list)
    extra: list = field(default_factory=list)
    different: list = field(default_factory=list)

    @property
    def ok(self):
        return not (self.missing or self.extra or self.different)

    def describe(self):
        if self.ok:
            return f"identical ({self.files} files)"
        parts = [f"{label}: {', '.join(names[:5])}" + (" ..." if len(names) > 5 else "")
                 for label, names in (("missing", self.missing), ("extra", self.extra),
                                      ("different", self.different)) if names]
        return "NOT identical; " + "; ".join(parts)


def _entries_under(root):
    """{relative posix path: Path} of everything that is not a folder."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = Path(folder, name)
            found[path.relative_to(root).as_posix()] = path
    return found


def _same_bytes(a, b):
    if a.is_symlink() or b.is_symlink() or not b.is_file():
        return False
    if a.stat().st_size != b.stat().st_size:
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            chunk = fa.read(_CHUNK)
            if chunk != fb.read(_CHUNK):
                return False
            if not chunk:
                return True


def verify_tree(source_root, dest_root):
    """Compares two folders: same file names, same bytes, nothing else."""
    source = _entries_under(source_root)
    dest = _entries_under(dest_root) if Path(dest_root).is_dir() else {}
    common = sorted(source.keys() & dest.keys())
    return VerifyResult(
        files=len(source),
        missing=sorted(source.keys() - dest.keys()),
        extra=sorted(dest.keys() - source.keys()),
        different=[p for p in common if not _same_bytes(source[p], dest[p])])


class Swarm:
    """Sample content + torrent, one tracker and `seeders` seeders.

    files/seed/name/piece_size shape the content; extra_keys/file_keys go to
    make_torrent. upload_limit (bytes/s per seeder) slows the swarm down for
    tests that act mid-download. workdir None makes a temporary folder that
    close() removes (unless keep or $QUILLMAR_SWARM_KEEP is set)."""

    def __init__(self, workdir=None, *, seeders=1, files=DEFAULT_FILES, seed=1,
                 name=DEFAULT_NAME, piece_size=DEFAULT_PIECE_SIZE, extra_keys=None,
                 file_keys=None, upload_limit=0, utp=False, lifetime=DEFAULT_LIFETIME,
                 keep=False):
        self._own_workdir = workdir is None
        self.workdir = Path(workdir or tempfile.mkdtemp(prefix="quillmar-swarm-"))
        self.keep = keep or bool(os.environ.get("QUILLMAR_SWARM_KEEP"))
        self.initial_seeders = seeders
        self.files, self.seed, self.name, self.piece_size = files, seed, name, piece_size
        self.extra_keys, self.file_keys = extra_keys, file_keys
        self.upload_limit, self.utp, self.lifetime = upload_limit, utp, lifetime
        self.tracker = Tracker(self.workdir / "tracker", lifetime=lifetime)
        self.torrent = None
        self.seeders = []
        self._destinations = 0

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()

    def start(self, timeout=30.0):
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.workdir.chmod(0o755)
        source = self.workdir / "source"
        make_content(source, self.name, self.files, self.seed)
        self.tracker.start()
        self.torrent = make_torrent(source, self.name, self.workdir / f"{self.name}.torrent",
                                    self.tracker.announce_url, piece_size=self.piece_size,
                                    files=self.files, extra_keys=self.extra_keys,
                                    file_keys=self.file_keys)
        self.tracker.allow(self.torrent.info_hash)
        started = [self.add_seeder(wait=False) for _ in range(self.initial_seeders)]
        for seeder in started:
            seeder.wait_ready(timeout)
        self.tracker.wait_seeders(self.torrent.info_hash, len(started))
        return self

    def add_seeder(self, wait=True, timeout=20.0):
        seeder = Seeder(self.torrent, self.workdir / f"seeder{len(self.seeders)}",
                        upload_limit=self.upload_limit, utp=self.utp, lifetime=self.lifetime)
        self.seeders.append(seeder)
        seeder.start()
        if wait:
            seeder.wait_ready(timeout)
        return seeder

    def uploaded(self):
        """Payload bytes uploaded by the running seeders (since their start)."""
        return sum(s.uploaded for s in self.seeders if s.running())

    def new_destination(self, label="download"):
        """A fresh, empty folder for one download."""
        self._destinations += 1
        dest = self.workdir / "downloads" / f"{self._destinations:02d}-{label}"
        dest.mkdir(parents=True)
        return dest

    def placeholders(self, dest, build=DEFAULT_BUILD):
        return {"torrent": self.torrent.path, "dest": dest, "build": build,
                "port": free_port()}

    def start_command(self, argv, dest, timeout):
        return RunningCommand(argv, log_path=Path(f"{dest}.log"), timeout=timeout, cwd=dest)

    def run(self, argv, dest, timeout=120.0):
        return self.start_command(argv, dest, timeout).finish()

    def verify(self, dest):
        """Checks dest/<content name> against the source tree."""
        return verify_tree(self.torrent.content_root, Path(dest) / self.name)

    def close(self):
        for seeder in self.seeders:
            seeder.stop()
        self.tracker.stop()
        if self._own_workdir and not self.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)


# ---------------------------------------------------------------- command line

def _key_value(text):
    """NAME=VALUE; VALUE is JSON when it parses (numbers, lists), else text."""
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {text!r}")
    try:
        return key, json.loads(value)
    except ValueError:
        return key, value


def _file_key(text):
    path, sep, rest = text.partition(":")
    if not sep:
        raise argparse.ArgumentTypeError(f"expected PATH:NAME=VALUE, got {text!r}")
    return (path,) + _key_value(rest)


def add_content_options(parser):
    parser.add_argument("--name", default=DEFAULT_NAME, help="content folder name")
    parser.add_argument("--seed", type=int, default=1, help="seed of the file bytes")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="scale the default file sizes (default layout is ~3.9 MB)")
    parser.add_argument("--file", dest="files", action="append", type=parse_file_spec,
                        metavar="PATH:SIZE", help="use these files instead (repeatable)")
    parser.add_argument("--piece-size", type=int, default=DEFAULT_PIECE_SIZE)
    parser.add_argument("--key", action="append", type=_key_value, default=[],
                        metavar="NAME=VALUE", help="extra top-level torrent key")
    parser.add_argument("--file-key", action="append", type=_file_key, default=[],
                        metavar="PATH:NAME=VALUE", help="extra key of one file's entry")


def content_options(args):
    files = tuple(args.files) if args.files else scaled_files(args.scale)
    file_keys = {}
    for path, key, value in args.file_key:
        file_keys.setdefault(path, {})[key] = value
    return dict(files=files, seed=args.seed, name=args.name, piece_size=args.piece_size,
                extra_keys=dict(args.key), file_keys=file_keys)


def describe_torrent(torrent):
    return (f"{torrent.name}: {len(torrent.files)} files, {torrent.total_size:,} bytes, "
            f"{torrent.num_pieces} pieces of {torrent.piece_size // 1024} KiB, "
            f"info-hash {torrent.info_hash}")


def _cmd_make(args):
    opts = content_options(args)
    out = Path(args.folder)
    make_content(out, opts["name"], opts["files"], opts["seed"])
    torrent = make_torrent(out, opts["name"], out / f"{opts['name']}.torrent", args.announce,
                           piece_size=opts["piece_size"], files=opts["files"],
                           extra_keys=opts["extra_keys"], file_keys=opts["file_keys"])
    print(f"{torrent.path}\n{describe_torrent(torrent)}")
    return 0


def _cmd_up(args):
    install_signal_teardown()
    workdir = Path(args.workdir) if args.workdir else None
    with Swarm(workdir, seeders=args.seeders, upload_limit=args.upload_limit, utp=args.utp,
               lifetime=args.lifetime, keep=args.workdir is not None,
               **content_options(args)) as swarm:
        print(f"torrent  {swarm.torrent.path}\n         {describe_torrent(swarm.torrent)}")
        print(f"tracker  {swarm.tracker.announce_url}")
        print("seeders  " + ", ".join(f"{LOOPBACK}:{s.port}" for s in swarm.seeders))
        print("source   " + str(swarm.torrent.content_root))
        print(f"running for at most {args.lifetime} s; Ctrl-C stops", flush=True)
        try:
            deadline = time.monotonic() + args.lifetime
            while time.monotonic() < deadline and all(s.running() for s in swarm.seeders):
                time.sleep(0.5)
        except KeyboardInterrupt:
            pass
    return 0


def _cmd_verify(args):
    result = verify_tree(args.source, args.dest)
    print(result.describe())
    return 0 if result.ok else 1


def main(argv=None):
    parser = argparse.ArgumentParser(description="Loopback BitTorrent swarm.")
    sub = parser.add_subparsers(dest="command", required=True)

    make = sub.add_parser("make", help="write sample content and its .torrent")
    make.add_argument("folder")
    make.add_argument("--announce", default=f"http://{LOOPBACK}:6969/announce")
    add_content_options(make)
    make.set_defaults(run=_cmd_make)

    up = sub.add_parser("up", help="run tracker and seeders until Ctrl-C")
    up.add_argument("--seeders", type=int, default=1)
    up.add_argument("--upload-limit", type=int, default=0, help="bytes/s per seeder")
    up.add_argument("--utp", action="store_true", help="let seeders speak uTP too")
    up.add_argument("--workdir", help="keep everything in this folder")
    up.add_argument("--lifetime", type=int, default=DEFAULT_LIFETIME)
    add_content_options(up)
    up.set_defaults(run=_cmd_up)

    verify = sub.add_parser("verify", help="compare two folders byte for byte")
    verify.add_argument("source")
    verify.add_argument("dest")
    verify.set_defaults(run=_cmd_verify)

    args = parser.parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
