#!/usr/bin/env python3
"""Times our downloader against aria2c and python3-libtorrent on the same
loopback swarm.

Same torrent, same seeders, a fresh destination for every download; each
download is checked byte for byte, and only verified downloads count. The
order of the downloaders rotates from run to run. Prints every time with
the peak resident memory (through GNU time, when installed) and the tail
from the content's last byte sent to the exit, the best and
median per downloader and the ratios of our best time to the others'. When
one downloader is missing or fails, that is printed and the others are
still timed. Exit status 0 only when every download succeeded.

    tests/e2e/benchmark.py --size-mb 128 --runs 3
"""

import argparse
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

DEFAULT_TOTAL = sum(f.size for f in sw.DEFAULT_FILES)


GNU_TIME = Path("/usr/bin/time")


def peak_rss_text(path):
    try:
        return f"{int(Path(path).read_text().split()[-1]) / 1024:7.1f} MiB peak"
    except (OSError, ValueError, IndexError):
        return "   peak n/a"


def time_one(swarm, label, template, build, timeout):
    """Seconds of a verified download, or None after printing why not."""
    dest = swarm.new_destination(label)
    rss = Path(f"{dest}.rss")
    try:
        argv = sw.expand(template, swarm.placeholders(dest, build))
        missing = sw.missing_program(argv)
        if missing:
            print(f"  {label:<10} not run: {missing} is missing")
            return None
        if GNU_TIME.exists():
            argv = [str(GNU_TIME), "-f", "%M", "-o", str(rss)] + argv
        # The tail: from the moment the seeders report the whole content sent
        # (the download's 100 %) to the exit. The seeders' payload counters
        # move about once a second, so the figure is good to about a second;
        # n/a when the downloader was gone before they showed it all.
        start = swarm.uploaded()
        run = swarm.start_command(argv, dest, timeout)
        all_sent = None
        while run.running():
            if all_sent is None and swarm.uploaded() - start >= swarm.torrent.total_size:
                all_sent = time.monotonic()
            time.sleep(0.02)
        ended = time.monotonic()
        result = run.finish()
        verdict = swarm.verify(dest)
        if result.ok and verdict.ok:
            rate = swarm.torrent.total_size / result.seconds / 1e6
            tail = f"{ended - all_sent:5.2f} s tail" if all_sent is not None else "  tail n/a"
            print(f"  {label:<10} {result.seconds:8.2f} s  {rate:8.1f} MB/s  {peak_rss_text(rss)}  {tail}")
            return result.seconds
        print(f"  {label:<10} FAILED: {result.describe()}; verify: {verdict.describe()}")
        if result.tail():
            print("    " + result.tail(5).replace("\n", "\n    "))
        return None
    finally:
        shutil.rmtree(dest, ignore_errors=True)
        shutil.rmtree(f"{dest}.run", ignore_errors=True)
        rss.unlink(missing_ok=True)


def restart_after_kill(swarm, template, build, timeout):
    """Our program killed with SIGKILL at half of the content and started
    again: seconds until the seeders send new data, and the share of the
    content fetched twice. Prints both; False when the download failed."""
    total = swarm.torrent.total_size
    dest = swarm.new_destination("restart")
    argv = sw.expand(template, swarm.placeholders(dest, build))
    start = swarm.uploaded()
    run = swarm.start_command(argv, dest, timeout)
    if not sw.wait_until(lambda: swarm.uploaded() - start >= total // 2, timeout):
        run.process.kill()
        print("  restart    FAILED: half the content never came")
        return False
    run.process.kill()  # SIGKILL: no shutdown of any kind
    sw.wait_until(lambda: False, 1.5)  # the seeders' counters settle
    before = swarm.uploaded()
    began = time.monotonic()
    run = swarm.start_command(argv, dest, timeout)
    first = None
    while run.running() and time.monotonic() - began < timeout:
        if first is None and swarm.uploaded() > before:
            first = time.monotonic() - began
        time.sleep(0.05)
    result = run.finish()
    verdict = swarm.verify(dest)
    shutil.rmtree(dest, ignore_errors=True)
    shutil.rmtree(f"{dest}.run", ignore_errors=True)
    if not (result.ok and verdict.ok):
        print(f"  restart    FAILED: {result.describe()}; verify: {verdict.describe()}")
        return False
    sw.wait_until(lambda: False, 1.5)
    again = max(0, swarm.uploaded() - start - total)
    first_text = f"{first:.2f} s" if first is not None else "never"
    print(f"  restart    new data {first_text} after the restart; fetched again "
          f"{again:,} bytes ({100.0 * again / total:.1f} % of the content)")
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mb", type=float, default=64.0, help="content size (MB)")
    parser.add_argument("--piece-size", type=int, default=256 * 1024)
    parser.add_argument("--seeders", type=int, default=2)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--utp", action="store_true", help="seeders accept uTP as well as TCP")
    parser.add_argument("--restart", action="store_true",
                        help="also time our program killed at half and started again")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per download")
    parser.add_argument("--build", type=Path, default=sw.DEFAULT_BUILD)
    parser.add_argument("--ours", default=sw.DOWNLOADERS["quillmar"],
                        help="command template of our downloader")
    parser.add_argument("--reference", default=sw.DOWNLOADERS["aria2c"],
                        help="command template of the reference downloader")
    parser.add_argument("--library", default=sw.DOWNLOADERS["libtorrent"],
                        help="command template of the python3-libtorrent client")
    args = parser.parse_args(argv)

    sw.install_signal_teardown()
    downloaders = [("quillmar", args.ours), ("aria2c", args.reference), ("libtorrent", args.library)]
    files = sw.scaled_files(args.size_mb * 1e6 / DEFAULT_TOTAL)
    times = {label: [] for label, _ in downloaders}
    failures = 0
    with sw.Swarm(seeders=args.seeders, files=files, piece_size=args.piece_size, utp=args.utp) as swarm:
        print(f"torrent: {sw.describe_torrent(swarm.torrent)}")
        print(f"swarm:   {args.seeders} seeders on 127.0.0.1, tracker {swarm.tracker.announce_url}")
        for run in range(args.runs):
            print(f"run {run + 1}:")
            shift = run % len(downloaders)
            order = downloaders[shift:] + downloaders[:shift]
            for label, template in order:
                seconds = time_one(swarm, label, template, args.build, args.timeout)
                if seconds is None:
                    failures += 1
                else:
                    times[label].append(seconds)
        if args.restart:
            print("restart after kill -9 at half:")
            if not restart_after_kill(swarm, args.ours, args.build, args.timeout):
                failures += 1

    print("summary:")
    for label, values in times.items():
        if values:
            print(f"  {label:<10} best {min(values):.2f} s, median "
                  f"{statistics.median(values):.2f} s over {len(values)} run(s)")
        else:
            print(f"  {label:<10} no successful run")
    ours = times["quillmar"]
    for other in ("aria2c", "libtorrent"):
        if ours and times[other]:
            print(f"  ratio quillmar/{other} (best times): {min(ours) / min(times[other]):.2f}")
        else:
            print(f"  ratio quillmar/{other}: n/a")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
