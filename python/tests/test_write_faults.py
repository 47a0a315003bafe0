"""python3 -m vistrel run when its files cannot be written, and when it is stopped by a signal:
no file under a final name is ever cut or empty, every failure is named with the system's
reason, and the exit status says what happened."""

import contextlib
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

import cv2
import psutil
import pytest

from conftest import (folder_bytes, leftovers, run_command, run_package, sample, summary,
                      wait_for, write_photo)

pytestmark = pytest.mark.timeout(300)

SMALL, BIG = (160, 120), (960, 720)
# photo names in the program's order: the big one's map does not fit under the file-size
# limit; it opens the second task of four photos, so the two after it show that the run stops
NAMES = [f"a{i:03d}" for i in range(7)]
BIG_NAME = "a004"


@pytest.fixture(scope="module")
def collection(program):
    """Photos in a folder anyone may read (a run may be made as another user) and the program's
    maps of them: (folder, {map name: bytes})."""
    root = tempfile.mkdtemp(prefix="vistrel_faults_")
    os.chmod(root, 0o755)
    photos = os.path.join(root, "photos")
    os.mkdir(photos)
    os.chmod(photos, 0o755)
    pictures = [sample(name) for name in ("butterfly", "apple", "orange", "HappyFish")]
    for i, name in enumerate(NAMES):
        size = BIG if name == BIG_NAME else SMALL
        write_photo(os.path.join(photos, name + ".png"),
                    cv2.resize(pictures[i % len(pictures)], size, interpolation=cv2.INTER_AREA))
    reference = os.path.join(root, "reference")
    os.mkdir(reference)
    status, output, _ = run_command([program, f"{photos}/*", f"{reference}/"])
    assert status == 0, output
    maps = folder_bytes(reference)
    try:
        yield photos, maps
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _map_name(name):
    return f"{name}_res.png"


def _assert_maps_whole(out, maps):
    """Every file under a map's name is the program's map, byte for byte; nothing else but the
    run log is left in the folder."""
    for name, data in folder_bytes(out).items():
        assert data == maps[name], f"{name} is not the whole map"
    assert leftovers(out) == []


def _written(text):
    return int(summary(text).split(" map")[0].split()[-1])


def _file_size_limit(maps):
    # above every small map and the run log, below the big map
    small = max(len(data) for name, data in maps.items() if name != _map_name(BIG_NAME))
    big = len(maps[_map_name(BIG_NAME)])
    assert big > 2 * small, "the big photo's map is too small to tell apart"
    return (small + big) // 2


def test_file_size_limit_stops_the_run_at_the_first_map_that_does_not_fit(collection, tmp_path):
    photos, maps = collection
    limit = _file_size_limit(maps)
    out = tmp_path / "maps"
    out.mkdir()

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    status, stdout, stderr = run_command(
        [sys.executable, "-m", "vistrel", "run", f"{photos}/*", f"{out}/", "--jobs", "1"],
        preexec_fn=limited)
    target = f"{out}/{_map_name(BIG_NAME)}"
    assert status == 1, stdout + stderr
    assert f"Can't write the saliency map '{target}': File too large.\n" in stdout
    stops = [line for line in stderr.splitlines() if "no room for more maps" in line]
    assert stops == [f"vistrel: no room for more maps ({target}: File too large); the run stops "
                     "with 2 photos not mapped."], stderr
    assert summary(stderr) == "Vistrel: 4 maps written, 1 photo failed"
    assert sorted(folder_bytes(out)) == [_map_name(name) for name in NAMES[:4]]
    _assert_maps_whole(out, maps)


@contextlib.contextmanager
def _small_tmpfs(path, size):
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"no tmpfs can be mounted here ({done.stderr.strip()})")
    try:
        yield
    finally:
        subprocess.run(["umount", str(path)], check=True)


def test_full_disk_stops_the_run_and_leaves_only_whole_maps(collection, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    photos, maps = collection
    out = tmp_path / "full"
    out.mkdir()
    # the run log and a few small maps fit, and then no more
    with _small_tmpfs(out, "48k"):
        status, stdout, stderr = run_package(["run", f"{photos}/*", f"{out}/", "--jobs", "1"])
        assert status == 1, stdout + stderr
        assert stdout.count(": No space left on device.\n") == 1, stdout
        stops = [line for line in stderr.splitlines() if "no room for more maps" in line]
        assert len(stops) == 1 and "No space left on device" in stops[0], stderr
        written = folder_bytes(out)
        assert 0 < len(written) < len(NAMES)
        assert _written(stderr) == len(written)
        _assert_maps_whole(out, maps)
        assert (out / "param.txt").read_text().endswith(f"{photos}/* {out}/ --jobs 1 ")


def _as_another_user():
    # root may write anywhere: the run is made as nobody, who may not write into a root folder
    os.setgid(65534)
    os.setuid(65534)


def test_unwritable_output_folder_is_found_before_the_first_photo(collection, tmp_path):
    photos, _ = collection
    root = tempfile.mkdtemp(prefix="vistrel_locked_")
    try:
        os.chmod(root, 0o755)
        out = os.path.join(root, "maps")
        os.mkdir(out)
        if os.geteuid() == 0:
            options = {"preexec_fn": _as_another_user}
        else:
            os.chmod(out, 0o555)
            options = {}
        status, stdout, stderr = run_command(
            [sys.executable, "-m", "vistrel", "run", f"{photos}/*", f"{out}/"], cwd=root,
            env=dict(os.environ, HOME=root), **options)
        assert status == 1, stdout + stderr
        assert stdout == (f"The output folder '{out}/' cannot be written: Permission denied; "
                          "nothing was processed.\n")
        assert os.listdir(out) == []
    finally:
        os.chmod(root, 0o755)
        shutil.rmtree(root, ignore_errors=True)


def test_map_that_cannot_be_renamed_into_place_is_named_and_the_run_goes_on(collection,
                                                                           tmp_path):
    photos, maps = collection
    out = tmp_path / "maps"
    out.mkdir()
    # a folder under a map's name: writing goes well, the rename into place fails
    blocked = out / _map_name(NAMES[1])
    blocked.mkdir()
    status, stdout, stderr = run_package(["run", f"{photos}/*", f"{out}/", "--jobs", "2"])
    assert status == 1
    assert stdout == f"Can't write the saliency map '{blocked}': Is a directory.\n"
    assert summary(stderr) == f"Vistrel: {len(NAMES) - 1} maps written, 1 photo failed"
    assert "no room" not in stderr
    blocked.rmdir()
    assert sorted(folder_bytes(out)) == sorted(set(maps) - {blocked.name})
    _assert_maps_whole(out, maps)


def test_run_log_that_cannot_be_written_is_named_and_the_photos_are_still_mapped(collection,
                                                                                tmp_path):
    photos, maps = collection
    out = tmp_path / "maps"
    out.mkdir()
    log = out / "param.txt"
    log.mkdir()
    status, stdout, stderr = run_package(["run", f"{photos}/*", f"{out}/", "--jobs", "2"])
    assert status == 1
    assert stdout == (f"Can't open file '{log}' for writing!\n"
                      f"The run log '{log}' was not written: Is a directory; "
                      "the photos are still processed.\n")
    assert summary(stderr) == f"Vistrel: {len(NAMES)} maps written, 0 photos failed"
    assert folder_bytes(out) == maps
    log.rmdir()
    assert leftovers(out) == []


STALL_HOOK = '''
# Test hook, loaded at the start of every process: the flush of a map's temporary file to the
# disk waits, as on a slow disk, after noting the file in $VISTREL_TEST_STALLED.
import os, time
_note = os.environ.get("VISTREL_TEST_STALLED")
if _note:
    _fsync = os.fsync
    def fsync(descriptor):
        try:
            name = os.readlink(f"/proc/self/fd/{descriptor}")
        except OSError:
            name = ""
        if f"{os.environ['VISTREL_TEST_STALL']}_res.png." in name:
            with open(_note, "a") as note:
                note.write(f"{os.getpid()} {name}\\n")
            time.sleep(600)
        return _fsync(descriptor)
    os.fsync = fsync
'''

SIGNALS = {
    # a terminal's Ctrl-C reaches every process of the group, the workers as well
    "SIGINT to the process group": (signal.SIGINT, True, 130),
    "SIGTERM to the run's process": (signal.SIGTERM, False, 143),
}


@pytest.mark.parametrize("stop", SIGNALS)
def test_signal_during_a_write_abandons_it_and_ends_with_the_summary(collection, tmp_path, stop):
    signum, whole_group, expected = SIGNALS[stop]
    photos, maps = collection
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "sitecustomize.py").write_text(STALL_HOOK)
    note = tmp_path / "stalled"
    out = tmp_path / "maps"
    out.mkdir()
    environment = dict(os.environ, VISTREL_TEST_STALLED=str(note), VISTREL_TEST_STALL=NAMES[2],
                       PYTHONPATH=f"{hook}{os.pathsep}{os.environ['PYTHONPATH']}")
    process = subprocess.Popen(
        [sys.executable, "-m", "vistrel", "run", f"{photos}/*", f"{out}/", "--jobs", "2"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
        start_new_session=True)
    try:
        wait_for(lambda: note.exists() and note.read_text().endswith("\n"), 120,
                 "a write to stall")
        worker, temporary = note.read_text().split()
        assert os.path.getsize(temporary) > 0
        if whole_group:
            os.killpg(process.pid, signum)
        else:
            process.send_signal(signum)
        stdout, stderr = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    assert process.returncode == expected, stdout + stderr
    assert "Traceback" not in stderr
    assert not os.path.exists(temporary)
    wait_for(lambda: not psutil.pid_exists(int(worker)), 30, "the stalled worker to end")
    assert _map_name(NAMES[2]) not in folder_bytes(out)
    _assert_maps_whole(out, maps)
    name = signal.Signals(signum).name
    assert f"vistrel: interrupted by {name}; " in stderr
    assert summary(stderr).endswith(", interrupted")
    assert _written(stderr) == len(folder_bytes(out))
    # the run finishes where it stopped
    status, _, stderr = run_package(["run", f"{photos}/*", f"{out}/", "--skip-existing"])
    assert status == 0, stderr
    assert folder_bytes(out) == maps
