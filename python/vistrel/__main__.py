"""python3 -m vistrel run PATTERN OUT_DIR [SCALE2 SCALE3] [--jobs N | --scheduler ADDRESS]
[--skip-existing] [--max-pixels N] [--work-size N]: maps a whole collection of photos as the Vistrel program does, with many
worker processes (see vistrel.collection)."""

import argparse
import sys

from . import __version__, collection

_DESCRIPTION = """\
Maps every photo PATTERN matches into OUT_DIR as the Vistrel program does: the same listing,
the same "<OUT_DIR><name>_res.png" maps (byte for byte), "param.txt", pixel limit, messages,
summary and exit status (0 every photo mapped; 1 a photo got no map or its map came from a
damaged file, nothing matched, a scale was bad, the output folder is missing or cannot be
written, or a file could not be written; 2 a bad command line, one or three scale words, or a
scheduler that cannot be used; -1 the message passing failed; 130 and 143 SIGINT and SIGTERM).
The photos are shared out to worker processes on this machine, or to the workers of a Dask
cluster, a few photos per task. Each file is written under a temporary name and renamed into
place, so it is whole or absent; a write that fails is named with its reason, and a full disk
stops the run. A worker that dies loses no photo (its tasks run again elsewhere). SIGINT or
SIGTERM abandons the photos in progress and prints the summary."""

_EPILOG = """\
examples:
  python3 -m vistrel run "photos/*.jpg" maps/
  python3 -m vistrel run "photos/*.jpg" maps/ 17 33 --jobs 8
  python3 -m vistrel run "/shared/photos/*.jpg" /shared/maps/ --scheduler tcp://10.0.0.1:8786
"""


_USAGE = ("python3 -m vistrel run PATTERN OUT_DIR [SCALE2 SCALE3] [--jobs N | --scheduler ADDRESS]"
          " [--skip-existing] [--max-pixels N] [--work-size N]")


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a whole number of at least 1")
    return value


def _work_size(text):
    # the program's rule: a whole decimal number from 1 to its largest working size
    if not (text.isascii() and text.isdigit()) or not 1 <= int(text) <= _LARGEST_WORK_SIZE:
        raise argparse.ArgumentTypeError(
            f"'{text}' is not a whole number from 1 to {_LARGEST_WORK_SIZE}")
    return int(text)


_LARGEST_WORK_SIZE = 100000


def _run_parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m vistrel run", usage=_USAGE, description=_DESCRIPTION, epilog=_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("words", metavar="PATTERN OUT_DIR [SCALE2 SCALE3]", nargs="*",
                        help="PATTERN: one photo, or a pattern whose last component holds the "
                             "wildcards * and ? (quote it); OUT_DIR: put unchanged in front of "
                             "every output name, so end it with /; SCALE2 SCALE3: the second and "
                             "third segmentation scales (default 17 33), both or neither")
    parser.add_argument("--version", action="version", version=f"vistrel {__version__}")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--jobs", type=_positive, metavar="N",
                       help=f"worker processes on this machine (default: every core, here "
                            f"{collection.default_jobs()})")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="map on the Dask cluster of this scheduler (tcp://HOST:PORT)")
    parser.add_argument("--skip-existing", action="store_true",
                        help="leave photos whose map exists, whole and of the photo's size, "
                             "alone (finishes an interrupted run); make a cut one again")
    parser.add_argument("--max-pixels", type=_positive, metavar="N",
                        help="refuse photos declaring more pixels, as the program's option "
                             "(default: the program's limit, 100000000)")
    parser.add_argument("--work-size", type=_work_size, metavar="N",
                        help="analyse photos larger than N pixels on their longest side at that "
                             "size and bring the maps back along the photos' edges, as the "
                             "program's option (default: every photo at its own size; 480 suits "
                             "camera photos)")
    return parser


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and argv[0] == "--version":
        print(f"vistrel {__version__}")
        return 0
    if not argv or argv[0] != "run":
        asked = bool(argv) and argv[0] in ("-h", "--help")
        print(f"usage: {_USAGE}\n       python3 -m vistrel run --help",
              file=sys.stdout if asked else sys.stderr)
        return 0 if asked else 2
    parser = _run_parser()
    args = parser.parse_intermixed_args(argv[1:])
    if len(args.words) < 2:
        parser.error("PATTERN and OUT_DIR are required")  # exits with status 2
    try:
        return collection.run(args.words[0], args.words[1], args.words[2:], jobs=args.jobs,
                              scheduler=args.scheduler, skip_existing=args.skip_existing,
                              max_pixels=args.max_pixels, work_size=args.work_size,
                              command_line=[sys.executable, "-m", "vistrel", *argv])
    except KeyboardInterrupt:  # before or after the mapping, which prints its own summary
        return 130


if __name__ == "__main__":
    sys.exit(main())
