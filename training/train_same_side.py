#!/usr/bin/python3
"""Fits the same-side model on rows of labelled pair features and writes its text form.

    train_same_side.py ROWS.csv MODEL [--ignore photo,...] [--kind hist|gb] [--seed 0] ...

ROWS.csv: a header naming the columns, then one row a pair: 'label' (1 when both regions lie on
the same side of the outline, 0 when not), the features (float, finite; their names in the header
become the model's feature names, in column order) and any columns named by --ignore (such as the
photo's name), which are skipped. The fit is seeded and runs on a fixed number of threads, so the
same rows and settings give the same file.
"""

import argparse
import csv
import dataclasses
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_model import write_model  # noqa: E402


@dataclasses.dataclass
class Settings:
    """What the fit is given; kind 'hist' is HistGradientBoostingClassifier, 'gb'
    GradientBoostingClassifier. max_depth 0: no bound (hist) or 3 (gb); max_leaf_nodes 0: 31
    (hist) or no bound (gb)."""

    kind: str = "hist"
    seed: int = 0
    trees: int = 200
    learning_rate: float = 0.1
    max_depth: int = 0
    max_leaf_nodes: int = 0
    min_samples_leaf: int = 20
    l2_regularization: float = 0.0
    max_bins: int = 255
    subsample: float = 1.0
    threads: int = 4


def read_rows(path, ignore=()):
    """(feature names, features as float32 rows, labels as int) from a CSV of rows."""
    with open(path, newline="") as file:
        header = next(csv.reader(file))
    header = [name.strip() for name in header]
    unknown = [name for name in ignore if name not in header]
    if unknown:
        raise ValueError(f"{path}: no column named {', '.join(unknown)}")
    if "label" not in header:
        raise ValueError(f"{path}: no column named 'label'")
    feature_columns = [i for i, name in enumerate(header) if name != "label" and name not in ignore]
    if not feature_columns:
        raise ValueError(f"{path}: no feature columns")
    label_column = header.index("label")
    columns = [label_column] + feature_columns
    table = np.loadtxt(path, delimiter=",", skiprows=1, usecols=columns, dtype=np.float64, ndmin=2)
    if table.shape[0] == 0:
        raise ValueError(f"{path}: no rows")
    labels = table[:, 0]
    if not np.all((labels == 0) | (labels == 1)):
        raise ValueError(f"{path}: labels other than 0 and 1")
    features = table[:, 1:].astype(np.float32)
    bad = ~np.isfinite(features)
    if bad.any():
        row, column = np.argwhere(bad)[0]
        raise ValueError(
            f"{path}: row {row + 1}, {header[feature_columns[column]]}: not a finite float"
        )
    if np.unique(labels).size != 2:
        raise ValueError(f"{path}: every row has the same label")
    return [header[i] for i in feature_columns], features, labels.astype(np.int64)


def fit(features, labels, settings: Settings):
    """The fitted classifier, seeded, on settings.threads threads."""
    from sklearn.ensemble import GradientBoostingClassifier, HistGradientBoostingClassifier
    from threadpoolctl import threadpool_limits

    if settings.kind == "hist":
        model = HistGradientBoostingClassifier(
            learning_rate=settings.learning_rate,
            max_iter=settings.trees,
            max_leaf_nodes=settings.max_leaf_nodes or 31,
            max_depth=settings.max_depth or None,
            min_samples_leaf=settings.min_samples_leaf,
            l2_regularization=settings.l2_regularization,
            max_bins=settings.max_bins,
            early_stopping=False,
            random_state=settings.seed,
        )
    elif settings.kind == "gb":
        model = GradientBoostingClassifier(
            learning_rate=settings.learning_rate,
            n_estimators=settings.trees,
            max_depth=settings.max_depth or 3,
            max_leaf_nodes=settings.max_leaf_nodes or None,
            min_samples_leaf=settings.min_samples_leaf,
            subsample=settings.subsample,
            random_state=settings.seed,
        )
    else:
        raise ValueError(f"kind {settings.kind!r}: 'hist' or 'gb'")
    # the sums over rows are parted among threads: their number is fixed so that the file is too
    with threadpool_limits(limits=settings.threads):
        model.fit(features, labels)
    return model


def train(rows_path, model_path, settings: Settings, ignore=()):
    """Reads the rows, fits and writes the model's text form; returns the fitted classifier."""
    names, features, labels = read_rows(rows_path, ignore)
    model = fit(features, labels, settings)
    write_model(model, names, model_path)
    return model


def main(argv=None):
    defaults = Settings()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", help="CSV of labelled rows")
    parser.add_argument("model", help="where the model's text form goes")
    parser.add_argument("--ignore", default="", help="comma-separated columns to skip")
    parser.add_argument("--kind", choices=("hist", "gb"), default=defaults.kind)
    parser.add_argument("--seed", type=int, default=defaults.seed)
    parser.add_argument("--trees", type=int, default=defaults.trees)
    parser.add_argument("--learning-rate", type=float, default=defaults.learning_rate)
    parser.add_argument("--max-depth", type=int, default=defaults.max_depth,
                        help="0: no bound (hist) or 3 (gb)")
    parser.add_argument("--max-leaf-nodes", type=int, default=defaults.max_leaf_nodes,
                        help="0: 31 (hist) or no bound (gb)")
    parser.add_argument("--min-samples-leaf", type=int, default=defaults.min_samples_leaf)
    parser.add_argument("--l2-regularization", type=float, default=defaults.l2_regularization,
                        help="hist only")
    parser.add_argument("--max-bins", type=int, default=defaults.max_bins, help="hist only")
    parser.add_argument("--subsample", type=float, default=defaults.subsample, help="gb only")
    parser.add_argument("--threads", type=int, default=defaults.threads)
    args = parser.parse_args(argv)
    settings = Settings(
        kind=args.kind, seed=args.seed, trees=args.trees, learning_rate=args.learning_rate,
        max_depth=args.max_depth, max_leaf_nodes=args.max_leaf_nodes,
        min_samples_leaf=args.min_samples_leaf, l2_regularization=args.l2_regularization,
        max_bins=args.max_bins, subsample=args.subsample, threads=args.threads)
    ignore = [name for name in args.ignore.split(",") if name]
    try:
        train(args.rows, args.model, settings, ignore)
    except ValueError as error:
        print(f"train_same_side: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
