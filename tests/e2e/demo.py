#!/usr/bin/env python3
"""One-command demo: a small sample torrent, a tracker and a seeder on
127.0.0.1, one download into a fresh folder, a byte-for-byte check, teardown
and a short summary. Exit status 0 only when the download succeeded and the
folder is identical to the source.

    tests/e2e/demo.py                        # our program from $QUILLMAR_BUILD or build/
    tests/e2e/demo.py --downloader aria2c    # the reference downloader
    tests/e2e/demo.py --downloader 'mytool -o {dest} {torrent}'
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--downloader", default="quillmar",
                        help=f"one of {', '.join(sw.DOWNLOADERS)} or a command template with "
                             "{torrent}, {dest}, {port}, {build} (default: quillmar)")
    parser.add_argument("--build", type=Path, default=sw.DEFAULT_BUILD,
                        help="build folder holding quillmar-downloader")
    parser.add_argument("--seeders", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds the download may take")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args(argv)

    sw.install_signal_teardown()
    template = sw.DOWNLOADERS.get(args.downloader, args.downloader)
    with sw.Swarm(seeders=args.seeders, keep=args.keep) as swarm:
        print(f"torrent:    {sw.describe_torrent(swarm.torrent)}")
        print(f"swarm:      tracker {swarm.tracker.announce_url}, seeders "
              + ", ".join(f"{sw.LOOPBACK}:{s.port}" for s in swarm.seeders))
        dest = swarm.new_destination("demo")
        argv = sw.expand(template, swarm.placeholders(dest, args.build))
        print(f"downloader: {' '.join(argv)}", flush=True)
        missing = sw.missing_program(argv)
        if missing:
            print(f"result:     cannot run the downloader: {missing} is missing\ndemo: FAIL")
            return 1
        result = swarm.run(argv, dest, timeout=args.timeout)
        print(f"result:     {result.describe()}")
        verdict = swarm.verify(dest)
        print(f"verify:     {verdict.describe()}")
        if not result.ok:
            print("downloader output (last lines):\n" + result.tail())
        if args.keep:
            print(f"work folder kept: {swarm.workdir}")
        ok = result.ok and verdict.ok
    print("demo: " + ("PASS" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
