"""What the Python tests share: the real programs, photo folders made up for a test, and a watch
on the maps written into a folder."""

import os
import subprocess
import sys
import threading
import time

import cv2
import numpy as np
import pytest

REPOSITORY = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLES_DIR = os.environ.get("VISTREL_SAMPLES_DIR", os.path.join(REPOSITORY, "samples"))
SAMPLES = ["HappyFish", "apple", "butterfly", "orange"]


def _program(variable, relative):
    path = os.path.abspath(os.environ.get(variable, os.path.join(REPOSITORY, "build", relative)))
    if not os.access(path, os.X_OK):
        pytest.exit(f"{path} is not built (set {variable})", returncode=1)
    return path


@pytest.fixture(scope="session")
def program():
    """The Vistrel program the maps are compared with."""
    return _program("VISTREL_PROGRAM", os.path.join("app", "Vistrel"))


@pytest.fixture(scope="session")
def eval_program():
    return _program("VISTREL_EVAL_PROGRAM", os.path.join("eval", "vistrel-eval"))


def run_command(words, cwd=None, timeout=300, **options):
    """Runs words; returns (status, standard output, standard error)."""
    done = subprocess.run(words, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          **options)
    return done.returncode, done.stdout, done.stderr


def run_package(words, cwd=None, env=None, timeout=300):
    """python3 -m vistrel <words>, on this interpreter and this build of the package."""
    return run_command([sys.executable, "-m", "vistrel", *words], cwd=cwd, env=env,
                       timeout=timeout)


def sample(name):
    photo = cv2.imread(os.path.join(SAMPLES_DIR, name + ".jpg"), cv2.IMREAD_COLOR)
    assert photo is not None, name
    return photo


def write_photo(path, image):
    assert cv2.imwrite(str(path), image), path


def resized_samples(folder, count, sizes, prefix="photo"):
    """count photos in folder: the samples in turn, resized to the given (width, height) sizes in
    turn, as PNG (lossless, so the program and the package read the same pixels). Returns the
    names without extension."""
    names = []
    photos = [sample(name) for name in SAMPLES]
    for i in range(count):
        size = sizes[i % len(sizes)]
        name = f"{prefix}{i:03d}"
        write_photo(os.path.join(folder, name + ".png"),
                    cv2.resize(photos[i % len(photos)], size, interpolation=cv2.INTER_AREA))
        names.append(name)
    return names


def folder_bytes(folder, suffix="_res.png"):
    """The maps of a folder: {name: bytes}."""
    return {entry: open(os.path.join(folder, entry), "rb").read()
            for entry in sorted(os.listdir(folder)) if entry.endswith(suffix)}


def summary(text):
    """The program's summary line in text ("Vistrel: 3 maps written, 1 photo failed"), without
    its seconds."""
    lines = [line for line in text.splitlines() if line.startswith("Vistrel: ")]
    assert len(lines) == 1, text
    return lines[0].rsplit(", ", 1)[0]


def leftovers(folder):
    """Names in folder that are neither maps nor the run log."""
    return sorted(entry for entry in os.listdir(folder)
                  if not entry.endswith("_res.png") and entry != "param.txt")


class MapWatch:
    """Watches a folder while a run writes into it and records every file version seen under each
    map name, as (inode, size). A map renamed into place twice shows two inodes; a map written
    in place shows a growing size. Seeing one version does not prove one write, but every fault
    this catches is real."""

    def __init__(self, folder):
        self.folder = folder
        self.versions = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _look(self):
        try:
            entries = list(os.scandir(self.folder))
        except OSError:
            return
        for entry in entries:
            if entry.name.endswith("_res.png"):
                try:
                    info = entry.stat()
                except OSError:
                    continue
                self.versions.setdefault(entry.name, set()).add((info.st_ino, info.st_size))

    def _watch(self):
        while not self._stop.is_set():
            self._look()
            time.sleep(0.002)

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        self._look()
        return self.versions


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.005)


def object_photo(rows, cols, seed):
    """A noisy background with a bright rectangle: a photo with one clear object."""
    rng = np.random.default_rng(seed)
    image = np.full((rows, cols, 3), (120, 150, 90), np.uint8)
    image += rng.integers(0, 10, image.shape, dtype=np.uint8)
    image[rows // 3:2 * rows // 3, cols // 3:2 * cols // 3] = (20, 20, 230)
    return image
