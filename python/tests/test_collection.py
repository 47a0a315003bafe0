"""python3 -m vistrel run on this machine's worker processes, against the real program."""

import os
import pty
import select
import signal
import subprocess
import sys
import time

import cv2
import numpy as np
import psutil
import pytest

from vistrel import collection
from conftest import (MapWatch, folder_bytes, leftovers, object_photo, resized_samples,
                      run_command, run_package, sample, summary, wait_for, write_photo)

pytestmark = pytest.mark.timeout(300)


def _program_lines(output):
    """The program's messages, without its "(i/N) path" progress lines."""
    lines = output.splitlines()
    return [line for line in lines if not (line.startswith("(") and ") " in line)]


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    """A folder with what a collection holds: colour, grey and four-channel photos, a file that
    is no photo, a cut one, two photos whose maps share a name, a hidden file and a folder (both
    skipped)."""
    folder = tmp_path_factory.mktemp("collection")
    resized_samples(folder, 9, [(200, 150), (120, 160), (257, 193)])
    write_photo(folder / "grey.png", cv2.cvtColor(sample("butterfly"), cv2.COLOR_BGR2GRAY))
    write_photo(folder / "alpha.png", cv2.cvtColor(object_photo(90, 120, 2), cv2.COLOR_BGR2BGRA))
    write_photo(folder / "twin.jpg", object_photo(80, 100, 3))
    write_photo(folder / "twin.png", sample("HappyFish"))
    (folder / "broken.png").write_bytes(b"\x89PNG but nothing more")
    whole = cv2.imencode(".jpg", sample("orange"))[1].tobytes()
    (folder / "cut.jpg").write_bytes(whole[:len(whole) // 2])
    write_photo(folder / ".hidden.png", object_photo(40, 40, 4))
    (folder / "folder.png").mkdir()
    return folder


@pytest.fixture(scope="module")
def reference(photos, tmp_path_factory, program):
    """The program's run over the whole folder: (status, output, summary, maps)."""
    out = tmp_path_factory.mktemp("reference")
    status, output, errors = run_command([program, f"{photos}/*", f"{out}/"])
    return status, output, summary(errors), folder_bytes(out)


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_run_writes_the_programs_maps_names_and_messages(photos, reference, tmp_path, jobs):
    status, output, closing, maps = reference
    # broken.png cannot be read, twin.png would take twin.jpg's map name, cut.jpg is damaged
    assert status == 1 and len(maps) == 13
    assert closing == "Vistrel: 13 maps written (1 from a damaged file), 2 photos failed"
    out = tmp_path / "maps"
    out.mkdir()
    ours, stdout, stderr = run_package(["run", f"{photos}/*", f"{out}/", "--jobs", jobs])
    assert ours == status
    assert folder_bytes(out) == maps
    assert leftovers(out) == []
    assert sorted(stdout.splitlines()) == sorted(_program_lines(output))
    assert summary(stderr) == closing
    log = (out / "param.txt").read_text().split("\n")
    assert log[0].count(":") == 2 and log[1] == "" and \
        log[2] == f"{sys.executable} -m vistrel run {photos}/* {out}/ --jobs {jobs} "


def test_scale_words_and_param_file_as_the_program(photos, tmp_path, program):
    theirs, ours = tmp_path / "theirs", tmp_path / "ours"
    theirs.mkdir()
    ours.mkdir()
    pattern = f"{photos}/photo00?.png"
    assert run_command([program, pattern, f"{theirs}/", "9", "25"])[0] == 0
    status, stdout, _ = run_package(["run", pattern, f"{ours}/", "9", "25", "--jobs", "2"])
    assert status == 0 and stdout == "user selected scales (3,9,25)\n"
    assert folder_bytes(ours) == folder_bytes(theirs)


# Command lines that end a run early or make it fail, with the program's words for them.
FAULTS = {
    "no arguments": [],
    "no output folder": ["{photos}/*.png"],
    "nothing matches": ["{photos}/*.tiff", "{out}/"],
    "a bad scale": ["{photos}/photo000.png", "{out}/", "17", "0"],
    "a scale that is no number": ["{photos}/photo000.png", "{out}/", "17", "x3"],
    "an output folder that does not exist": ["{photos}/photo00?.png", "{out}/missing/"],
    "a photo that cannot be read": ["{photos}/broken.png", "{out}/"],
    "a photo above the pixel limit": ["--max-pixels", "30000", "{photos}/photo00?.png", "{out}/"],
    "a bad pixel limit": ["--max-pixels", "0", "{photos}/photo000.png", "{out}/"],
    "a cut photo": ["{photos}/cut.jpg", "{out}/"],
    "a zero working size": ["--work-size", "0", "{photos}/photo000.png", "{out}/"],
    "a working size with junk": ["--work-size=64x", "{photos}/photo000.png", "{out}/"],
}


@pytest.mark.parametrize("fault", FAULTS)
def test_faults_end_with_the_programs_status_and_messages(photos, tmp_path, program, fault):
    words = [word.format(photos=photos, out=tmp_path) for word in FAULTS[fault]]
    status, output, _ = run_command([program, *words], cwd=tmp_path)
    ours, stdout, stderr = run_package(["run", *words], cwd=tmp_path)
    assert ours == status, stdout + stderr
    if status == 2:
        assert "usage: python3 -m vistrel run PATTERN OUT_DIR" in stderr
    else:
        assert sorted(stdout.splitlines()) == sorted(_program_lines(output))


def _cut(data):
    return data[:len(data) // 2]


def _other_size(data):
    decoded = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
    return cv2.imencode(".png", decoded[:-1])[1].tobytes()


def _grey_copy(data):
    # a whole map of the right size that is not the photo's: what --skip-existing must keep
    decoded = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
    return cv2.imencode(".png", np.full_like(decoded, 77))[1].tobytes()


# Files found under a map's name, and whether --skip-existing keeps them, or why it does not.
EXISTING = {
    "a whole map": (_grey_copy, None),
    "a map cut in half": (_cut, "it ends inside a chunk"),
    "an empty file": (lambda data: b"", "it is empty"),
    "a file that is no PNG": (lambda data: b"left from before", "it is not a PNG file"),
    "a PNG without its end": (lambda data: data[:-12], "it ends before its end chunk"),
    "a map a row short": (_other_size, "is 200 x 149 pixels, the photo 200 x 150"),
    "a map with a broken checksum": (lambda data: data[:-5] + b"\0" + data[-4:],
                                     "checksum"),
}


def test_work_size_gives_the_programs_maps(photos, tmp_path, program):
    theirs, ours = tmp_path / "theirs", tmp_path / "ours"
    theirs.mkdir()
    ours.mkdir()
    pattern = f"{photos}/photo00?.png"
    assert run_command([program, "--work-size", "100", pattern, f"{theirs}/"])[0] == 0
    status, _, _ = run_package(["run", pattern, f"{ours}/", "--work-size", "100", "--jobs", "2"])
    assert status == 0
    assert folder_bytes(ours) == folder_bytes(theirs)
    assert "--work-size 100 " in (ours / "param.txt").read_text()


@pytest.mark.parametrize("existing", EXISTING)
def test_skip_existing_keeps_only_whole_maps_of_the_photos_size(photos, reference, tmp_path,
                                                                  existing):
    _, _, _, maps = reference
    make, reason = EXISTING[existing]
    out = tmp_path / "maps"
    out.mkdir()
    before = make(maps["photo000_res.png"])
    (out / "photo000_res.png").write_bytes(before)
    pattern = f"{photos}/photo00*.png"
    status, stdout, stderr = run_package(["run", pattern, f"{out}/", "--skip-existing"])
    assert status == 0, stdout + stderr
    if reason is None:
        assert stdout == "" and "vistrel: 1 photo skipped: its map exists already" in stderr
        assert summary(stderr) == "Vistrel: 8 maps written, 0 photos failed"
        assert (out / "photo000_res.png").read_bytes() == before
    else:
        assert stdout.startswith(f"The map '{out}/photo000_res.png' of "
                                 f'"{photos}/photo000.png" is not whole (')
        assert stdout.endswith("); it is made again.\n") and reason in stdout, stdout
        assert "skipped" not in stderr
        assert summary(stderr) == "Vistrel: 9 maps written, 0 photos failed"
        assert (out / "photo000_res.png").read_bytes() == maps["photo000_res.png"]
    assert leftovers(out) == []
    # without the option every map is made again
    assert run_package(["run", pattern, f"{out}/"])[0] == 0
    assert folder_bytes(out) == {name: data for name, data in maps.items()
                                 if name.startswith("photo00")}


@pytest.mark.parametrize("scales", [["9"], ["9", "25", "40"]], ids=["one", "three"])
def test_one_or_three_scale_words_are_refused(photos, tmp_path, scales):
    status, stdout, stderr = run_package(["run", f"{photos}/photo000.png", f"{tmp_path}/",
                                          *scales])
    count = len(scales)
    assert status == 2 and stdout == ""
    assert stderr == (f"vistrel: give both SCALE2 and SCALE3, or neither (got {count} scale "
                      f"word{'' if count == 1 else 's'}: {' '.join(scales)})\n")
    assert os.listdir(tmp_path) == []


def test_progress_bar_on_a_terminal_plain_lines_otherwise(photos, tmp_path):
    out = tmp_path / "maps"
    out.mkdir()
    words = [sys.executable, "-m", "vistrel", "run", f"{photos}/photo00*.png", f"{out}/"]
    primary, secondary = pty.openpty()
    process = subprocess.Popen(words, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=secondary)
    os.close(secondary)
    shown = b""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        ready, _, _ = select.select([primary], [], [], 1)
        if ready:
            try:
                chunk = os.read(primary, 4096)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            shown += chunk
    os.close(primary)
    assert process.wait(30) == 0
    assert b"photo/s" in shown and b"9/9" in shown, shown
    status, _, stderr = run_package(["run", f"{photos}/photo00*.png", f"{out}/"])
    assert status == 0 and "photo/s" not in stderr
    assert "vistrel: 9 of 9 photos" in stderr
    assert summary(stderr) == "Vistrel: 9 maps written, 0 photos failed"


def _mapping_workers(parent):
    return [child for child in parent.children()
            if any("spawn_main" in word for word in child.cmdline())]


def test_killed_worker_process_loses_no_photo_and_writes_none_twice(tmp_path, program):
    photos = tmp_path / "photos"
    photos.mkdir()
    # large enough that the run lasts well beyond the moment a worker is killed
    resized_samples(photos, 32, [(640, 480), (512, 512)])
    reference = tmp_path / "reference"
    reference.mkdir()
    assert run_command([program, f"{photos}/*", f"{reference}/"])[0] == 0
    out = tmp_path / "maps"
    out.mkdir()
    watch = MapWatch(out)
    process = subprocess.Popen(
        [sys.executable, "-m", "vistrel", "run", f"{photos}/*", f"{out}/", "--jobs", "3"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        parent = psutil.Process(process.pid)
        wait_for(lambda: any(name.endswith("_res.png") for name in os.listdir(out)), 120,
                 "a first map")
        workers = _mapping_workers(parent)
        assert workers, "no worker processes"
        written_before = len(folder_bytes(out))
        workers[0].send_signal(signal.SIGKILL)
        stdout, stderr = process.communicate(timeout=240)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    versions = watch.stop()
    assert written_before < 32, "the run ended before a worker could be killed"
    assert process.returncode == 0, stdout + stderr
    assert folder_bytes(out) == folder_bytes(reference)
    assert leftovers(out) == []
    assert {name: len(seen) for name, seen in versions.items()} == \
        {name: 1 for name in folder_bytes(reference)}
    assert summary(stderr) == "Vistrel: 32 maps written, 0 photos failed"


POISON_HOOK = '''
# Test hook, loaded at the start of every worker process: mapping a photo whose name holds
# "poison" kills the process, as a fault in native code would. Every photo mapped is noted in
# $VISTREL_TEST_ATTEMPTS when it is set.
import os, signal
try:
    import vistrel._vistrel as core
except ImportError:
    core = None
if core is not None:
    plain = core.map_photo_file
    def map_photo_file(path, **options):
        attempts = os.environ.get("VISTREL_TEST_ATTEMPTS")
        if attempts:
            with open(attempts, "a") as log:
                log.write(os.path.basename(path) + "\\n")
        if "poison" in os.path.basename(path):
            os.kill(os.getpid(), signal.SIGKILL)
        return plain(path, **options)
    core.map_photo_file = map_photo_file
'''


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_photo_that_kills_its_worker_is_reported_and_the_others_are_written(tmp_path, photos,
                                                                           reference, jobs):
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "sitecustomize.py").write_text(POISON_HOOK)
    folder = tmp_path / "photos"
    folder.mkdir()
    names = [f"photo{i:03d}" for i in range(6)]
    for name in names:
        os.symlink(photos / f"{name}.png", folder / f"{name}.png")
    os.symlink(photos / "photo000.png", folder / "poison.png")
    out = tmp_path / "maps"
    out.mkdir()
    attempts = tmp_path / "attempts"
    environment = dict(os.environ, PYTHONPATH=f"{hook}{os.pathsep}{os.environ['PYTHONPATH']}",
                       VISTREL_TEST_ATTEMPTS=str(attempts))
    status, stdout, stderr = run_package(["run", f"{folder}/*", f"{out}/", "--jobs", jobs],
                                         env=environment)
    assert status == 1
    assert stdout == (f'Failed on "{folder}/poison.png": the worker process mapping it ended '
                      "unexpectedly.\n")
    _, _, _, maps = reference
    assert folder_bytes(out) == {f"{name}_res.png": maps[f"{name}_res.png"] for name in names}
    assert leftovers(out) == []
    assert summary(stderr) == "Vistrel: 6 maps written, 1 photo failed"
    # tried three times, the last on its own; with one worker nothing else is lost with it, so
    # every other photo is mapped once
    tried = attempts.read_text().split()
    assert tried.count("poison.png") == 3
    if jobs == "1":
        assert sorted(tried) == sorted([f"{name}.png" for name in names] + ["poison.png"] * 3)


def _simulated_pool_round(poisons, rounds):
    """Stands in for collection._pool_round: the tasks run in order, as many at once as there
    are workers; a poisoned photo kills its worker, which breaks the pool: the tasks running
    beside it are lost after they started, the tasks after them before. Notes every round as
    (workers, tasks as lists of photos, photos started)."""

    def pool_round(tasks, workers, arguments, report, context):
        started = []
        rounds.append((workers, [[photo for _, photo in task] for task in tasks], started))
        for first in range(0, len(tasks), workers):
            running = tasks[first:first + workers]
            started += [photo for task in running for _, photo in task]
            if any(photo in poisons for task in running for _, photo in task):
                return [(task, True) for task in running] + \
                    [(task, False) for task in tasks[first + workers:]]
            for task in running:
                report([(photo, collection.WRITTEN, "") for _, photo in task])
        return []

    return pool_round


# (workers, poisoned photos) over eight photos p0 .. p7 in tasks of two
STRIKE_CASES = {
    "one worker": (1, {"p3"}),
    "two workers": (2, {"p3"}),
    "the first photo poisoned": (2, {"p0"}),
    "two poisoned photos in one task": (3, {"p2", "p3"}),
    "poisoned photos in two tasks": (2, {"p1", "p6"}),
    "as many workers as tasks": (4, {"p5"}),
}


@pytest.mark.parametrize("case", STRIKE_CASES)
def test_strikes_isolate_a_photo_that_kills_workers_and_spare_its_neighbours(monkeypatch, case):
    workers, poisons = STRIKE_CASES[case]
    photos = [f"p{i}" for i in range(8)]
    tasks = [[(f"{photo}_res.png", photo) for photo in photos[i:i + 2]] for i in range(0, 8, 2)]
    rounds = []
    monkeypatch.setattr(collection, "_pool_round", _simulated_pool_round(poisons, rounds))
    results = []

    def report(reported):
        results.extend(reported)

    report.stopping = False
    collection._run_locally(tasks, workers, (), report)
    outcomes = {}
    for photo, outcome, message in results:
        outcomes.setdefault(photo, []).append((outcome, message))
    lost = "the worker process mapping it ended unexpectedly"
    for photo in photos:
        if photo in poisons:
            assert len(outcomes[photo]) == 1 and outcomes[photo][0][0] == collection.FAILED \
                and lost in outcomes[photo][0][1], photo
        else:
            assert outcomes[photo] == [(collection.WRITTEN, "")], photo
    for poison in poisons:
        tries = [(workers, tasks) for workers, tasks, started in rounds if poison in started]
        # lost three times, the last time alone in a pool of its own
        assert len(tries) == 3 and tries[-1] == (1, [[poison]]), tries
