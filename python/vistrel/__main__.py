"""python3 -m vistrel run PATTERN OUT_DIR [SCALE2 SCALE3] [--jobs N | --scheduler ADDRESS]
[--skip-existing]: maps a whole collection of photos as the Vistrel program does, with many
worker processes (see vistrel.collection)."""

import argparse
import sys

from . import collection

_DESCRIPTION = """\
Maps every photo PATTERN matches into OUT_DIR as the Vistrel program does: the same listing,
the same "<OUT_DIR><name>_res.png" maps (byte for byte), "param.txt", messages and exit status
(0 every photo mapped; 1 a photo could not be read or its map written, nothing matched or a
scale was bad; 2 a bad command line). The photos are shared out to worker processes on this
machine, or to the workers of a Dask cluster, a few photos per task. Each map is written under
a temporary name and renamed into place, so it is complete or absent; a worker that dies loses
no photo (its tasks run again elsewhere)."""

_EPILOG = """\
examples:
  python3 -m vistrel run "photos/*.jpg" maps/
  python3 -m vistrel run "photos/*.jpg" maps/ 17 33 --jobs 8
  python3 -m vistrel run "/shared/photos/*.jpg" /shared/maps/ --scheduler tcp://10.0.0.1:8786
"""


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a whole number of at least 1")
    return value


def _run_parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m vistrel run", description=_DESCRIPTION, epilog=_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pattern", metavar="PATTERN",
                        help="one photo, or a pattern whose last component holds the wildcards "
                             "* and ? (quote it)")
    parser.add_argument("out_dir", metavar="OUT_DIR",
                        help="put unchanged in front of every output name: end it with /")
    parser.add_argument("scales", metavar="SCALE", nargs="*",
                        help="scale2 scale3: the second and third segmentation scales (default "
                             "17 33), both or neither")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--jobs", type=_positive, metavar="N",
                       help=f"worker processes on this machine (default: every core, here "
                            f"{collection.default_jobs()})")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="map on the Dask cluster of this scheduler (tcp://HOST:PORT)")
    parser.add_argument("--skip-existing", action="store_true",
                        help="leave photos whose map exists alone (finishes an interrupted run)")
    return parser


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] != "run":
        print("usage: python3 -m vistrel run PATTERN OUT_DIR [SCALE2 SCALE3] "
              "[--jobs N | --scheduler ADDRESS] [--skip-existing]\n"
              "       python3 -m vistrel run --help", file=sys.stderr)
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    args = _run_parser().parse_intermixed_args(argv[1:])
    try:
        return collection.run(args.pattern, args.out_dir, args.scales, jobs=args.jobs,
                              scheduler=args.scheduler, skip_existing=args.skip_existing)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
