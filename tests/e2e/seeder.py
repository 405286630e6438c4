"""One BitTorrent seeder on 127.0.0.1, run as its own process by swarm.py.

It seeds one torrent from an existing content folder, announces to the
torrent's tracker and keeps a small JSON status file up to date, so that the
harness can see when it is seeding, when the tracker has answered and how much
it has uploaded. SIGTERM or SIGINT make it announce "stopped" (bounded in time)
and exit.
"""

import argparse
import json
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ltimport import import_libtorrent  # noqa: E402

lt = import_libtorrent()

STATUS_PERIOD = 0.2
STOP_ANNOUNCE_WAIT = 2

_stop_requested = False


def _request_stop(signum, frame):
    global _stop_requested
    _stop_requested = True


def session_settings(port, upload_limit, utp):
    return {
        "listen_interfaces": f"127.0.0.1:{port}",
        "outgoing_interfaces": "127.0.0.1",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": utp,
        "enable_incoming_utp": utp,
        # Every peer of the swarm is 127.0.0.1.
        "allow_multiple_connections_per_ip": True,
        "upload_rate_limit": upload_limit,
        "stop_tracker_timeout": STOP_ANNOUNCE_WAIT,
        "alert_mask": lt.alert_category.error | lt.alert_category.status
        | lt.alert_category.tracker | lt.alert_category.peer,
    }


def limit_local_peers(ses, upload_limit):
    """Loopback peers fall into the local peer class, which the global rate
    limit leaves out; give that class the same limit."""
    if upload_limit <= 0:
        return
    info = ses.get_peer_class(lt.session.local_peer_class_id)
    info["upload_limit"] = upload_limit
    ses.set_peer_class(lt.session.local_peer_class_id, info)


def write_status(path, status):
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(json.dumps(status))
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--torrent", required=True, type=Path)
    parser.add_argument("--save-path", required=True, type=Path,
                        help="folder that holds the torrent's content folder")
    parser.add_argument("--port", type=int, default=0,
                        help="listen port (0: any free port)")
    parser.add_argument("--status", required=True, type=Path)
    parser.add_argument("--upload-limit", type=int, default=0,
                        help="bytes per second, 0 for no limit")
    parser.add_argument("--utp", action="store_true")
    parser.add_argument("--seed-mode", action="store_true",
                        help="serve the content as it stands, unchecked (a peer "
                             "that sends corrupt data)")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, _request_stop)
    signal.signal(signal.SIGINT, _request_stop)

    settings = session_settings(args.port, args.upload_limit, args.utp)
    if args.seed_mode:
        # Seed mode checks each piece when it is first asked for; this seeder
        # is to send what its copy holds.
        settings["disable_hash_checks"] = True
    ses = lt.session(settings)
    limit_local_peers(ses, args.upload_limit)

    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(str(args.torrent))
    params.save_path = str(args.save_path)
    params.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
    if args.seed_mode:
        params.flags |= lt.torrent_flags.seed_mode
    handle = ses.add_torrent(params)
    handle.resume()

    status = {"pid": os.getpid(), "port": 0, "state": "starting",
              "seeding": False, "announced": False, "announces": 0,
              "listen_error": None, "errors": [], "uploaded": 0, "peers": 0,
              "incoming": 0}
    while not _stop_requested:
        for alert in ses.pop_alerts():
            if isinstance(alert, lt.listen_succeeded_alert):
                status["port"] = alert.port
            elif isinstance(alert, lt.tracker_reply_alert):
                status["announced"] = True
                status["announces"] += 1
            elif isinstance(alert, lt.incoming_connection_alert):
                # Every BitTorrent connection a peer opened to this seeder.
                status["incoming"] += 1
            elif isinstance(alert, lt.listen_failed_alert):
                status["listen_error"] = alert.message()
            elif isinstance(alert, (lt.tracker_error_alert,
                                    lt.file_error_alert,
                                    lt.torrent_error_alert)):
                status["errors"] = (status["errors"] + [alert.message()])[-10:]
        st = handle.status()
        status["state"] = str(st.state).rsplit(".", 1)[-1]
        status["seeding"] = st.is_seeding
        status["uploaded"] = st.total_payload_upload
        status["peers"] = st.num_peers
        write_status(args.status, status)
        ses.wait_for_alert(int(STATUS_PERIOD * 1000))

    # Removing the torrent announces "stopped"; the session's destructor
    # waits for that at most stop_tracker_timeout seconds.
    ses.remove_torrent(handle)
    del handle, ses
    status["state"] = "stopped"
    write_status(args.status, status)
    return 0


if __name__ == "__main__":
    sys.exit(main())
