"""Writes a fitted scikit-learn binary classifier of boosted trees in the same-side model's text
form (segmentation/model/model_text.h), which the build compiles into the library.

    from export_model import export_text, write_model
    write_model(model, feature_names, "segmentation/model/same_side.model")

Takes sklearn.ensemble.GradientBoostingClassifier (log-loss, prior or zero start) and
HistGradientBoostingClassifier (numerical features only). The text gives the same log-odds as
the model's decision_function for every row of float32 features, with the trees' values added in
the same order; the probability is the logistic of it. The output depends on the fitted model
alone: the same model gives the same bytes.
"""

import math

import numpy as np

FORMAT_MAGIC = "vistrel-same-side-model"
FORMAT_VERSION = 1


class UnsupportedModel(ValueError):
    """The model cannot be written in the text form."""


def fnv1a64(data: bytes) -> int:
    """64-bit FNV-1a, the checksum of the text form's last line."""
    value = 0xCBF29CE484222325
    for byte in data:
        value ^= byte
        value = (value * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def _real(value) -> str:
    value = float(value)
    if not math.isfinite(value):
        raise UnsupportedModel(f"the model holds a number that is not finite ({value})")
    return format(value, ".17g")


def _preorder(root, children):
    """Node ids in the order root, left subtree, right subtree (children after their parents)."""
    order, stack = [], [root]
    while stack:
        node = stack.pop()
        order.append(node)
        left, right = children(node)
        if left is not None:
            stack.append(right)
            stack.append(left)
    return order


def _tree_lines(node_ids_root, is_leaf, feature, threshold, left, right, value):
    """The text lines of one tree given accessors by node id; nodes renumbered in preorder."""
    order = _preorder(node_ids_root, lambda n: (None, None) if is_leaf(n) else (left(n), right(n)))
    number = {node: i for i, node in enumerate(order)}
    lines = [f"tree {len(order)}"]
    for node in order:
        if is_leaf(node):
            lines.append(f"leaf {_real(value(node))}")
        else:
            lines.append(
                f"split {int(feature(node))} {_real(threshold(node))} "
                f"{number[left(node)]} {number[right(node)]}"
            )
    return lines


def _check_binary(model):
    classes = list(getattr(model, "classes_", []))
    if len(classes) != 2:
        raise UnsupportedModel(
            f"the model has {len(classes)} classes; only a binary classifier can be written"
        )
    try:
        zero_one = [float(c) for c in classes] == [0.0, 1.0]
    except (TypeError, ValueError):
        zero_one = False
    if not zero_one:
        raise UnsupportedModel(f"the classes are {classes}; they must be 0 and 1 (1: same side)")


def _gradient_boosting(model, feature_count):
    from sklearn.dummy import DummyClassifier

    loss = type(model._loss).__name__
    if loss != "BinomialDeviance":
        raise UnsupportedModel(f"loss {model.loss!r} ({loss}): only the log-loss can be written")
    if model.estimators_.shape[1] != 1:
        raise UnsupportedModel("the model has more than one tree a stage (multiclass)")
    init = model.init_
    if not (isinstance(init, str) and init == "zero") and not (
        isinstance(init, DummyClassifier) and init.strategy == "prior"
    ):
        raise UnsupportedModel(
            f"start estimator {init!r}: only the class prior or 'zero' can be written"
        )
    base = float(model._raw_predict_init(np.zeros((1, feature_count), dtype=np.float32))[0, 0])
    rate = float(model.learning_rate)
    trees = []
    for estimator in model.estimators_[:, 0]:
        tree = estimator.tree_
        children_left, children_right = tree.children_left, tree.children_right
        # sklearn adds learning_rate * value for every tree, as the leaf values here hold it
        trees.append(
            _tree_lines(
                0,
                lambda n: children_left[n] == -1,
                lambda n: tree.feature[n],
                lambda n: tree.threshold[n],
                lambda n: int(children_left[n]),
                lambda n: int(children_right[n]),
                lambda n: rate * float(tree.value[n, 0, 0]),
            )
        )
    return base, trees


def _hist_gradient_boosting(model):
    loss = type(model._loss).__name__
    if loss != "HalfBinomialLoss":
        raise UnsupportedModel(f"loss {model.loss!r} ({loss}): only the binary log-loss")
    if model.n_trees_per_iteration_ != 1:
        raise UnsupportedModel("the model has more than one tree an iteration (multiclass)")
    if model.is_categorical_ is not None and np.any(model.is_categorical_):
        raise UnsupportedModel("the model has categorical features; only numerical splits")
    baseline = np.asarray(model._baseline_prediction).ravel()
    if baseline.size != 1:
        raise UnsupportedModel("the model has more than one baseline value")
    trees = []
    for iteration in model._predictors:
        nodes = iteration[0].nodes
        for n in range(len(nodes)):
            if nodes["is_leaf"][n]:
                continue
            if nodes["is_categorical"][n]:
                raise UnsupportedModel("a split on a categorical feature")
            if not math.isfinite(float(nodes["num_threshold"][n])):
                # a split of missing values from all others: the text form has no missing values
                raise UnsupportedModel(
                    "a split that parts missing values (NaN) from the others; fit without NaN"
                )
        trees.append(
            _tree_lines(
                0,
                lambda n, nodes=nodes: bool(nodes["is_leaf"][n]),
                lambda n, nodes=nodes: nodes["feature_idx"][n],
                lambda n, nodes=nodes: nodes["num_threshold"][n],
                lambda n, nodes=nodes: int(nodes["left"][n]),
                lambda n, nodes=nodes: int(nodes["right"][n]),
                lambda n, nodes=nodes: nodes["value"][n],
            )
        )
    return float(baseline[0]), trees


def export_text(model, feature_names) -> str:
    """The model in the text form, with the features named feature_names (in column order)."""
    from sklearn.ensemble import GradientBoostingClassifier, HistGradientBoostingClassifier

    names = [str(name) for name in feature_names]
    for name in names:
        if not name or len(name) > 128 or not all(c.isascii() and (c.isalnum() or c == "_")
                                                  for c in name):
            raise UnsupportedModel(f"feature name {name!r}: letters, digits and '_' only")
    if len(set(names)) != len(names):
        raise UnsupportedModel("a feature name stands twice")
    if getattr(model, "n_features_in_", None) != len(names):
        raise UnsupportedModel(
            f"the model reads {getattr(model, 'n_features_in_', None)} features, "
            f"{len(names)} names given"
        )
    fitted_names = getattr(model, "feature_names_in_", None)
    if fitted_names is not None and list(fitted_names) != names:
        raise UnsupportedModel(f"the model was fitted on features {list(fitted_names)}")
    _check_binary(model)
    if isinstance(model, GradientBoostingClassifier):
        base, trees = _gradient_boosting(model, len(names))
    elif isinstance(model, HistGradientBoostingClassifier):
        base, trees = _hist_gradient_boosting(model)
    else:
        raise UnsupportedModel(f"{type(model).__name__}: only (Hist)GradientBoostingClassifier")
    if not trees:
        raise UnsupportedModel("the model has no trees")
    lines = [
        f"{FORMAT_MAGIC} {FORMAT_VERSION}",
        f"features {len(names)} " + " ".join(names),
        f"base {_real(base)}",
        f"trees {len(trees)}",
    ]
    for tree in trees:
        lines.extend(tree)
    body = "\n".join(lines) + "\n"
    return body + f"checksum {fnv1a64(body.encode('ascii')):016x}\n"


def write_model(model, feature_names, path) -> None:
    """Writes export_text(model, feature_names) to path."""
    text = export_text(model, feature_names)
    with open(path, "w", encoding="ascii", newline="\n") as file:
        file.write(text)
