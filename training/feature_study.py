#!/usr/bin/python3
"""How well the pair features tell the two sides of the object apart: boosted trees fitted on the
rows of the fit photos, scored on those of the validation photos (dump_pairs' CSV files).

usage: feature_study.py [--drop NAME,...] [--only small|weak] [--iterations N] [--leaves L]
                        [--rate R] [--depth D] [--weight W] [--export MODEL] FIT.csv[,FIT.csv...] VALIDATE.csv
Prints, per decision (1: the neighbour a small region joins, 2: the weak borders dissolved) and
scale, the area under the ROC curve of the probability on the validation rows, and for decision 1
the share of decisions whose most probable neighbour lies on the small region's side, beside the
same share for the fixed rule (least colour difference + border gradient) and the best possible
(a neighbour on that side exists). --drop leaves features out; --only fits on one decision's rows;
--weight W weighs every row by the pixels of region a to the power W;
--export writes the fitted model in the same-side model's text form (export_model.py).
Needs Debian's python3-sklearn.
"""

import argparse
import sys

import numpy as np
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.metrics import roc_auc_score


def load(paths):
    header = None
    blocks = []
    for path in paths:
        with open(path) as f:
            header = f.readline().rstrip("\n").split(",")
        blocks.append(np.loadtxt(path, delimiter=",", skiprows=1, usecols=range(1, len(header)),
                                 dtype=np.float64))
    return header[1:], np.vstack(blocks)


def group_starts(data):
    group = data[:, 2]
    change = np.r_[True, group[1:] != group[:-1]]
    return np.flatnonzero(change)


def right_share(data, score):
    """Share of decision-1 groups whose highest-score candidate is on the right side."""
    starts = group_starts(data)
    ends = np.r_[starts[1:], len(data)]
    best_hits = np.maximum.reduceat(data[:, 3], starts)
    # the highest score of each group and whether a right candidate reaches it first
    right, possible, n = 0, 0, 0
    order_ok = []
    for s, e in zip(starts, ends):
        k = s + int(np.argmax(score[s:e]))
        right += data[k, 3]
        n += 1
    possible = best_hits.sum()
    return right / n, possible / n, n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--drop", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--iterations", type=int, default=200)
    parser.add_argument("--leaves", type=int, default=15)
    parser.add_argument("--rate", type=float, default=0.1)
    parser.add_argument("--depth", type=int, default=0)
    parser.add_argument("--weight", type=float, default=0.0)
    parser.add_argument("--export", default="")
    parser.add_argument("fit")
    parser.add_argument("validate")
    args = parser.parse_args()
    names, fit = load(args.fit.split(","))
    _, val = load([args.validate])
    features = names[4:]
    dropped = [d for d in args.drop.split(",") if d]
    for d in dropped:
        if d not in features:
            sys.exit("no feature " + d)
    keep = [4 + i for i, n in enumerate(features) if n not in dropped]
    rows = fit
    if args.only:
        rows = fit[fit[:, 0] == (1 if args.only == "small" else 2)]
    model = HistGradientBoostingClassifier(max_iter=args.iterations, learning_rate=args.rate,
                                           max_leaf_nodes=args.leaves, random_state=0,
                                           max_depth=args.depth or None,
                                           early_stopping=False)
    size = features.index("log_size_a") + 4
    weight = 10.0 ** (args.weight * rows[:, size]) if args.weight else None
    model.fit(rows[:, keep], rows[:, 3], sample_weight=weight)
    if args.export:
        sys.path.insert(0, __import__("os").path.dirname(__file__))
        from export_model import write_model
        write_model(model, [features[i - 4] for i in keep], args.export)
    p = model.predict_proba(val[:, keep])[:, 1]
    colour = features.index("colour_difference") + 4
    gradient = features.index("border_gradient") + 4
    print("features:", ",".join(features[i - 4] for i in keep))
    for decision in (1, 2):
        for scale in (1, 2, 0):
            sel = (val[:, 0] == decision) & ((val[:, 1] == scale) if scale else True)
            if sel.sum() == 0 or len(np.unique(val[sel, 3])) < 2:
                continue
            auc = roc_auc_score(val[sel, 3], p[sel])
            line = "decision %d scale %s rows %7d  AUC %.4f" % (decision, scale or "all",
                                                                  sel.sum(), auc)
            if decision == 2:
                strength = np.maximum(val[sel, gradient], 0.5 * val[sel, colour])
                line += "  (strength AUC %.4f)" % roc_auc_score(val[sel, 3], -strength)
            if decision == 1:
                sub = val[sel]
                model_share, possible, n = right_share(sub, p[sel])
                rule_share, _, _ = right_share(sub, -(sub[:, colour] + sub[:, gradient]))
                line += "  right side: model %.4f rule %.4f possible %.4f (%d decisions)" % (
                    model_share, rule_share, possible, n)
            print(line)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
