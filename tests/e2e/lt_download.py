#!/usr/bin/env python3
"""Downloads one torrent with python3-libtorrent into a folder and exits
once it has everything: the library's own client, the reference the
benchmark compares our program with. Stays on 127.0.0.1: no DHT, local
discovery or port mapping; the torrent's tracker gives the peers.

    lt_download.py --torrent FILE --dest DIR [--port N] [--timeout S]
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ltimport import import_libtorrent  # noqa: E402

lt = import_libtorrent()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--torrent", required=True, type=Path)
    parser.add_argument("--dest", required=True, type=Path)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=600.0)
    args = parser.parse_args()

    ses = lt.session({
        "listen_interfaces": f"127.0.0.1:{args.port}",
        "outgoing_interfaces": "127.0.0.1",
        "enable_dht": False, "enable_lsd": False,
        "enable_upnp": False, "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": lt.alert_category.error | lt.alert_category.status,
    })
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(str(args.torrent))
    params.save_path = str(args.dest)
    params.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
    handle = ses.add_torrent(params)
    deadline = time.monotonic() + args.timeout
    while time.monotonic() < deadline:
        ses.wait_for_alert(100)
        ses.pop_alerts()
        if handle.status().is_seeding:
            return 0
    print("lt_download: timed out", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
