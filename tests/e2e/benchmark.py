#!/usr/bin/env python3
"""Times our downloader against aria2c and python3-libtorrent on the same
loopback swarm, in three series: BitTorrent only (the seeders), web only
(one nginx web seed serving the content, no tracker) and hybrid (both).

Same content, same seeders and web seed, a fresh destination for every
download; each download is checked byte for byte, and only verified
downloads count. In the web-only and hybrid series our program runs twice:
"quillmar" through its own web seeds (the "direct download" key) and
"quillmar-url" through the library's URL seeds ("url-list", which the
references read too). The order of the downloaders rotates from run to run,
and the series interleave. Prints every time with the peak resident memory
(through GNU time, when installed) and the tail from the content's last
byte sent to the exit, then per series the best and median, the worst peak
memory and tail per downloader and the ratios of our best times to the
others'. When a downloader is missing or fails, that is printed and the
others are still timed. Exit status 0 only when every download succeeded.

    tests/e2e/benchmark.py --size-mb 1024 --runs 3 --restart
"""

import argparse
import shutil
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402
from swarm_nginx import NGINX, Nginx  # noqa: E402

DEFAULT_TOTAL = sum(f.size for f in sw.DEFAULT_FILES)
SERIES = {"bt": "BitTorrent only", "web": "web only", "hybrid": "BitTorrent and web seed"}
REFERENCES = ("aria2c", "libtorrent")

GNU_TIME = Path("/usr/bin/time")


@dataclass
class Figures:
    """What the verified downloads of one downloader in one series gave."""
    seconds: list = field(default_factory=list)
    peaks: list = field(default_factory=list)  # MiB
    tails: list = field(default_factory=list)  # seconds


def peak_rss_mib(path):
    try:
        return int(Path(path).read_text().split()[-1]) / 1024
    except (OSError, ValueError, IndexError):
        return None


def torrent_variant(torrent, out_path, *, tracker, url_list=None, direct=None):
    """The swarm's torrent with the same info-hash: with or without its
    tracker, plus web seeds as "url-list" or "direct download"."""
    entry = sw.lt.bdecode(torrent.path.read_bytes())
    if not tracker:
        entry.pop(b"announce", None)
        entry.pop(b"announce-list", None)
    if url_list:
        entry[b"url-list"] = [url_list.encode()]
    if direct:
        entry[b"direct download"] = direct.encode()
    out_path.write_bytes(sw.lt.bencode(entry))
    return out_path


def time_one(swarm, label, template, torrent, sent, build, timeout, figures):
    """Times one download; adds its figures when it verified, else prints why
    not. sent() counts the payload the seeders and the web seed sent."""
    dest = swarm.new_destination(label)
    rss = Path(f"{dest}.rss")
    try:
        values = swarm.placeholders(dest, build)
        values["torrent"] = torrent
        argv = sw.expand(template, values)
        missing = sw.missing_program(argv)
        if missing:
            print(f"  {label:<12} not run: {missing} is missing")
            return False
        if GNU_TIME.exists():
            argv = [str(GNU_TIME), "-f", "%M", "-o", str(rss)] + argv
        # The tail: from the moment the sources report the whole content sent
        # (the download's 100 %) to the exit. The seeders' payload counters
        # move about once a second and nginx counts a request when it ends,
        # so the figure is good to about a second; n/a when the downloader
        # was gone before they showed it all.
        start = sent()
        run = swarm.start_command(argv, dest, timeout)
        all_sent = None
        while run.running():
            if all_sent is None and sent() - start >= swarm.torrent.total_size:
                all_sent = time.monotonic()
            time.sleep(0.02)
        ended = time.monotonic()
        result = run.finish()
        verdict = swarm.verify(dest)
        if result.ok and verdict.ok:
            rate = swarm.torrent.total_size / result.seconds / 1e6
            peak = peak_rss_mib(rss)
            tail = ended - all_sent if all_sent is not None else None
            figures.seconds.append(result.seconds)
            if peak is not None:
                figures.peaks.append(peak)
            if tail is not None:
                figures.tails.append(tail)
            peak_text = f"{peak:7.1f} MiB peak" if peak is not None else "   peak n/a"
            tail_text = f"{tail:5.2f} s tail" if tail is not None else "  tail n/a"
            print(f"  {label:<12} {result.seconds:8.2f} s  {rate:8.1f} MB/s  {peak_text}  {tail_text}")
            return True
        print(f"  {label:<12} FAILED: {result.describe()}; verify: {verdict.describe()}")
        if result.tail():
            print("    " + result.tail(5).replace("\n", "\n    "))
        return False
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


def series_downloaders(name, swarm, web, args):
    """(label, command template, torrent file) of every downloader of one
    series, in the order of the first run."""
    folder = swarm.workdir
    if name == "bt":
        torrent = swarm.torrent.path
        return [("quillmar", args.ours, torrent), ("aria2c", args.reference, torrent),
                ("libtorrent", args.library, torrent)]
    tracker = name == "hybrid"
    seed_url = web.url + "/"
    by_url = torrent_variant(swarm.torrent, folder / f"{name}-url-list.torrent", tracker=tracker,
                             url_list=seed_url)
    direct = torrent_variant(swarm.torrent, folder / f"{name}-direct.torrent", tracker=tracker,
                             direct=seed_url)
    return [("quillmar", args.ours, direct), ("aria2c", args.reference, by_url),
            ("libtorrent", args.library, by_url), ("quillmar-url", args.ours, by_url)]


def print_summary(name, figures):
    print(f"{SERIES[name]}:")
    for label, got in figures.items():
        if not got.seconds:
            print(f"  {label:<12} no successful run")
            continue
        peak = f", peak {max(got.peaks):.1f} MiB" if got.peaks else ""
        tail = f", tail at most {max(got.tails):.2f} s" if got.tails else ""
        print(f"  {label:<12} best {min(got.seconds):.2f} s, median "
              f"{statistics.median(got.seconds):.2f} s over {len(got.seconds)} run(s){peak}{tail}")
    for ours in (label for label in figures if label.startswith("quillmar")):
        for other in REFERENCES:
            if figures[ours].seconds and figures[other].seconds:
                ratio = min(figures[ours].seconds) / min(figures[other].seconds)
                print(f"  ratio {ours}/{other} (best times): {ratio:.2f}")
            else:
                print(f"  ratio {ours}/{other}: n/a")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mb", type=float, default=64.0, help="content size (MB)")
    parser.add_argument("--piece-size", type=int, default=256 * 1024)
    parser.add_argument("--seeders", type=int, default=2)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--series", nargs="+", choices=tuple(SERIES), default=list(SERIES),
                        help="series to run (default: all three)")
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
    files = sw.scaled_files(args.size_mb * 1e6 / DEFAULT_TOTAL)
    series = [name for name in SERIES if name in args.series]
    failures = 0
    with sw.Swarm(seeders=args.seeders, files=files, piece_size=args.piece_size, utp=args.utp) as swarm:
        web = None
        if any(name != "bt" for name in series):
            if NGINX.exists():
                web = Nginx(swarm.workdir / "webseed", root=swarm.torrent.save_path).wait_ready()
            else:
                print(f"web-only and hybrid series not run: {NGINX} is missing")
                failures += 1
                series = [name for name in series if name == "bt"]
        print(f"torrent: {sw.describe_torrent(swarm.torrent)}")
        print(f"swarm:   {args.seeders} seeders on 127.0.0.1, tracker {swarm.tracker.announce_url}"
              + (f", web seed {web.url}/" if web else ""))
        lineups = {name: series_downloaders(name, swarm, web, args) for name in series}
        figures = {name: {label: Figures() for label, _, _ in lineups[name]} for name in series}

        def sent():
            return swarm.uploaded() + (web.served() if web else 0)

        try:
            for run in range(args.runs):
                for name in series:
                    print(f"run {run + 1}, {SERIES[name]}:")
                    lineup = lineups[name]
                    shift = run % len(lineup)
                    for label, template, torrent in lineup[shift:] + lineup[:shift]:
                        if not time_one(swarm, label, template, torrent, sent, args.build,
                                        args.timeout, figures[name][label]):
                            failures += 1
            if args.restart:
                print("restart after kill -9 at half (BitTorrent only):")
                if not restart_after_kill(swarm, args.ours, args.build, args.timeout):
                    failures += 1
        finally:
            if web:
                web.stop()

    print("summary:")
    for name in series:
        print_summary(name, figures[name])
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
