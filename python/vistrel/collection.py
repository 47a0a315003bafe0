"""Maps a whole collection of photos, on the cores of this machine or on a Dask cluster.

A run is the program's run: the same listing of the pattern, the same "<out_dir><name>_res.png"
names and "param.txt", the same messages for photos that cannot be read or maps that cannot be
written, the same exit status (0 every photo mapped, 1 some could not be, or nothing matched, or
a scale was bad), and maps byte for byte the program's. The photos are shared out to many
worker processes, a few photos per task.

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
import multiprocessing
import os
import shutil
import sys
import tempfile
import threading
import time
import uuid

from . import _vistrel

__all__ = ["run", "map_pairs", "map_jobs", "PHOTOS_PER_TASK"]

#: Photos per task: few enough to share the work out evenly, enough to make the cost of a task
#: small against the time its photos take.
PHOTOS_PER_TASK = 4

WRITTEN = "written"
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


def _map_photo(photo, target, scales, tag):
    try:
        png = _vistrel.encoded_map_of_file(photo, scales=scales)
    except _vistrel.MessageLayoutError as error:
        return photo, NO_LAYOUT, f"{photo}\n{error}"
    except Exception as error:  # too large, out of memory, a fault of the image library ...
        return photo, FAILED, f'Cannot map "{photo}": {error}'
    if png is None:
        return photo, FAILED, f'Cannot open file "{photo}"\nExiting...'
    if not _write_atomically(target, png, tag):
        return photo, FAILED, f"Can't write the saliency map '{target}'!"
    return photo, WRITTEN, ""


def map_jobs(jobs, scales, tag, since_ns):
    """Map the photos of one task (this runs in the worker processes).

    jobs: sequence of (target, photos): the output path and the photos that map to it, in
      listing order (one photo each as run() builds them: of photos whose names collide, as
      "a.jpg" and "a.png" do, only the first is mapped; with several, each is written in turn).
    scales: the second and third scales. tag: the run's tag, part of temporary names.
    since_ns: the run's start on the output folder's clock; a job of one photo whose target is
      not older was written by this run already (by a worker that died afterwards).

    Returns a list of (photo, outcome, message) in job order; the outcome is "written", "failed"
    or "no layout" (the inference could not lay out its message buffer).
    """
    _configure_worker()
    results = []
    for target, photos in jobs:
        if len(photos) == 1 and _written_since(target, since_ns):
            results.append((photos[0], WRITTEN, ""))
            continue
        for photo in photos:
            results.append(_map_photo(photo, target, scales, tag))
    return results


def _task_failed(task, error):
    return [(photo, FAILED, f'Cannot map "{photo}": {error!r}')
            for _, photos in task for photo in photos]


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
                    report([(photo, FAILED,
                             f'Cannot map "{photo}": the worker process mapping it ended '
                             "unexpectedly") for photo in job[1]])
                else:
                    queue.append([job])


# -- a Dask cluster ------------------------------------------------------------------------------

def _run_on_cluster(tasks, address, arguments, report, progress):
    from distributed import Client, as_completed
    from distributed.scheduler import KilledWorker

    with Client(address, timeout="30s") as client:
        if not client.scheduler_info().get("workers"):
            progress.note(f"vistrel: the scheduler at {address} has no workers yet; waiting for them")
        tag = arguments[1]
        jobs_of = {}

        def submit(task, key):
            future = client.submit(map_jobs, task, *arguments, key=key, pure=False, retries=0)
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
                    # up on a job that kills its workers alone
                    if len(task) > 1:
                        for n, job in enumerate(task):
                            futures.add(submit([job], f"{future.key}-{n}"))
                    else:
                        report([(photo, FAILED,
                                 f'Cannot map "{photo}": the worker processes mapping it ended '
                                 "unexpectedly") for photo in task[0][1]])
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

    def __init__(self, total, stream):
        self.total, self.done, self._stream = total, 0, stream
        self._start = self._last = time.monotonic()
        self._bar = None
        if stream.isatty():
            from tqdm import tqdm
            self._bar = tqdm(total=total, unit="photo", file=stream, dynamic_ncols=True)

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

    def say(self, text):
        """A message on standard output, where the program writes its messages."""
        if self._bar is not None:
            self._bar.write(text, file=sys.stdout)
        else:
            print(text, flush=True)

    def note(self, text):
        if self._bar is not None:
            self._bar.write(text, file=self._stream)
        else:
            print(text, file=self._stream, flush=True)

    def close(self):
        if self._bar is not None:
            self._bar.close()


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
        photos_per_task=PHOTOS_PER_TASK, program_words=None, progress_stream=None):
    """Map every photo that pattern matches into out_dir, as the Vistrel program does.

    pattern, out_dir, scale_words: the program's in_img, out_dir and optional scale2 scale3
      words, taken as the program takes them (out_dir is put unchanged in front of every output
      name, so end it with "/").
    jobs: worker processes on this machine (default: every core). scheduler: the address of a
      Dask scheduler (tcp://HOST:PORT) whose workers map the photos instead.
    skip_existing: photos whose map exists already are left alone (finishes an interrupted run).
    program_words: the words standing for the program in "param.txt" (default: this command).
    progress_stream: where progress goes (default: standard error).

    Messages about photos go to standard output as the program's do; progress and the closing
    summary (written, skipped, failed, seconds) to progress_stream. Returns the exit status: the
    program's, except that the photos after one whose message buffer cannot be laid out are
    still mapped (the status is then -1 all the same).
    """
    words = list(program_words or [f"{sys.executable} -m vistrel run"])
    sys.stdout.flush()
    status, pairs, _, scales = _vistrel.prepare_run(words + [pattern, out_dir, *scale_words])
    if not pairs:
        return status
    tally = map_pairs(pairs, scales, jobs=jobs, scheduler=scheduler, skip_existing=skip_existing,
                      photos_per_task=photos_per_task, progress_stream=progress_stream)
    if tally[NO_LAYOUT]:
        return -1
    return 1 if tally[FAILED] else 0


def _map_file_name(photo):
    """The program's name of a photo's map: the name without directory and last extension."""
    name = photo.replace("\\", "/").rsplit("/", 1)[-1]
    return (name.rsplit(".", 1)[0] if "." in name else name) + "_res.png"


def map_pairs(pairs, scales, *, jobs=None, scheduler=None, skip_existing=False,
              photos_per_task=PHOTOS_PER_TASK, progress_stream=None):
    """Map the photos of pairs, a list of (photo path, map path) in the program's order, with the
    second and third scales scales; the part of run() after the program's set-up. Prints the
    messages, the progress and the summary as run() does and returns the tally: a dict of
    "written", "skipped", "failed", "no layout" (photo counts) and "seconds"."""
    started = time.monotonic()
    stream = progress_stream or sys.stderr
    groups = {}
    # as in the program, the photo listed first keeps a map name; later ones are skipped
    shared = []
    for photo, target in pairs:
        if target in groups:
            shared.append(f'Skipped "{photo}": its map {_map_file_name(photo)} would replace '
                          f'the map of "{groups[target][0]}".')
        else:
            groups[target] = [photo]
    tally = {WRITTEN: 0, "skipped": 0, FAILED: len(shared), NO_LAYOUT: 0}
    for message in shared:
        print(message, flush=True)
    if skip_existing:
        for target in [target for target in groups if os.path.exists(target)]:
            tally["skipped"] += len(groups.pop(target))
    jobs_list = [(target, tuple(photos)) for target, photos in groups.items()]
    tasks = [jobs_list[i:i + photos_per_task] for i in range(0, len(jobs_list), photos_per_task)]
    folders = sorted({os.path.dirname(target) or "." for target in groups})

    tag = uuid.uuid4().hex[:12]
    since_ns = _folder_clock_ns(folders[0], tag) if folders else time.time_ns()
    arguments = (tuple(scales), tag, since_ns)
    progress = _Progress(sum(len(photos) for _, photos in jobs_list), stream)

    def report(results):
        for _, outcome, message in results:
            tally[outcome] += 1
            if message:
                progress.say(message)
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
    print(f"vistrel: {tally[WRITTEN]} written, {tally['skipped']} skipped, "
          f"{tally[FAILED] + tally[NO_LAYOUT]} failed of {len(pairs)} photos in "
          f"{tally['seconds']:.1f} s", file=stream, flush=True)
    return tally
