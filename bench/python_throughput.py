#!/usr/bin/python3
"""Photos per second of a whole-collection run (vistrel.collection, as python3 -m vistrel run
does it) with 1, 2, 4, 8, 16 worker processes on this machine and on a Dask LocalCluster of as
many single-threaded worker processes, and the scaling efficiency
throughput / (workers x throughput with one worker).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_throughput.py \\
        [--workers 1,2,4,8,16] [--repeat 2] [--modes local,cluster] FOLDER...

Each FOLDER's *.jpg photos (listed as the program lists them) are read in place; the maps go to
a scratch folder that is removed afterwards. Every measurement maps the photos of all folders,
--repeat times over, in one run: wall time from the start of the run to its summary, so the local
pool's start-up is included; the cluster is started before the clock and closed after it. The
machine's load (1-minute average from /proc/loadavg) is printed beside every figure, and the CPU
time the worker processes spent per photo (user and system, from the ended children's resource
use, start-up included): on a machine shared with other work the wall-clock figures fall with
the others' load, the CPU time per photo much less so, and it shows what the workers themselves
lose to each other (memory bandwidth, caches, the scheduler).
"""

import argparse
import logging
import os
import resource
import shutil
import sys
import tempfile

from vistrel import _vistrel, collection


def load():
    with open("/proc/loadavg") as file:
        return float(file.read().split()[0])


def list_photos(folders, scratch):
    """(photo, map path in a scratch folder) of every folder's *.jpg, through the program's own
    listing, and the default scales and pixel limit."""
    pairs = []
    for number, folder in enumerate(folders):
        out = os.path.join(scratch, f"listing{number}") + "/"
        os.makedirs(out)
        status, found, scales, limit = _vistrel.prepare_run(
            ["python_throughput", os.path.join(folder, "*.jpg"), out])
        if status != 0:
            sys.exit(f"no photos in {folder}")
        pairs += [(photo, os.path.join(f"d{number}", os.path.basename(target)))
                  for photo, _, target in found]
    return pairs, scales, limit


def measure(pairs, scales, limit, repeat, scratch, **where):
    out = tempfile.mkdtemp(dir=scratch)
    runs = []
    for r in range(repeat):
        for photo, target in pairs:
            # a base name of its own for every repetition, so that none is taken for a namesake
            runs.append((photo, f"r{r}-{target}", os.path.join(out, f"r{r}", target)))
    for folder in {os.path.dirname(target) for _, _, target in runs}:
        os.makedirs(folder, exist_ok=True)
    with open(os.devnull, "w") as quiet:
        tally = collection.map_photos(runs, scales, max_pixels=limit, progress_stream=quiet,
                                      **where)
    shutil.rmtree(out)
    if tally["written"] != len(runs):
        sys.exit(f"only {tally['written']} of {len(runs)} maps written")
    return len(runs) / tally["seconds"]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folders", nargs="+", metavar="FOLDER")
    parser.add_argument("--workers", default="1,2,4,8,16")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--modes", default="local,cluster")
    args = parser.parse_args()
    counts = [int(n) for n in args.workers.split(",")]
    scratch = tempfile.mkdtemp(prefix="vistrel_throughput_")
    try:
        pairs, scales, limit = list_photos(args.folders, scratch)
        print(f"{len(pairs)} photos x {args.repeat} per measurement; {os.cpu_count()} cores")
        print("| mode | workers | photos/s | efficiency | CPU ms/photo | load before | load after |")
        print("|---|---|---|---|---|---|---|")
        single = {}
        # the modes take turns at each count, so that both see much the same load
        for count in counts:
            for mode in args.modes.split(","):
                before = load()
                cpu = children_cpu()
                if mode == "local":
                    rate = measure(pairs, scales, limit, args.repeat, scratch, jobs=count)
                else:
                    from distributed import LocalCluster
                    with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                      silence_logs=logging.CRITICAL) as cluster:
                        rate = measure(pairs, scales, limit, args.repeat, scratch,
                                       scheduler=cluster.scheduler_address)
                after = load()
                cpu_per_photo = (children_cpu() - cpu) / (len(pairs) * args.repeat) * 1000
                if count == 1:
                    single[mode] = rate
                efficiency = f"{rate / (count * single[mode]):.2f}" if mode in single else "-"
                print(f"| {mode} | {count} | {rate:.1f} | {efficiency} | {cpu_per_photo:.0f} | "
                      f"{before:.1f} | {after:.1f} |", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
