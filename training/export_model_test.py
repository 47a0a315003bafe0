"""The exporter against scikit-learn: the written model, evaluated by the C++ evaluator
(same_side_predict, named by $SAME_SIDE_PREDICT), gives the classifier's own log-odds and
probabilities; the same fit writes the same bytes; models the text form cannot hold are refused."""

import os
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("sklearn", reason="python3-sklearn is not installed")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_model import UnsupportedModel, export_text, fnv1a64  # noqa: E402
from train_same_side import Settings, fit, main, read_rows  # noqa: E402

NAMES = ["colour_difference", "border_gradient", "smaller_area", "larger_area"]


def synthetic_rows(seed, count=600):
    """Seeded rows whose label depends on the features, with values repeated so that rows land
    exactly on thresholds."""
    rng = np.random.default_rng(seed)
    colour = np.round(rng.uniform(0, 60, count), 1)
    gradient = rng.uniform(0, 40, count)
    smaller = rng.integers(1, 500, count).astype(float)
    larger = smaller + rng.integers(0, 5000, count)
    features = np.stack([colour, gradient, smaller, larger], axis=1).astype(np.float32)
    noise = rng.normal(0, 8, count)
    labels = ((colour + gradient + noise) < 45 + 0.002 * smaller).astype(np.int64)
    return features, labels


def predict(model_path, features):
    """(probabilities, log-odds) the C++ evaluator gives for the rows."""
    program = os.environ.get("SAME_SIDE_PREDICT")
    if not program:
        pytest.skip("SAME_SIDE_PREDICT (the same_side_predict program) is not set")
    rows = "".join(" ".join(format(float(v), ".9g") for v in row) + "\n" for row in features)
    result = subprocess.run(
        [program, str(model_path)], input=rows, capture_output=True, text=True, check=False
    )
    assert result.returncode == 0, result.stderr
    values = np.array([line.split() for line in result.stdout.splitlines()], dtype=np.float64)
    return values[:, 0], values[:, 1]


def rows_at_thresholds(text, base_rows):
    """Copies of base_rows with one feature set to the float nearest a split's threshold and to
    the floats either side of it, for every split of the model's text."""
    rows = []
    for line in text.splitlines():
        if not line.startswith("split "):
            continue
        _, feature, threshold = line.split()[:3]
        nearest = np.float32(float(threshold))
        for value in (np.nextafter(nearest, np.float32(-np.inf)), nearest,
                      np.nextafter(nearest, np.float32(np.inf))):
            copy = base_rows.copy()
            copy[:, int(feature)] = value
            rows.append(copy)
    return np.concatenate(rows).astype(np.float32)


KINDS = [
    Settings(kind="gb", trees=25, max_depth=3, learning_rate=0.3, subsample=0.8, seed=7),
    Settings(kind="gb", trees=10, max_leaf_nodes=6, learning_rate=0.5, seed=8),
    Settings(kind="hist", trees=25, max_leaf_nodes=8, learning_rate=0.3, seed=7),
    Settings(kind="hist", trees=10, max_depth=2, min_samples_leaf=5, max_bins=16, seed=8),
]


@pytest.mark.parametrize("settings", KINDS, ids=lambda s: f"{s.kind}-{s.seed}")
def test_cpp_evaluator_gives_the_classifiers_figures(settings, tmp_path):
    features, labels = synthetic_rows(settings.seed)
    model = fit(features, labels, settings)
    path = tmp_path / "model.txt"
    path.write_text(export_text(model, NAMES))
    probe, _ = synthetic_rows(settings.seed + 100, count=300)
    rows = np.concatenate([features, probe, rows_at_thresholds(path.read_text(), probe[:5])])
    probability, log_odds = predict(path, rows)
    np.testing.assert_allclose(log_odds, model.decision_function(rows), rtol=0, atol=1e-12)
    np.testing.assert_allclose(probability, model.predict_proba(rows)[:, 1], rtol=0, atol=1e-6)


@pytest.mark.parametrize("kind", ["gb", "hist"])
def test_same_fit_writes_the_same_bytes(kind, tmp_path):
    features, labels = synthetic_rows(3)
    settings = Settings(kind=kind, trees=8, max_depth=3, subsample=0.7 if kind == "gb" else 1.0)
    first = export_text(fit(features, labels, settings), NAMES)
    second = export_text(fit(features, labels, settings), NAMES)
    assert first == second
    # and the checksum line covers every byte before it
    body, checksum = first.rsplit("checksum ", 1)
    assert checksum == f"{fnv1a64(body.encode('ascii')):016x}\n"


def test_training_command_writes_the_model_from_csv(tmp_path):
    features, labels = synthetic_rows(5, count=300)
    rows = tmp_path / "rows.csv"
    with open(rows, "w") as file:
        file.write("photo,label," + ",".join(NAMES) + ",scale\n")
        for i, (row, label) in enumerate(zip(features, labels)):
            values = ",".join(format(float(v), ".9g") for v in row)
            file.write(f"p{i % 7}.jpg,{label},{values},{1 + i % 2}\n")
    names, read_features, read_labels = read_rows(rows, ignore=["photo", "scale"])
    assert names == NAMES
    np.testing.assert_array_equal(read_features, features)
    np.testing.assert_array_equal(read_labels, labels)
    outputs = []
    for attempt in range(2):
        path = tmp_path / f"model{attempt}.txt"
        assert main([str(rows), str(path), "--ignore", "photo,scale", "--trees", "6"]) == 0
        outputs.append(path.read_bytes())
    assert outputs[0] == outputs[1]
    assert outputs[0].decode().splitlines()[1] == "features 4 " + " ".join(NAMES)
    expected = fit(features, labels, Settings(trees=6))
    probability, _ = predict(tmp_path / "model0.txt", features)
    np.testing.assert_allclose(probability, expected.predict_proba(features)[:, 1], atol=1e-6)
    # photo names are no features; a column to skip must be there
    assert main([str(rows), str(tmp_path / "x.txt"), "--ignore", "scale"]) == 1
    assert main([str(rows), str(tmp_path / "x.txt"), "--ignore", "photo,scale,size"]) == 1


def test_refuses_what_the_text_form_cannot_hold():
    from sklearn.ensemble import (
        GradientBoostingClassifier,
        HistGradientBoostingClassifier,
        RandomForestClassifier,
    )

    features, labels = synthetic_rows(4, count=200)
    three_classes = labels + (features[:, 1] > 30)
    with_nan = features.astype(np.float64)
    with_nan[::3, 0] = np.nan
    refusals = [
        ("multiclass", GradientBoostingClassifier(n_estimators=3).fit(features, three_classes),
         NAMES, "classes"),
        ("multiclass hist", HistGradientBoostingClassifier(max_iter=3).fit(features, three_classes),
         NAMES, "classes"),
        ("exponential loss",
         GradientBoostingClassifier(n_estimators=3, loss="exponential").fit(features, labels),
         NAMES, "log-loss"),
        ("other start", GradientBoostingClassifier(
            n_estimators=3, init=RandomForestClassifier(n_estimators=2, random_state=0)
        ).fit(features, labels), NAMES, "start estimator"),
        ("categorical", HistGradientBoostingClassifier(
            max_iter=3, categorical_features=[2]
        ).fit(np.column_stack([features[:, :2], features[:, 2] % 5, features[:, 3]]), labels),
         NAMES, "categorical"),
        ("missing values split", HistGradientBoostingClassifier(max_iter=20, random_state=0).fit(
            with_nan, (np.isnan(with_nan[:, 0])).astype(int)), NAMES, "missing values"),
        ("labels not 0 and 1", GradientBoostingClassifier(n_estimators=3).fit(features, labels + 1),
         NAMES, "0 and 1"),
        ("names fewer than features",
         GradientBoostingClassifier(n_estimators=3).fit(features, labels), NAMES[:3], "names"),
        ("name with a space", GradientBoostingClassifier(n_estimators=3).fit(features, labels),
         NAMES[:3] + ["larger area"], "letters, digits"),
        ("random forest", RandomForestClassifier(n_estimators=2).fit(features, labels), NAMES,
         "GradientBoostingClassifier"),
    ]
    for name, model, names, message in refusals:
        with pytest.raises(UnsupportedModel, match=message):
            export_text(model, names)
        print("refused:", name)
