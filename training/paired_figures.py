#!/usr/bin/python3
"""Per-photo paired figures of two methods scored by vistrel-eval (its PREFIX_images.csv).

usage: paired_figures.py IMAGES.csv BASE NEW
Prints, for max F, MAE and S-measure per photo, the mean change from method BASE to method NEW
with its standard error, and for max F how many photos gain and lose.
"""

import csv
import math
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    path, base, new = sys.argv[1:]
    rows = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row["status"] == "scored":
                rows.setdefault(row["method"], {})[row["image"]] = row
    names = sorted(set(rows[base]) & set(rows[new]))
    for figure in ("max_f", "mae", "s_measure"):
        changes = [float(rows[new][n][figure]) - float(rows[base][n][figure]) for n in names]
        count = len(changes)
        mean = sum(changes) / count
        error = math.sqrt(sum((c - mean) ** 2 for c in changes) / (count - 1) / count)
        line = "%-9s per photo %+.4f +- %.4f" % (figure, mean, error)
        if figure == "max_f":
            line += " (%d gain, %d lose, %d photos)" % (sum(c > 1e-9 for c in changes),
                                                       sum(c < -1e-9 for c in changes), count)
        print(line)


if __name__ == "__main__":
    main()
