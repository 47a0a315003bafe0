#!/usr/bin/python3
"""What the runner's checked write costs per map: the map written straight to its name (open,
write, close) against the way the runner writes it (a temporary file beside it, every byte
written, flushed to the disk with fsync, closed, renamed into place), and both against the time
the map itself takes.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_write_bench.py \\
        [--photos 40] [--repeat 5] [--folder SCRATCH_PARENT] FOLDER...

The first --photos *.jpg photos of the FOLDERs (read in place) are mapped once, timed; their
PNG maps are then written --repeat times each way into a scratch folder made under
SCRATCH_PARENT (default: the system's temporary folder; give one on the disk the maps go to),
which is removed afterwards. Prints the median and mean time per map of each way and the
difference as a share of the median mapping time.
"""

import argparse
import glob
import os
import shutil
import statistics
import tempfile
import time

from vistrel import _vistrel, collection


def plain_write(target, data):
    with open(target, "wb") as file:
        file.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="+", metavar="FOLDER")
    parser.add_argument("--photos", type=int, default=40)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--folder", default=None, metavar="SCRATCH_PARENT")
    args = parser.parse_args()
    _vistrel.set_opencv_threads(1)
    photos = sorted(path for folder in args.folders
                    for path in glob.glob(os.path.join(folder, "*.jpg")))[:args.photos]
    maps, mapping = [], []
    for photo in photos:
        start = time.perf_counter()
        _, _, png = _vistrel.map_photo_file(photo)
        mapping.append(time.perf_counter() - start)
        maps.append(png)
    scratch = tempfile.mkdtemp(prefix="vistrel_write_bench_", dir=args.folder)
    times = {"plain": [], "checked": []}
    try:
        for _ in range(args.repeat):
            for n, png in enumerate(maps):
                target = os.path.join(scratch, f"p{n:04d}_res.png")
                start = time.perf_counter()
                plain_write(target, png)
                times["plain"].append(time.perf_counter() - start)
                os.unlink(target)
                start = time.perf_counter()
                error = collection._write_atomically(target, png, "bench")
                times["checked"].append(time.perf_counter() - start)
                assert error is None, error
                os.unlink(target)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sizes = [len(png) for png in maps]
    print(f"{len(maps)} maps of {statistics.median(sizes) / 1024:.1f} KiB (median), "
          f"written {args.repeat} times each way under {args.folder or tempfile.gettempdir()}; "
          f"mapping: median {statistics.median(mapping) * 1e3:.1f} ms per photo")
    for way, spans in times.items():
        print(f"  {way:8s} median {statistics.median(spans) * 1e6:8.1f} us, "
              f"mean {statistics.mean(spans) * 1e6:8.1f} us per map")
    extra = statistics.median(times["checked"]) - statistics.median(times["plain"])
    print(f"  the checked write costs {extra * 1e6:.1f} us more per map, "
          f"{100 * extra / statistics.median(mapping):.2f} % of the mapping time")


if __name__ == "__main__":
    main()
