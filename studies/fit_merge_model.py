#!/usr/bin/python3
"""Fits the same-side models of merge_study on the rows it dumps (--dump).

Question: can a logistic model of generic border features tell borders within one side of the
object from borders across it better than the hand-made rules? Answer: it ranked weak borders
better (AUC 0.76 against 0.64, fitted on 150 dev photos) but lost the maps on one SOD half.

usage: fit_merge_model.py [--weighted] DECISION SCALES DUMP.csv...
  --weighted: every row weighs the size of its region a (the small region, or the smaller one).
  DECISION: 1 (the neighbour a small region joins) or 2 (the borders a coarse scale dissolves);
  SCALES: comma-separated scales whose rows are used, e.g. 1,2.
Fits a logistic regression of "same side" on the features, on the rows of half A of every dump
(pooled), by Newton's method with a small ridge on the standardised features, and prints the
weights in the features' own units (as merge_study's Logistic takes them) and, for both halves,
the share of rows predicted right and, for decision 1, the share of decisions whose chosen
neighbour (highest probability, or least colour + gradient as the segmentation chooses) lies on
the small region's side.
Needs Debian's numpy (/usr/bin/python3).
"""

import sys

import numpy as np

FEATURES = ["gradient", "colour", "spread", "log size a", "log size b", "border / perim a",
            "border / perim b", "frame share a", "frame share b", "frame a", "frame b",
            "box overlap"]


def load(paths, decision, scales):
    halves, groups, labels, rows = [], [], [], []
    for n, path in enumerate(paths):
        with open(path) as f:
            for line in f:
                cells = line.rstrip("\n").split(",")
                if int(cells[3]) != decision or int(cells[4]) not in scales:
                    continue
                halves.append(cells[2])
                groups.append("%d,%s,%s" % (n, cells[1], cells[5]))
                labels.append(int(cells[6]))
                rows.append([float(c) for c in cells[7:]])
    groups = np.unique(np.array(groups), return_inverse=True)[1]
    return (np.array(halves), groups, np.array(labels, dtype=float),
            np.array(rows, dtype=float))


def fit(x, y, weight, ridge=1e-3, steps=50):
    weight = weight / weight.mean()
    mean, std = x.mean(axis=0), x.std(axis=0)
    std[std == 0] = 1.0
    z = np.hstack([np.ones((len(x), 1)), (x - mean) / std])
    w = np.zeros(z.shape[1])
    for _ in range(steps):
        p = 1.0 / (1.0 + np.exp(-z @ w))
        grad = z.T @ (weight * (p - y)) / len(y) + ridge * np.r_[0.0, w[1:]]
        hess = (z * (weight * p * (1 - p))[:, None]).T @ z / len(y) + ridge * np.diag(
            np.r_[0.0, np.ones(len(w) - 1)])
        step = np.linalg.solve(hess, grad)
        w -= step
        if np.abs(step).max() < 1e-10:
            break
    weights = w[1:] / std
    bias = w[0] - (w[1:] * mean / std).sum()
    return bias, weights


def probability(bias, weights, x):
    return 1.0 / (1.0 + np.exp(-(bias + x @ weights)))


def chosen_same_side(groups, labels, score, weight):
    """Share of groups whose highest-scoring row (first on ties) is on the same side, plain and
    weighted by the small region's size."""
    order = np.lexsort((-score, groups))
    first = np.r_[True, groups[order][1:] != groups[order][:-1]]
    chosen, w = labels[order][first], weight[order][first]
    return chosen.mean(), (chosen * w).sum() / w.sum(), first.sum()


WEIGHTED = False


def main():
    global WEIGHTED
    if sys.argv[1] == "--weighted":
        WEIGHTED = True
        del sys.argv[1]
    decision = int(sys.argv[1])
    scales = {int(s) for s in sys.argv[2].split(",")}
    halves, groups, labels, rows = load(sys.argv[3:], decision, scales)
    train = halves == "A"
    size = 10.0 ** rows[:, 3]
    weight = size if WEIGHTED else np.ones(len(size))
    bias, weights = fit(rows[train], labels[train], weight[train])
    print("rows: %d in half A, %d in half B; same side %.3f" %
          (train.sum(), (~train).sum(), labels.mean()))
    print("bias %.6g" % bias)
    for name, w in zip(FEATURES, weights):
        print("  %-18s %.6g" % (name, w))
    print("{%.6g, {%s}}" % (bias, ", ".join("%.6g" % w for w in weights)))
    for half in ("A", "B"):
        m = halves == half
        p = probability(bias, weights, rows[m])
        print("half %s: rows right %.4f (all same side: %.4f)" %
              (half, ((p > 0.5) == (labels[m] > 0.5)).mean(), labels[m].mean()))
        if decision == 1:
            model, modelW, count = chosen_same_side(groups[m], labels[m], p, size[m])
            ours, oursW, _ = chosen_same_side(groups[m], labels[m],
                                              -(rows[m][:, 0] + rows[m][:, 1]), size[m])
            print("  decisions %d: chosen neighbour on the same side, model %.4f, ours %.4f;"
                  " weighted by size %.4f, %.4f" % (count, model, ours, modelW, oursW))


if __name__ == "__main__":
    main()
