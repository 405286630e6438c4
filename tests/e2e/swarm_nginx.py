"""nginx on a free 127.0.0.1 port with a configuration of its own: the web
seed of the benchmark and the site of the server-settings test.

It serves a given folder (by default folder/www) and logs each request's
status and body bytes, so that a caller can count what it has sent."""

import socket
from pathlib import Path

from swarm_processes import LOOPBACK, ManagedProcess, free_port, wait_until

NGINX = Path("/usr/sbin/nginx")


class Nginx:
    def __init__(self, folder, root=None, *, lifetime=900, port=None):
        self.folder = Path(folder)
        self.root = Path(root) if root else self.folder / "www"
        self.folder.mkdir(parents=True, exist_ok=True)
        self.root.mkdir(parents=True, exist_ok=True)
        self.port = port or free_port()
        prefix = str(self.folder)
        temps = "".join(f"  {kind}_temp_path {prefix}/temp-{kind};\n"
                        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        config = self.folder / "nginx.conf"
        # One web seed connection asks for thousands of ranges: keep it open.
        config.write_text(
            f"daemon off;\nmaster_process off;\npid {prefix}/nginx.pid;\nerror_log {prefix}/error.log;\n"
            "events { worker_connections 256; }\n"
            f"http {{\n  log_format sent '$status $body_bytes_sent';\n"
            f"  access_log {prefix}/access.log sent;\n{temps}"
            "  default_type application/octet-stream;\n  sendfile on;\n"
            "  keepalive_requests 1000000;\n  keepalive_timeout 60s;\n"
            f"  server {{\n    listen {LOOPBACK}:{self.port};\n    root {self.root};\n  }}\n}}\n")
        self.process = ManagedProcess(
            [str(NGINX), "-p", prefix, "-e", f"{prefix}/error.log", "-c", str(config)],
            log_path=self.folder / "output.log", lifetime=lifetime)
        self._log_offset = 0
        self._served = 0

    def wait_ready(self, timeout=10.0):
        def answers():
            with socket.socket() as probe:
                probe.settimeout(0.5)
                return probe.connect_ex((LOOPBACK, self.port)) == 0
        if not wait_until(answers, timeout):
            raise RuntimeError("nginx did not start: "
                               + (self.folder / "error.log").read_text(errors="replace"))
        return self

    @property
    def url(self):
        return f"http://{LOOPBACK}:{self.port}"

    def served(self):
        """Body bytes of the 200 and 206 answers logged so far (nginx logs a
        request when it ends, a cut one with what it had sent)."""
        try:
            with open(self.folder / "access.log", "rb") as log:
                log.seek(self._log_offset)
                chunk = log.read()
        except OSError:
            return self._served
        complete = chunk.rfind(b"\n") + 1
        self._log_offset += complete
        for line in chunk[:complete].splitlines():
            status, _, size = line.partition(b" ")
            if status in (b"200", b"206") and size.strip().isdigit():
                self._served += int(size)
        return self._served

    def stop(self):
        self.process.stop(grace=2.0)
