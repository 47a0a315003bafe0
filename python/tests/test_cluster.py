"""vistrel.collection.run on a Dask cluster of three worker processes on the loopback interface,
against the real program, with and without a worker killed during the run; and the runs that a
scheduler or its workers cannot serve."""

import contextlib
import io
import json
import logging
import os
import signal
import socket
import subprocess
import threading

import dask
import psutil
import pytest
from distributed import Client, LocalCluster

from conftest import (MapWatch, folder_bytes, leftovers, resized_samples, run_command,
                      run_package, summary, wait_for)
from test_collection import POISON_HOOK
from vistrel import collection

pytestmark = pytest.mark.timeout(300)

PHOTOS = 40


@contextlib.contextmanager
def running_cluster(**options):
    """A cluster on the loopback interface; on leaving, it is closed and every process it started
    has ended."""
    me = psutil.Process()

    def started():
        # multiprocessing's resource tracker serves this interpreter until it exits
        return {child for child in me.children(recursive=True)
                if not any("resource_tracker" in word for word in child.cmdline())}

    before = started()
    cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL, **options)
    try:
        yield cluster
    finally:
        cluster.close(timeout=60)
        wait_for(lambda: not started() - before, 60,
                 "the cluster's processes to end")


@pytest.fixture(scope="module")
def cluster():
    with running_cluster() as started:
        yield started


@pytest.fixture(scope="module")
def photos(tmp_path_factory, program):
    """PHOTOS photos and a file that is none, and the program's maps of them."""
    folder = tmp_path_factory.mktemp("photos")
    # large enough that the run lasts well beyond the moment a worker is killed
    resized_samples(folder, PHOTOS, [(640, 480), (480, 640), (600, 450), (512, 512)])
    (folder / "broken.png").write_bytes(b"")
    out = tmp_path_factory.mktemp("reference")
    status, output, _ = run_command([program, f"{folder}/*", f"{out}/"])
    assert status == 1, output
    return folder, output, folder_bytes(out)


def _broken_photo_lines(folder):
    """What the program prints about the empty photo of the set."""
    return (f'Cannot open file "{folder}/broken.png"\nExiting...\n'
            f'"{folder}/broken.png" is empty; only this file is skipped, the run goes on.\n')


def _run(folder, out, scheduler):
    """The run, with its standard output captured: (status, output, progress)."""
    progress = io.StringIO()
    with pytest.MonkeyPatch.context() as patch:
        printed = io.StringIO()
        patch.setattr("sys.stdout", printed)
        status = collection.run(f"{folder}/*", f"{out}/", scheduler=scheduler,
                                progress_stream=progress)
    return status, printed.getvalue(), progress.getvalue()


def test_cluster_writes_the_programs_maps(cluster, photos, tmp_path):
    folder, _, maps = photos
    status, printed, progress = _run(folder, tmp_path, cluster.scheduler_address)
    assert status == 1
    assert printed == _broken_photo_lines(folder)
    assert folder_bytes(tmp_path) == maps and len(maps) == PHOTOS
    assert leftovers(tmp_path) == []
    assert summary(progress) == f"Vistrel: {PHOTOS} maps written, 1 photo failed"


def test_killed_worker_loses_no_photo_and_writes_none_twice(cluster, photos, tmp_path):
    folder, _, maps = photos
    watch = MapWatch(tmp_path)
    outcome = {}

    def run():
        outcome["result"] = _run(folder, tmp_path, cluster.scheduler_address)

    with Client(cluster.scheduler_address, timeout="30s") as client:
        pids = client.run(os.getpid)
        runner = threading.Thread(target=run, daemon=True)
        runner.start()
        wait_for(lambda: len(folder_bytes(tmp_path)) > 0, 120, "a first map")
        busy = []

        def some_worker_busy():
            busy[:] = [address for address, keys in client.processing().items() if keys]
            return busy

        wait_for(some_worker_busy, 30, "a worker with tasks")
        written_before = len(folder_bytes(tmp_path))
        os.kill(pids[busy[0]], signal.SIGKILL)
        runner.join(240)
        assert not runner.is_alive(), "the run did not end"
        client.wait_for_workers(3, timeout=60)  # the nanny starts a new worker
    versions = watch.stop()
    status, printed, progress = outcome["result"]
    assert written_before < PHOTOS, "the run ended before a worker could be killed"
    assert status == 1 and printed == _broken_photo_lines(folder)
    assert folder_bytes(tmp_path) == maps
    assert leftovers(tmp_path) == []
    assert {name: len(seen) for name, seen in versions.items()} == {name: 1 for name in maps}
    assert summary(progress) == f"Vistrel: {PHOTOS} maps written, 1 photo failed"


def test_photo_that_kills_its_workers_is_reported_and_the_others_are_written(
        photos, tmp_path, monkeypatch):
    folder, _, maps = photos
    hook = tmp_path / "hook"
    hook.mkdir()
    (hook / "sitecustomize.py").write_text(POISON_HOOK)
    monkeypatch.setenv("PYTHONPATH", f"{hook}{os.pathsep}{os.environ['PYTHONPATH']}")
    few = tmp_path / "photos"
    few.mkdir()
    names = [f"photo{i:03d}" for i in range(5)]
    for name in names + ["poison"]:
        os.symlink(folder / f"{names[0] if name == 'poison' else name}.png", few / f"{name}.png")
    out = tmp_path / "maps"
    out.mkdir()
    # a task is given up after its second worker dies, to keep the test short
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with running_cluster() as poisoned:
            status, printed, progress = _run(few, out, poisoned.scheduler_address)
    assert status == 1
    assert printed == (f'Failed on "{few}/poison.png": the worker processes mapping it ended '
                       "unexpectedly.\n")
    assert folder_bytes(out) == {f"{name}_res.png": maps[f"{name}_res.png"] for name in names}
    assert leftovers(out) == []
    assert summary(progress) == "Vistrel: 5 maps written, 1 photo failed"


def _closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


SCHEDULERS = {
    "no address": ("nonsense", "missing port number in address 'nonsense'"),
    "nobody listening": (f"tcp://127.0.0.1:{_closed_port()}", "after 8 s"),
}


@pytest.mark.parametrize("scheduler", SCHEDULERS)
def test_scheduler_that_cannot_be_used_ends_the_run_in_one_line(photos, tmp_path, scheduler):
    folder, _, _ = photos
    address, reason = SCHEDULERS[scheduler]
    status, stdout, stderr = run_package(["run", f"{folder}/*", f"{tmp_path}/", "--scheduler",
                                          address], timeout=60)
    assert status == 2 and stdout == ""
    lines = stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(
        f"vistrel: cannot reach the Dask scheduler at '{address}': ") and reason in lines[0]
    assert os.listdir(tmp_path) == []


@contextlib.contextmanager
def _cluster_without_the_package(folder):
    """A scheduler and a worker started without PYTHONPATH, so the worker lacks the package;
    yields the scheduler's address."""
    environment = {"PATH": os.environ["PATH"], "HOME": str(folder)}
    file = folder / "scheduler.json"
    processes = [subprocess.Popen(
        ["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
         "--scheduler-file", str(file)], env=environment, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)]
    try:
        wait_for(lambda: file.exists() and file.stat().st_size > 0, 60, "the scheduler")
        processes.append(subprocess.Popen(
            ["dask", "worker", "--scheduler-file", str(file), "--nthreads", "1",
             "--no-dashboard"], env=environment, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        address = json.loads(file.read_text())["address"]
        with Client(address, timeout="30s") as client:
            client.wait_for_workers(1, timeout=60)
        yield address
    finally:
        for process in reversed(processes):
            process.terminate()
            process.wait(60)


def test_workers_without_the_package_are_found_once_and_told_how_to_start(photos, tmp_path):
    folder, _, _ = photos
    out = tmp_path / "maps"
    out.mkdir()
    with _cluster_without_the_package(tmp_path) as address:
        status, stdout, stderr = run_package(["run", f"{folder}/*", f"{out}/", "--scheduler",
                                              address])
        package_folder = os.path.dirname(os.path.dirname(collection.__file__))
        line = (f"vistrel: a worker of {address} cannot import the vistrel package (No module "
                f"named 'vistrel'); start workers where it is importable, e.g. "
                f"PYTHONPATH={package_folder} dask worker {address}")
        assert status == 2 and stdout == "" and stderr == line + "\n"
        assert os.listdir(out) == []
        # a worker that lacks it and is met only by the tasks (it joined after the run began):
        # said once, however many tasks fail, and the run stops
        with Client(address, timeout="30s") as client:
            jobs = [(str(path), path.stem, f"{out}/{path.stem}_res.png")
                    for path in sorted(folder.glob("photo*.png"))]
            progress = io.StringIO()
            tally = collection.map_photos(jobs, (17, 33), max_pixels=10 ** 8, scheduler=client,
                                          progress_stream=progress)
    assert tally["setup"] == line and tally["not mapped"] == len(jobs)
    assert progress.getvalue().count("cannot import the vistrel package") == 1
    assert os.listdir(out) == []
