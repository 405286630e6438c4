#!/usr/bin/env python3
"""A BitTorrent swarm on 127.0.0.1 for end-to-end tests, the demo and the
benchmark.

It makes a deterministic sample content tree and its .torrent, runs
opentracker and any number of python3-libtorrent seeders (one process each),
runs a downloader command into a fresh folder and checks that the folder is
byte-identical to the source.

No child outlives us (see swarm_processes), and every wait is bounded.

Library use:

    with Swarm(seeders=2) as swarm:
        dest = swarm.new_destination("aria2c")
        result = swarm.run(expand(DOWNLOADERS["aria2c"], swarm.placeholders(dest)), timeout=60)
        assert result.ok and swarm.verify(dest).ok

Command line: `swarm.py make`, `swarm.py up`, `swarm.py verify` (see --help).
"""

import argparse
import http.client
import itertools
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
# What these modules offer is part of this module's interface (see __all__).
from swarm_content import (  # noqa: E402
    DEFAULT_FILES, DEFAULT_NAME, DEFAULT_PIECE_SIZE, FileSpec, Torrent, describe_torrent,
    lt, make_content, make_torrent, parse_file_spec, scaled_files)
from swarm_processes import (  # noqa: E402
    LOOPBACK, ManagedProcess, RunResult, RunningCommand, expand, free_port,
    install_signal_teardown, missing_program, stop_all_processes, tail_of, wait_until,
    write_loopback_settings)
from swarm_verify import VerifyResult, verify_tree  # noqa: E402

__all__ = [
    "DEFAULT_BUILD", "DEFAULT_FILES", "DEFAULT_LIFETIME", "DEFAULT_NAME", "DEFAULT_PIECE_SIZE",
    "DOWNLOADERS", "FileSpec", "LOOPBACK", "ManagedProcess", "RunResult", "RunningCommand",
    "Seeder", "Swarm", "SwarmError", "Torrent", "Tracker", "VerifyResult", "describe_torrent",
    "expand", "free_port", "install_signal_teardown", "lt", "make_content", "make_torrent",
    "missing_program", "parse_file_spec", "scaled_files", "stop_all_processes", "verify_tree",
    "wait_until", "write_loopback_settings",
]

REPO_ROOT = HERE.parent.parent
DEFAULT_BUILD = Path(os.environ.get("QUILLMAR_BUILD", REPO_ROOT / "build"))
# Upper bound on the life of the tracker and of every seeder.
DEFAULT_LIFETIME = 900
PROXY_VARIABLES = {"http_proxy", "https_proxy", "all_proxy", "ftp_proxy", "no_proxy"}
# A seeder's graceful stop announces "stopped" within 2 s.
STOP_GRACE = 5.0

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
    "libtorrent": f"{sys.executable} {HERE / 'lt_download.py'} --torrent={{torrent}} "
                  "--dest={dest} --port={port}",
}


class SwarmError(RuntimeError):
    pass


# Talks to the tracker directly even when proxy variables are set.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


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
    def udp_announce_url(self):
        return f"udp://{LOOPBACK}:{self.port}/announce"

    @property
    def whitelist(self):
        return self.folder / "whitelist.txt"

    def start(self, timeout=5.0, port=None):
        """Starts the tracker on a free port, or on `port` (to come back where
        a torrent's announce address points)."""
        self.folder.mkdir(parents=True, exist_ok=True)
        self.folder.chmod(0o755)
        self._write_whitelist()
        for _ in range(1 if port else 3):  # a free port may be taken between probe and bind
            self.port = port or free_port(udp_too=True)
            argv = ["opentracker", "-i", LOOPBACK, "-p", str(self.port),
                    "-P", str(self.port), "-d", str(self.folder), "-w", self.whitelist.name]
            if os.geteuid() == 0:
                argv += ["-u", self.user]
            self.process = ManagedProcess(argv, log_path=self.folder / "opentracker.log",
                                          lifetime=self.lifetime, cwd=self.folder)
            if self._wait_answering(timeout):
                return self
            self.process.stop()
        raise SwarmError("opentracker did not start:\n" + tail_of(self.process.log_path))

    def _write_whitelist(self):
        tmp = self.whitelist.with_suffix(".tmp")
        tmp.write_text("".join(h + "\n" for h in self.allowed))
        tmp.chmod(0o644)
        os.replace(tmp, self.whitelist)

    def _get(self, path, query):
        url = f"http://{LOOPBACK}:{self.port}/{path}?{query}"
        with _DIRECT.open(url, timeout=2) as reply:
            decoded = lt.bdecode(reply.read())
        if not isinstance(decoded, dict):
            raise SwarmError(f"opentracker sent no dictionary for /{path}")
        return decoded

    def _wait_answering(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.alive():
            try:
                self._get("scrape", "info_hash=" + "%00" * 20)
                return True
            except (OSError, http.client.HTTPException):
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
                 lifetime=DEFAULT_LIFETIME, save_path=None, seed_mode=False):
        self.torrent = torrent
        self.folder = Path(folder)
        # Another copy of the content (seed_mode: served unchecked, as it stands).
        self.save_path = Path(save_path) if save_path else torrent.save_path
        self.seed_mode = seed_mode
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
                "--save-path", str(self.save_path), "--port", str(self.port),
                "--status", str(self.status_path), "--upload-limit", str(self.upload_limit)]
        if self.utp:
            argv.append("--utp")
        if self.seed_mode:
            argv.append("--seed-mode")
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
            if status.get("listen_error"):
                raise SwarmError(f"seeder cannot listen: {status['listen_error']}")
            if not self.running():
                raise SwarmError("seeder exited:\n" + tail_of(self.process.log_path))
            if time.monotonic() > deadline:
                raise SwarmError(f"seeder not ready after {timeout} s: {status}\n"
                                 + tail_of(self.process.log_path))
            time.sleep(0.05)

    def stop(self):
        """Stops gracefully: the tracker is told that it leaves."""
        if self.process:
            self.process.stop(grace=STOP_GRACE)

    def kill(self):
        """Dies at once, as a crashed peer would (the tracker still lists it)."""
        if self.process:
            self.process.kill()


# ---------------------------------------------------------------- the swarm

_swarm_count = itertools.count()


def _next_swarm_seed():
    return (os.getpid() << 16) + next(_swarm_count)


class Swarm:
    """Sample content + torrent, one tracker and `seeders` seeders.

    files/seed/name/piece_size shape the content; extra_keys/file_keys go to
    make_torrent; with udp its announce address is the tracker's UDP one. upload_limit (bytes/s per seeder) slows the swarm down for
    tests that act mid-download. workdir None makes a temporary folder that
    close() removes (unless keep or $QUILLMAR_SWARM_KEEP is set)."""

    def __init__(self, workdir=None, *, seeders=1, files=DEFAULT_FILES, seed=None,
                 name=DEFAULT_NAME, piece_size=DEFAULT_PIECE_SIZE, extra_keys=None,
                 file_keys=None, upload_limit=0, utp=False, lifetime=DEFAULT_LIFETIME,
                 keep=False, udp=False):
        self._own_workdir = workdir is None
        self.workdir = Path(workdir or tempfile.mkdtemp(prefix="quillmar-swarm-"))
        self.keep = keep or bool(os.environ.get("QUILLMAR_SWARM_KEEP"))
        self.initial_seeders = seeders
        # Without an explicit seed every swarm gets content of its own, so that
        # swarms running at the same time never share an info-hash (local
        # peer discovery would otherwise join their downloaders).
        if seed is None:
            seed = _next_swarm_seed()
        self.files, self.seed, self.name, self.piece_size = files, seed, name, piece_size
        self.extra_keys, self.file_keys = extra_keys, file_keys
        self.upload_limit, self.utp, self.lifetime = upload_limit, utp, lifetime
        self.udp = udp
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
        source = self.workdir / "source"
        make_content(source, self.name, self.files, self.seed)
        self.tracker.start()
        announce = self.tracker.udp_announce_url if self.udp else self.tracker.announce_url
        self.torrent = make_torrent(source, self.name, self.workdir / f"{self.name}.torrent",
                                    announce, piece_size=self.piece_size,
                                    files=self.files, extra_keys=self.extra_keys,
                                    file_keys=self.file_keys)
        self.tracker.allow(self.torrent.info_hash)
        started = [self.add_seeder(wait=False) for _ in range(self.initial_seeders)]
        for seeder in started:
            seeder.wait_ready(timeout)
        self.tracker.wait_seeders(self.torrent.info_hash, len(started))
        return self

    def add_seeder(self, wait=True, timeout=20.0, **options):
        """options go to Seeder (save_path, seed_mode)."""
        seeder = Seeder(self.torrent, self.workdir / f"seeder{len(self.seeders)}",
                        upload_limit=self.upload_limit, utp=self.utp, lifetime=self.lifetime,
                        **options)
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

    def start_command(self, argv, dest, timeout, env=None):
        """Starts argv in its own working folder beside dest (so that nothing
        it writes there lands in dest), with private XDG_CONFIG_HOME,
        XDG_CACHE_HOME and XDG_RUNTIME_DIR and without proxy variables (every
        peer is local); env adds to or overrides that environment. The
        settings store keeps the program on 127.0.0.1 (see
        write_loopback_settings)."""
        run_dir = Path(f"{dest}.run")
        config, cache, runtime = run_dir / "config", run_dir / "cache", run_dir / "runtime"
        for folder in (config, cache, runtime):
            folder.mkdir(parents=True, mode=0o700, exist_ok=True)
        write_loopback_settings(config)
        environ = {k: v for k, v in os.environ.items() if k.lower() not in PROXY_VARIABLES}
        environ.update(XDG_CONFIG_HOME=str(config), XDG_CACHE_HOME=str(cache), XDG_RUNTIME_DIR=str(runtime))
        environ.update(env or {})
        return RunningCommand(argv, log_path=run_dir / "output.log", timeout=timeout,
                              cwd=run_dir, env=environ)

    def run(self, argv, dest, timeout=120.0, env=None):
        return self.start_command(argv, dest, timeout, env).finish()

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
