#!/usr/bin/env python3
"""Times a download in priority-bucket order against the same download with
every piece in one class, on loopback swarms of the same size (opentracker
and python3-libtorrent seeders on 127.0.0.1), in the same run.

The largest entry is a streaming entry; with buckets on, its "priorities"
give its pieces three classes, so the first bucket must complete before the
rest is fetched. Every download is checked; only verified downloads count.
The order alternates from run to run. Prints every time, the best per
variant and the cost of the bucket order (target: at most 10 %).

    tests/e2e/benchmark_buckets.py --size-mb 256 --runs 2
"""

import argparse
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import swarm as sw  # noqa: E402

TRAILER = 24  # the partial storage file's trailer
STREAMING = "Data/world.strm"


def layout(total, piece_size):
    streaming = int(total * 0.6) // piece_size * piece_size
    return (sw.FileSpec(STREAMING, streaming), sw.FileSpec("Data/textures.pak", int(total * 0.25)),
            sw.FileSpec("Game.bin", int(total * 0.15)), sw.FileSpec("readme.txt", 3))


def keys(files, buckets):
    entry = {"type": "streaming"}
    if buckets:
        size = files[0].size
        entry.update({"priorities": [size // 4, size // 2, 3 * size // 4], "priorityVersion": 1})
    return {STREAMING: entry}


def verified(swarm, dest):
    root = Path(dest) / swarm.name
    source = swarm.torrent.content_root
    for spec in swarm.files:
        expected = (source / spec.path).read_bytes()
        data = (root / spec.path).read_bytes()
        if spec.path == STREAMING:
            if data[:len(expected)] != expected or data[-TRAILER:-TRAILER + 4] != b"ptv3":
                return False
        elif data != expected:
            return False
    return True


def time_one(swarm, label, build, timeout):
    dest = swarm.new_destination(label)
    try:
        argv = sw.expand(sw.DOWNLOADERS["quillmar"], swarm.placeholders(dest, build))
        result = swarm.run(argv, dest, timeout=timeout)
        if result.ok and verified(swarm, dest):
            rate = swarm.torrent.total_size / result.seconds / 1e6
            print(f"  {label:<12} {result.seconds:8.2f} s  {rate:8.1f} MB/s")
            return result.seconds
        print(f"  {label:<12} FAILED: {result.describe()}")
        if result.tail():
            print("    " + result.tail(5).replace("\n", "\n    "))
        return None
    finally:
        shutil.rmtree(dest, ignore_errors=True)
        shutil.rmtree(f"{dest}.run", ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mb", type=float, default=256.0, help="content size (MB)")
    parser.add_argument("--piece-size", type=int, default=256 * 1024)
    parser.add_argument("--seeders", type=int, default=2)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds per download")
    parser.add_argument("--build", type=Path, default=sw.DEFAULT_BUILD)
    args = parser.parse_args(argv)

    sw.install_signal_teardown()
    files = layout(int(args.size_mb * 1e6), args.piece_size)
    times = {"buckets off": [], "buckets on": []}
    failures = 0
    with sw.Swarm(seeders=args.seeders, files=files, piece_size=args.piece_size,
                  file_keys=keys(files, False)) as plain, \
            sw.Swarm(seeders=args.seeders, files=files, piece_size=args.piece_size,
                     file_keys=keys(files, True)) as ordered:
        print(f"torrent: {sw.describe_torrent(ordered.torrent)}")
        print(f"swarms:  {args.seeders} seeders each on 127.0.0.1")
        variants = [("buckets off", plain), ("buckets on", ordered)]
        for run in range(args.runs):
            print(f"run {run + 1}:")
            for label, swarm in (variants if run % 2 == 0 else variants[::-1]):
                seconds = time_one(swarm, label, args.build, args.timeout)
                if seconds is None:
                    failures += 1
                else:
                    times[label].append(seconds)

    print("summary:")
    for label, values in times.items():
        best = f"best {min(values):.2f} s over {len(values)} run(s)" if values else "no successful run"
        print(f"  {label:<12} {best}")
    off, on = times["buckets off"], times["buckets on"]
    if off and on:
        cost = (min(on) / min(off) - 1) * 100
        print(f"  bucket order cost: {cost:+.1f} % of the plain download time (target: at most +10 %)")
    else:
        print("  bucket order cost: n/a")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
