"""Maps a whole collection of photos, on the cores of this machine or on a Dask cluster.

A run is the program's run: the same run set-up (listing of the pattern, scales, pixel limit,
output folder, "param.txt"), the same "<out_dir><name>_res.png" names (the first photo listed
keeps a name its later namesakes would take), the same loading of each photo (refused above the
pixel limit before decoding, damaged files named and still mapped), the same messages and exit
status, and maps byte for byte the program's. The photos are shared out to many worker
processes, a few photos per task.

Faults:
- Every map is written to a temporary name beside its final name and renamed into place, so a
  map is complete or absent, whatever happens to the process writing it; temporaries of a
  killed process are removed at the end of the run.
- A task lost with its worker process runs again. Maps this run has already written (their
  modification time is not older than the run's start, both read on the output folder's own
  file system) are not written a second time.
- A photo that cannot be mapped is reported by name and the others go on. A photo whose worker
  process dies every time it is mapped is tried alone and then reported by name.

The workers of a cluster must import this package and see the photos and the output folder at
the same paths as the machine that starts the run.
"""

import concurrent.futures
import contextlib
import ctypes
import multiprocessing
import os
import shutil
import sys
import tempfile
import threading
import time
import uuid

from . import _vistrel

__all__ = ["run", "map_photos", "map_jobs", "PHOTOS_PER_TASK"]

#: Photos per task: few enough to share the work out evenly, enough to make the cost of a task
#: small against the time its photos take.
PHOTOS_PER_TASK = 4

# What became of a photo.
WRITTEN = "written"
DAMAGED = "written from a damaged file"
FAILED = "failed"
# the inference could not lay out its message buffer: the program ends with status -1 for it
NO_LAYOUT = "no layout"

# Times a job may be lost with its worker process before it is tried alone, and then reported.
_STRIKES_BEFORE_ALONE = 2
_STRIKES_BEFORE_FAILED = 3

_configured = False


def _configure_worker():
    # the parallelism is across photos; OpenCV's own threads would only compete with it
    global _configured
    if not _configured:
        _vistrel.set_opencv_threads(1)
        _configured = True


_keeping_memory = False


def _keep_freed_memory():
    """Dask's nanny starts its workers with MALLOC_TRIM_THRESHOLD_=65536, so that every buffer a
    photo frees goes back to the system and is faulted in again for the next photo: ten times the
    page faults and about a fifth more time per photo (measured on the dev photos). A worker that
    maps photos keeps up to 64 MiB of freed memory instead."""
    global _keeping_memory
    if _keeping_memory or "MALLOC_TRIM_THRESHOLD_" not in os.environ:
        return
    _keeping_memory = True
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # not the GNU C library
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    # fixing one threshold stops glibc from raising the other by itself: set both
    mallopt(m_mmap_threshold, 32 << 20)
    mallopt(m_trim_threshold, 64 << 20)


def _written_since(target, since_ns):
    try:
        return os.stat(target).st_mtime_ns >= since_ns
    except OSError:
        return False


def _write_atomically(target, data, tag):
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, f".{name}.{tag}-{os.getpid()}-{threading.get_ident()}.tmp")
    try:
        with open(temporary, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, target)
    except OSError:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        return False
    return True


def _one_line(text):
    return "".join(" " if c in "\r\n" else c for c in text).rstrip(" ")


def _map_photo(photo, target, scales, max_pixels, tag, work_size=0):
    """One photo, as the program's batch does it, in the program's words."""
    try:
        outcome, problems, png = _vistrel.map_photo_file(photo, scales=scales,
                                                         max_pixels=max_pixels,
                                                         work_size=work_size)
    except _vistrel.MessageLayoutError as error:
        return photo, NO_LAYOUT, f'Failed on "{photo}":\n{error}\n'
    except MemoryError:
        return photo, FAILED, f'Failed on "{photo}": not enough memory.\n'
    except Exception as error:  # a fault of the image library or of the pipeline
        return photo, FAILED, f'Failed on "{photo}": {_one_line(str(error))}\n'
    if png is None:
        return photo, FAILED, problems
    if not _write_atomically(target, png, tag):
        return photo, FAILED, problems + f"Can't write the saliency map '{target}'!\n"
    return photo, DAMAGED if outcome == "mapped from a damaged file" else WRITTEN, problems


def map_jobs(jobs, scales, max_pixels, tag, since_ns, work_size=0):
    """Map the photos of one task (this runs in the worker processes).

    jobs: sequence of (target, photo): the map's path and the photo's.
    scales: the second and third scales; max_pixels: the pixel limit. tag: the run's tag, part of
      temporary names. since_ns: the run's start on the output folder's clock; a target that is
      not older was written by this run already (by a worker that died afterwards).
    work_size: the program's --work-size (0: every photo at its own size).

    Returns a list of (photo, outcome, messages) in job order; the outcome is "written",
    "written from a damaged file", "failed" or "no layout" (the inference could not lay out its
    message buffer), the messages the program's lines about the photo ("" when none).
    """
    _configure_worker()
    results = []
    for target, photo in jobs:
        if _written_since(target, since_ns):
            results.append((photo, WRITTEN, ""))
        else:
            results.append(_map_photo(photo, target, scales, max_pixels, tag, work_size))
    return results


def _map_jobs_in_dask(jobs, *arguments):
    _keep_freed_memory()
    return map_jobs(jobs, *arguments)


def _task_failed(task, error):
    return [(photo, FAILED, f'Failed on "{photo}": {_one_line(repr(error))}\n')
            for _, photo in task]


def _lost_with_worker(job, plural):
    process = "processes" if plural else "process"
    return (job[1], FAILED, f'Failed on "{job[1]}": the worker {process} mapping it ended '
            "unexpectedly.\n")


# -- this machine: a pool of worker processes ---------------------------------------------------

_started_log = None


def _open_started_log(folder):
    # one file per worker process, appended without locks, so a killed worker spoils nothing
    global _started_log
    _started_log = open(os.path.join(folder, str(os.getpid())), "a", buffering=1)


def _map_numbered_task(number, jobs, *arguments):
    _started_log.write(f"{number}\n")
    return map_jobs(jobs, *arguments)


def _pool_round(tasks, workers, arguments, report, context):
    """Maps tasks (lists of jobs) in a new pool of worker processes. Returns the tasks lost to a
    worker process that died, as (task, started) pairs."""
    log_folder = tempfile.mkdtemp(prefix="vistrel_started_")
    lost = []
    try:
        with concurrent.futures.ProcessPoolExecutor(
                max_workers=min(workers, len(tasks)), mp_context=context,
                initializer=_open_started_log, initargs=(log_folder,)) as pool:
            # a few tasks per worker in flight, so a long collection does not sit in the queue
            waiting = iter(range(len(tasks)))
            pending = {}
            broken = False
            while True:
                while not broken and len(pending) < 4 * workers:
                    number = next(waiting, None)
                    if number is None:
                        break
                    try:
                        pending[pool.submit(_map_numbered_task, number, tasks[number],
                                            *arguments)] = number
                    except concurrent.futures.process.BrokenProcessPool:
                        lost.append(number)
                        broken = True
                if not pending:
                    break
                done, _ = concurrent.futures.wait(
                    pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    number = pending.pop(future)
                    try:
                        results = future.result()
                    except concurrent.futures.process.BrokenProcessPool:
                        lost.append(number)
                        broken = True
                        continue
                    except Exception as error:  # the task could not run at all
                        results = _task_failed(tasks[number], error)
                    report(results)
            lost.extend(waiting)
        started = set()
        for entry in os.listdir(log_folder):
            with open(os.path.join(log_folder, entry)) as log:
                started.update(int(line) for line in log if line.strip().isdigit())
    finally:
        shutil.rmtree(log_folder, ignore_errors=True)
    return [(tasks[number], number in started) for number in sorted(lost)]


def _run_locally(tasks, workers, arguments, report):
    context = multiprocessing.get_context("spawn")
    strikes = {}  # job -> times lost with a worker that had started it
    queue = list(tasks)
    while queue:
        alone = [task for task in queue if strikes.get(task[0], 0) >= _STRIKES_BEFORE_ALONE]
        shared = [task for task in queue if strikes.get(task[0], 0) < _STRIKES_BEFORE_ALONE]
        lost = _pool_round(shared, workers, arguments, report, context) if shared else []
        for task in alone:
            lost += _pool_round([task], 1, arguments, report, context)
        queue = []
        for task, started in lost:
            if not started:
                queue.append(task)
                continue
            # one of these jobs may be what kills the worker: go on with each on its own
            for job in task:
                strikes[job] = strikes.get(job, 0) + 1
                if strikes[job] >= _STRIKES_BEFORE_FAILED:
                    report([_lost_with_worker(job, plural=False)])
                else:
                    queue.append([job])


# -- a Dask cluster ------------------------------------------------------------------------------

def _run_on_cluster(tasks, address, arguments, report, progress):
    from distributed import Client, as_completed
    from distributed.scheduler import KilledWorker

    with Client(address, timeout="30s") as client:
        if not client.scheduler_info().get("workers"):
            progress.note(f"vistrel: the scheduler at {address} has no workers yet; waiting for them")
        tag = arguments[2]
        jobs_of = {}

        def submit(task, key):
            future = client.submit(_map_jobs_in_dask, task, *arguments, key=key, pure=False,
                                   retries=0)
            jobs_of[future.key] = task
            return future

        # a few tasks per worker thread in flight, so a long collection does not flood the
        # scheduler
        threads = sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values())
        window = max(64, 4 * threads)
        waiting = iter(enumerate(tasks))
        futures = as_completed()

        def top_up():
            while futures.count() < window:
                item = next(waiting, None)
                if item is None:
                    return
                futures.add(submit(item[1], f"vistrel-{tag}-{item[0]}"))

        top_up()
        try:
            for future in futures:
                task = jobs_of.pop(future.key)
                try:
                    report(future.result())
                except KilledWorker:
                    # workers died mapping this task: go on with each job on its own, and give
                    # up on a job that kills its workers alone. The scheduler also blames a task
                    # that only waited on a worker another task killed, so a job on its own is
                    # tried once more under a new key before it is reported lost.
                    if len(task) > 1:
                        for n, job in enumerate(task):
                            futures.add(submit([job], f"{future.key}-{n}"))
                    elif not future.key.endswith("-again"):
                        futures.add(submit(task, f"{future.key}-again"))
                    else:
                        report([_lost_with_worker(task[0], plural=True)])
                except Exception as error:  # the task could not run at all (e.g. an import)
                    report(_task_failed(task, error))
                future.release()
                top_up()
        except BaseException:
            client.cancel(list(futures.futures))
            raise


# -- the run ---------------------------------------------------------------------------------------

class _Progress:
    """A bar with photos per second and time left on a terminal, plain lines otherwise."""

    def __init__(self, stream):
        self.total, self.done, self._stream = 0, 0, stream
        self._start = self._last = time.monotonic()
        self._bar = None

    def start(self, total):
        self.total = total
        self._start = self._last = time.monotonic()
        if self._stream.isatty():
            from tqdm import tqdm
            self._bar = tqdm(total=total, unit="photo", file=self._stream, dynamic_ncols=True)

    def advance(self, count):
        self.done += count
        if self._bar is not None:
            self._bar.update(count)
            return
        now = time.monotonic()
        if now - self._last >= 5 or self.done == self.total:
            self._last = now
            rate = self.done / max(now - self._start, 1e-9)
            left = (self.total - self.done) / rate if rate > 0 else 0
            print(f"vistrel: {self.done} of {self.total} photos, {rate:.1f} photos/s, "
                  f"about {left:.0f} s left", file=self._stream, flush=True)

    def problem(self, text):
        """The program's lines about a photo: on standard output, where the program writes its
        messages, and on the progress stream as well when standard error is another file than
        standard output (as the program does), so that a run whose output is kept in a file
        still shows its problems."""
        lines = text.rstrip("\n")
        if self._bar is not None:
            self._bar.write(lines, file=sys.stdout)
        else:
            print(lines, flush=True)
        if _standard_error_is_separate():
            self.note(lines)

    def note(self, text):
        if self._bar is not None:
            self._bar.write(text, file=self._stream)
        else:
            print(text, file=self._stream, flush=True)

    def close(self):
        if self._bar is not None:
            self._bar.close()
            self._bar = None


def _standard_error_is_separate():
    try:
        out, err = os.fstat(1), os.fstat(2)
    except OSError:
        return True
    return (out.st_dev, out.st_ino) != (err.st_dev, err.st_ino)


def _folder_clock_ns(folder, tag):
    """Now, on the clock of the file system holding folder (the clock of map times)."""
    probe = os.path.join(folder, f".vistrel-{tag}.start")
    try:
        with open(probe, "wb") as file:
            stamp = os.fstat(file.fileno()).st_mtime_ns
        os.unlink(probe)
        return stamp
    except OSError:
        return time.time_ns()


def _remove_temporaries(folders, tag):
    for folder in folders:
        with contextlib.suppress(OSError), os.scandir(folder) as entries:
            for entry in entries:
                if entry.name.startswith(".") and f".{tag}-" in entry.name and \
                        entry.name.endswith(".tmp"):
                    with contextlib.suppress(OSError):
                        os.unlink(entry.path)


def default_jobs():
    """Worker processes by default: every core this process may run on."""
    return len(os.sched_getaffinity(0))


def run(pattern, out_dir, scale_words=(), *, jobs=None, scheduler=None, skip_existing=False,
        max_pixels=None, photos_per_task=PHOTOS_PER_TASK, program_words=None,
        progress_stream=None, work_size=None):
    """Map every photo that pattern matches into out_dir, as the Vistrel program does.

    pattern, out_dir, scale_words: the program's in_img, out_dir and optional scale2 scale3
      words, taken as the program takes them (out_dir is put unchanged in front of every output
      name, so end it with "/"); max_pixels: the program's --max-pixels (default its limit);
      work_size: the program's --work-size (default: every photo at its own size), checked as
      the program checks it.
    jobs: worker processes on this machine (default: every core). scheduler: the address of a
      Dask scheduler (tcp://HOST:PORT) whose workers map the photos instead.
    skip_existing: photos whose map exists already are left alone (finishes an interrupted run).
    program_words: the words standing for the program in "param.txt" (default: this command).
    progress_stream: where progress goes (default: standard error).

    Messages about photos go to standard output as the program's do (and to progress_stream as
    well when standard error is another file); progress and the program's closing summary to
    progress_stream. Returns the exit status: the program's, except that the photos after one
    whose message buffer cannot be laid out are still mapped (the status is then -1 all the
    same).
    """
    words = list(program_words or [f"{sys.executable} -m vistrel run"])
    if max_pixels is not None:
        words += ["--max-pixels", str(max_pixels)]
    if work_size is not None:
        words += ["--work-size", str(work_size)]
    if pattern.startswith("-"):
        words.append("--")
    sys.stdout.flush()
    status, photos, scales, limit, checked_work_size = _vistrel.prepare_run(
        words + [pattern, out_dir, *scale_words])
    if not photos:
        return status
    tally = map_photos(photos, scales, max_pixels=limit, jobs=jobs, scheduler=scheduler,
                       skip_existing=skip_existing, photos_per_task=photos_per_task,
                       progress_stream=progress_stream, work_size=checked_work_size)
    if tally[NO_LAYOUT]:
        return -1
    return 1 if tally[FAILED] or tally[DAMAGED] else 0


def map_photos(photos, scales, *, max_pixels, jobs=None, scheduler=None, skip_existing=False,
               photos_per_task=PHOTOS_PER_TASK, progress_stream=None, work_size=0):
    """The part of run() after the program's set-up.

    photos: (photo path, base name, map path) in the program's order, as the set-up lists them;
    scales: the second and third scales; max_pixels: the pixel limit; work_size: the working
    size (0: every photo at its own size). Prints the messages, the
    progress and the summary as run() does and returns the tally: a dict of photo counts under
    "written", "written from a damaged file", "failed", "no layout" and "skipped" (maps that
    existed), and "seconds".
    """
    started = time.monotonic()
    stream = progress_stream or sys.stderr
    progress = _Progress(stream)
    tally = {WRITTEN: 0, DAMAGED: 0, FAILED: 0, NO_LAYOUT: 0, "skipped": 0}
    # as in the program, the photo listed first keeps a map name; later ones are skipped
    owners = {}
    jobs_list = []
    for photo, base, target in photos:
        if base in owners:
            progress.problem(f'Skipped "{photo}": its map {base}_res.png would replace the map '
                             f'of "{owners[base]}".\n')
            tally[FAILED] += 1
            continue
        owners[base] = photo
        if skip_existing and os.path.exists(target):
            tally["skipped"] += 1
            continue
        jobs_list.append((target, photo))
    tasks = [jobs_list[i:i + photos_per_task] for i in range(0, len(jobs_list), photos_per_task)]
    folders = sorted({os.path.dirname(target) or "." for target, _ in jobs_list})

    tag = uuid.uuid4().hex[:12]
    since_ns = _folder_clock_ns(folders[0], tag) if folders else time.time_ns()
    arguments = (tuple(scales), max_pixels, tag, since_ns, work_size)
    progress.start(len(jobs_list))

    def report(results):
        for _, outcome, message in results:
            tally[outcome] += 1
            if message:
                progress.problem(message)
        progress.advance(len(results))

    try:
        if not tasks:
            pass
        elif scheduler:
            _run_on_cluster(tasks, scheduler, arguments, report, progress)
        else:
            _run_locally(tasks, jobs or default_jobs(), arguments, report)
    finally:
        progress.close()
        _remove_temporaries(folders, tag)
    tally["seconds"] = time.monotonic() - started
    if tally["skipped"]:
        skipped = tally["skipped"]
        progress.note(f"vistrel: {skipped} photo{'' if skipped == 1 else 's'} skipped: "
                      f"{'its map exists' if skipped == 1 else 'their maps exist'} already")
    progress.note(_vistrel.batch_summary(
        tally[WRITTEN] + tally[DAMAGED], tally[DAMAGED], tally[FAILED] + tally[NO_LAYOUT],
        tally["seconds"]).rstrip("\n"))
    return tally
