"""Child processes that cannot outlive us: each runs in its own process
group under `timeout` (a lifetime bound), and that guard gets SIGTERM when we
die (PR_SET_PDEATHSIG), even after SIGKILL. Every wait is bounded."""

import atexit
import ctypes
import os
import shlex
import shutil
import signal
import socket
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

LOOPBACK = "127.0.0.1"

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_live_processes = set()


def _die_with_parent_of(parent_pid):
    def in_child():
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent_pid:  # the parent died before prctl
            os._exit(1)
    return in_child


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
    raise OSError("no free port on 127.0.0.1")


# The program's settings store (under $XDG_CONFIG_HOME) with the session kept
# on the loopback interface: it listens on 127.0.0.1 only, maps no port on a
# router and looks for no peers on the local network.
SETTINGS_STORE = Path("Quillmar Entertainment") / "registry.ini"
LOOPBACK_SETTINGS = (
    "[Software\\Quillmar Entertainment\\Quillmar Downloader]\n"
    "Listen Addresses=sz:127.0.0.1\n"
    "Port Mapping=dword:0\n"
    "Local Discovery=dword:0\n")


def write_loopback_settings(config_home):
    """Gives the program under config_home ($XDG_CONFIG_HOME) the loopback
    network settings; a store already there is left as it is."""
    store = Path(config_home) / SETTINGS_STORE
    store.parent.mkdir(parents=True, mode=0o700, exist_ok=True)
    if not store.exists():
        store.write_text(LOOPBACK_SETTINGS)
    return store


def tail_of(path, lines=15):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""


def wait_until(predicate, timeout, step=0.05):
    """Whether predicate() came true within timeout seconds (asked every step)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class ManagedProcess:
    """A child in its own process group, under a lifetime guard; stopping it
    stops the whole group.

    The group is signalled only while its leader (the guard) is not yet
    reaped: until then its id cannot be reused by an unrelated process."""

    def __init__(self, argv, *, log_path, lifetime, cwd=None, env=None):
        self.argv = list(argv)
        self.log_path = Path(log_path)
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        guard = ["timeout", "--kill-after=10", f"{lifetime}s"]
        with open(self.log_path, "ab") as log:
            self.popen = subprocess.Popen(
                guard + self.argv, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, cwd=cwd, env=env,
                start_new_session=True, preexec_fn=_die_with_parent_of(os.getpid()))
        self.pid = self.popen.pid  # the guard; also the process group id
        _live_processes.add(self)

    @property
    def returncode(self):
        return self.popen.returncode

    def _exited(self):
        """Whether the guard has ended, without reaping it."""
        if self.popen.returncode is not None:
            return True
        try:
            return os.waitid(os.P_PID, self.pid,
                             os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
        except ChildProcessError:
            return True

    def alive(self):
        return not self._exited()

    def child_pid(self):
        """The pid of the guarded program itself."""
        try:
            children = Path(f"/proc/{self.pid}/task/{self.pid}/children").read_text().split()
        except OSError:
            return None
        return int(children[0]) if children else None

    def _reap(self):
        if self.popen.returncode is None:
            self._signal_group(signal.SIGKILL)  # stragglers that outlived the guard
            self.popen.wait()
        _live_processes.discard(self)

    def wait(self, timeout):
        """The exit status, or None when still running after timeout."""
        deadline = time.monotonic() + timeout
        while not self._exited():
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.02)
        self._reap()
        return self.popen.returncode

    def _signal_group(self, sig):
        try:
            os.killpg(self.pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, grace=3.0):
        """SIGTERM to the group, SIGKILL after grace seconds. Returns the
        exit status."""
        if not self._exited():
            self._signal_group(signal.SIGTERM)
            if self.wait(grace) is None:
                self._signal_group(signal.SIGKILL)
        self.wait(5)
        return self.popen.returncode

    def kill(self):
        if not self._exited():
            self._signal_group(signal.SIGKILL)
        self.wait(5)
        return self.popen.returncode


def missing_program(argv):
    """The program of argv when it cannot be run, else None."""
    program = argv[0]
    if "/" in program:
        ok = os.path.isfile(program) and os.access(program, os.X_OK)
    else:
        ok = shutil.which(program) is not None
    return None if ok else program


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
        return tail_of(self.log_path, lines)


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
        return RunResult(self.process.argv, self.process.returncode,
                         seconds, timed_out, self.process.log_path)


def expand(template, values):
    """Splits a command template like a shell would and fills in the
    {placeholders} of values; no shell ever runs it."""
    argv = shlex.split(template)
    for key, value in values.items():
        argv = [arg.replace("{" + key + "}", str(value)) for arg in argv]
    return argv
