"""Maps a whole collection of photos, on the cores of this machine or on a Dask cluster.

A run is the program's run: the same run set-up (listing of the pattern, scales, pixel limit,
output folder, "param.txt"), the same "<out_dir><name>_res.png" names (the first photo listed
keeps a name its later namesakes would take), the same loading of each photo (refused above the
pixel limit before decoding, damaged files named and still mapped), the same messages and exit
status, and maps byte for byte the program's. The photos are shared out to many worker
processes, a few photos per task.

Faults:
- Every file the run writes (the maps, "param.txt") is written to a temporary name beside its
  final name, flushed to the disk and renamed into place, so it is whole or absent, whatever
  happens to the process writing it; temporaries of a killed process are removed at the end of
  the run. A write that fails is named with the system's reason, and the photo counts as failed.
  A full disk stops the run at its first failure.
- SIGINT and SIGTERM stop the run: the photos in progress are abandoned, their temporaries
  removed, and the summary says "interrupted"; the status is 130 or 143.
- The output folder is checked to be writable before any photo, and a bad or unreachable
  scheduler, or cluster workers that cannot import this package, end the run before it starts.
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
import errno
import importlib.machinery
import importlib.util
import multiprocessing
import os
import shutil
import signal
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
# its map could not be written for want of room (a full disk): the run stops
NO_ROOM = "failed for want of room"
# its map was there already, whole (--skip-existing)
KEPT = "kept"
# not mapped: the task stopped before it, for want of room
NOT_MAPPED = "not mapped"

# The reasons of a write that mean there is no room for more maps.
_NO_ROOM_ERRORS = (errno.ENOSPC, errno.EDQUOT, errno.EFBIG)

# Exit statuses of a run stopped by a signal, as a shell reports them.
_SIGNAL_STATUS_BASE = 128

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
    """Writes data to target through a temporary file beside it, renamed into place once every
    byte is on the disk. Returns None, or the OSError that stopped it (the temporary is then
    removed and target left as it was)."""
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, f".{name}.{tag}-{os.getpid()}-{threading.get_ident()}.tmp")
    try:
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                             0o666)
    except OSError as error:
        return error
    try:
        # closed whatever happens: a close that fails may be the first word of a full disk
        with open(descriptor, "wb", buffering=0, closefd=True) as file:
            view = memoryview(data)
            while view:
                view = view[file.write(view):]
            os.fsync(descriptor)
        os.replace(temporary, target)
    except OSError as error:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        return error
    return None


def _reason(error):
    return error.strerror or str(error)


def _map_write_failure(target, error):
    """The program's line for a map it could not write, with the system's reason."""
    return f"Can't write the saliency map '{target}': {_reason(error)}.\n"


def _run_log_failure(log, error):
    """The program's lines for a run log it could not write, with the system's reason."""
    return (f"Can't open file '{log}' for writing!\n"
            f"The run log '{log}' was not written: {_reason(error)}; "
            "the photos are still processed.\n")


def _one_line(text):
    return "".join(" " if c in "\r\n" else c for c in text).rstrip(" ")


def _map_photo(photo, target, scales, max_pixels, tag, existing_map="", work_size=0):
    """One photo, as the program's batch does it, in the program's words."""
    try:
        outcome, problems, png = _vistrel.map_photo_file(photo, scales=scales,
                                                         max_pixels=max_pixels,
                                                         existing_map=existing_map,
                                                         work_size=work_size)
    except _vistrel.MessageLayoutError as error:
        return photo, NO_LAYOUT, f'Failed on "{photo}":\n{error}\n'
    except MemoryError:
        return photo, FAILED, f'Failed on "{photo}": not enough memory.\n'
    except Exception as error:  # a fault of the image library or of the pipeline
        return photo, FAILED, f'Failed on "{photo}": {_one_line(str(error))}\n'
    if outcome == KEPT:
        return photo, KEPT, problems
    if png is None:
        return photo, FAILED, problems
    error = _write_atomically(target, png, tag)
    if error is not None:
        failed = NO_ROOM if error.errno in _NO_ROOM_ERRORS else FAILED
        return photo, failed, problems + _map_write_failure(target, error)
    return photo, DAMAGED if outcome == "mapped from a damaged file" else WRITTEN, problems


def map_jobs(jobs, scales, max_pixels, tag, since_ns, skip_existing=False, work_size=0):
    """Map the photos of one task (this runs in the worker processes).

    jobs: sequence of (target, photo): the map's path and the photo's.
    scales: the second and third scales; max_pixels: the pixel limit. tag: the run's tag, part of
      temporary names. since_ns: the run's start on the output folder's clock; a target that is
      not older was written by this run already (by a worker that died afterwards).
    skip_existing: a target that exists is kept when it is a whole map of its photo (and made
      again, with a line saying why, when it is not).
    work_size: the program's --work-size (0: every photo at its own size).

    Returns a list of (photo, outcome, messages) in job order; the outcome is "written",
    "written from a damaged file", "failed", "no layout" (the inference could not lay out its
    message buffer), "failed for want of room" (a full disk: the photos after it in the task are
    "not mapped"), or "kept"; the messages are the program's lines about the photo ("" when
    none).
    """
    _configure_worker()
    results = []
    for target, photo in jobs:
        if results and results[-1][1] in (NO_ROOM, NOT_MAPPED):
            results.append((photo, NOT_MAPPED, ""))
        elif _written_since(target, since_ns):
            results.append((photo, WRITTEN, ""))
        else:
            existing = target if skip_existing and os.path.lexists(target) else ""
            results.append(_map_photo(photo, target, scales, max_pixels, tag, existing,
                                      work_size))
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


def _start_worker(folder):
    # the run's process answers for interrupts; a worker only ever ends by being stopped
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # one file per worker process, appended without locks, so a killed worker spoils nothing
    global _started_log
    _started_log = open(os.path.join(folder, str(os.getpid())), "a", buffering=1)


def _map_numbered_task(number, jobs, *arguments):
    _started_log.write(f"{number}\n")
    return map_jobs(jobs, *arguments)


@contextlib.contextmanager
def _children_ignore_interrupts():
    """While worker processes are started, SIGINT is ignored here, so that they start with it
    ignored: an interrupt typed on the terminal reaches the whole process group, and the run's
    process alone answers for it. (An interrupt in these few milliseconds is lost.)"""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, handler)


def _stop_workers(pool):
    """Kills the worker processes of pool: the photos they are mapping are abandoned (their
    temporaries are removed at the end of the run)."""
    for process in list(getattr(pool, "_processes", {}).values()):
        with contextlib.suppress(OSError, ValueError):
            process.kill()


def _pool_round(tasks, workers, arguments, report, context):
    """Maps tasks (lists of jobs) in a new pool of worker processes. Returns the tasks lost to a
    worker process that died, as (task, started) pairs. Stops early when report.stopping; an
    exception here (an interrupt) kills the workers before it goes on."""
    log_folder = tempfile.mkdtemp(prefix="vistrel_started_")
    lost = []
    try:
        with concurrent.futures.ProcessPoolExecutor(
                max_workers=min(workers, len(tasks)), mp_context=context,
                initializer=_start_worker, initargs=(log_folder,)) as pool:
            try:
                _run_pool(pool, tasks, workers, arguments, report, lost)
            except BaseException:
                _stop_workers(pool)
                raise
        started = set()
        for entry in os.listdir(log_folder):
            with open(os.path.join(log_folder, entry)) as log:
                started.update(int(line) for line in log if line.strip().isdigit())
    finally:
        shutil.rmtree(log_folder, ignore_errors=True)
    return [(tasks[number], number in started) for number in sorted(lost)]


def _run_pool(pool, tasks, workers, arguments, report, lost):
    # a few tasks per worker in flight, so a long collection does not sit in the queue
    waiting = iter(range(len(tasks)))
    pending = {}
    broken = False
    first = True
    while True:
        # the pool starts its processes as the first tasks come in
        with _children_ignore_interrupts() if first else contextlib.nullcontext():
            while not broken and not report.stopping and len(pending) < 4 * workers:
                number = next(waiting, None)
                if number is None:
                    break
                try:
                    pending[pool.submit(_map_numbered_task, number, tasks[number],
                                        *arguments)] = number
                except concurrent.futures.process.BrokenProcessPool:
                    lost.append(number)
                    broken = True
        first = False
        if not pending:
            break
        done, _ = concurrent.futures.wait(pending,
                                          return_when=concurrent.futures.FIRST_COMPLETED)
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
        if report.stopping:
            _stop_workers(pool)
            return
    lost.extend(waiting)


def _run_locally(tasks, workers, arguments, report):
    context = multiprocessing.get_context("spawn")
    strikes = {}  # job -> times lost with a worker that had started it
    queue = list(tasks)
    while queue and not report.stopping:
        alone = [task for task in queue if strikes.get(task[0], 0) >= _STRIKES_BEFORE_ALONE]
        shared = [task for task in queue if strikes.get(task[0], 0) < _STRIKES_BEFORE_ALONE]
        lost = _pool_round(shared, workers, arguments, report, context) if shared else []
        for task in alone:
            if report.stopping:
                break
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

# Seconds a scheduler has to answer before the run gives up on it.
_SCHEDULER_TIMEOUT_S = 8


class SetupError(Exception):
    """The run cannot start: its text is the one line that says why."""


def connect(address):
    """A client of the Dask scheduler at address, whose workers all import this package.

    Raises SetupError, within about 10 s, when the address is bad, the scheduler does not
    answer, or a worker cannot import the package (the line then says how to start workers)."""
    from distributed import Client

    try:
        client = Client(address, timeout=f"{_SCHEDULER_TIMEOUT_S}s")
    except Exception as error:  # a bad address (ValueError), no answer (OSError) ...
        raise SetupError(f"vistrel: cannot reach the Dask scheduler at '{address}': "
                         f"{_one_line(str(error)) or type(error).__name__}") from None
    try:
        _check_workers(client, address)
    except BaseException:
        client.close()
        raise
    return client


def _missing_package_line(address, count, total, error):
    folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    which = "a worker" if total == 1 else f"{count} of {total} workers"
    return (f"vistrel: {which} of {address} cannot import the vistrel package "
            f"({_one_line(str(error))}); start workers where it is importable, e.g. "
            f"PYTHONPATH={folder} dask worker {address}")


def _lacks_package(error):
    return isinstance(error, ImportError) and (error.name or "").split(".")[0] == "vistrel"


def _check_workers(client, address):
    # asked with a function of the standard library: one of this package would not reach a
    # worker that lacks it
    answers = client.run(importlib.util.find_spec, "vistrel._vistrel", on_error="return")
    lacking = [answer for answer in answers.values()
               if not isinstance(answer, importlib.machinery.ModuleSpec)]
    if lacking:
        error = lacking[0] if isinstance(lacking[0], BaseException) else \
            ModuleNotFoundError("No module named 'vistrel'")
        raise SetupError(_missing_package_line(address, len(lacking), len(answers), error))


def _run_on_cluster(tasks, scheduler, arguments, report, progress):
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    with contextlib.ExitStack() as stack:
        if isinstance(scheduler, str):
            client = stack.enter_context(connect(scheduler))
        else:
            client = scheduler
        address = client.scheduler.address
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
            while not report.stopping and futures.count() < window:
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
                    if _lacks_package(error):
                        # a worker that joined without the package: said once, and the run stops
                        raise SetupError(_missing_package_line(address, 1, 1, error)) from None
                    report(_task_failed(task, error))
                future.release()
                if report.stopping:
                    break
                top_up()
        finally:
            client.cancel(list(futures.futures))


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


class _Interrupted(BaseException):
    """SIGINT or SIGTERM arrived: the run stops."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _raise_interrupted(signum, frame):
    raise _Interrupted(signum)


@contextlib.contextmanager
def _interrupts_stop_the_run():
    """SIGINT and SIGTERM raise _Interrupted in the run's thread (when it is the main thread:
    only there can Python handle signals)."""
    with _stop_signals_handled_by(_raise_interrupted):
        yield


@contextlib.contextmanager
def _stop_signals_handled_by(handler):
    """SIGINT and SIGTERM go to handler meanwhile, when this is the main thread (only there can
    Python handle signals); the handlers before are put back afterwards."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {signum: signal.signal(signum, handler)
                for signum in (signal.SIGINT, signal.SIGTERM)}
    try:
        yield
    finally:
        for signum, before in previous.items():
            signal.signal(signum, before)


def _directory_part(out_dir):
    """The folder out_dir's maps go into, as the program takes it: up to its last separator."""
    cut = max(out_dir.rfind("/"), out_dir.rfind("\\"))
    if cut < 0:
        return "."
    return out_dir[:cut + 1].replace("\\", "/")


def _write_check(folder):
    """None when a file can be made in folder, else the OSError that says why not."""
    probe = os.path.join(folder, f".vistrel-{uuid.uuid4().hex[:12]}.probe")
    try:
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600))
        os.unlink(probe)
    except OSError as error:
        return error
    return None


def _command_line(pattern, out_dir, scale_words, jobs, scheduler, skip_existing, max_pixels,
                  work_size, program_words):
    words = list(program_words or [f"{sys.executable} -m vistrel run"])
    words += [pattern, out_dir, *scale_words]
    if jobs is not None:
        words += ["--jobs", str(jobs)]
    if scheduler is not None:
        words += ["--scheduler", str(scheduler)]
    if skip_existing:
        words.append("--skip-existing")
    if max_pixels is not None:
        words += ["--max-pixels", str(max_pixels)]
    if work_size is not None:
        words += ["--work-size", str(work_size)]
    return words


def _write_run_log(out_dir, command_line):
    """"<out_dir>param.txt" as the program writes it (the date, an empty line, every word
    followed by a blank), through a temporary file. Returns None or the OSError."""
    text = f"{time.asctime()}\n\n" + "".join(f"{word} " for word in command_line)
    return _write_atomically(out_dir + "param.txt", text.encode(), uuid.uuid4().hex[:12])


def run(pattern, out_dir, scale_words=(), *, jobs=None, scheduler=None, skip_existing=False,
        max_pixels=None, photos_per_task=PHOTOS_PER_TASK, program_words=None,
        command_line=None, progress_stream=None, work_size=None):
    """Map every photo that pattern matches into out_dir, as the Vistrel program does.

    pattern, out_dir, scale_words: the program's in_img, out_dir and optional scale2 scale3
      words, taken as the program takes them (out_dir is put unchanged in front of every output
      name, so end it with "/"), except that one or three scale words are refused;
      max_pixels: the program's --max-pixels (default its limit); work_size: the program's
      --work-size (default: every photo at its own size), checked as the program checks it.
    jobs: worker processes on this machine (default: every core). scheduler: the address of a
      Dask scheduler (tcp://HOST:PORT) whose workers map the photos instead, or a
      distributed.Client of one.
    skip_existing: photos whose map exists already, whole and of the photo's size, are left
      alone (finishes an interrupted run); a map that is not whole is made again and named.
    command_line: the words "param.txt" records (default: program_words, or this command, and
      the arguments and options of this call).
    progress_stream: where progress goes (default: standard error).

    Messages about photos go to standard output as the program's do (and to progress_stream as
    well when standard error is another file); progress, the lines about the whole run and the
    program's closing summary to progress_stream. Returns the exit status: the program's, except
    that the photos after one whose message buffer cannot be laid out are still mapped (the
    status is then -1 all the same); 2 as well for one or three scale words, or a scheduler that
    cannot be used; 1 as well when the output folder cannot be written or a map could not be;
    130 or 143 when SIGINT or SIGTERM stopped the run.
    """
    stream = progress_stream or sys.stderr
    if len(scale_words) not in (0, 2):
        count = len(scale_words)
        print(f"vistrel: give both SCALE2 and SCALE3, or neither (got {count} scale "
              f"word{'' if count == 1 else 's'}: {' '.join(scale_words)})", file=stream)
        return 2
    if command_line is None:
        command_line = _command_line(pattern, out_dir, scale_words, jobs, scheduler,
                                     skip_existing, max_pixels, work_size, program_words)
    with contextlib.ExitStack() as stack:
        if isinstance(scheduler, str):
            try:
                scheduler = stack.enter_context(connect(scheduler))
            except SetupError as error:
                print(error, file=stream)
                return 2
        folder = _directory_part(out_dir)
        if os.path.isdir(folder):
            error = _write_check(folder)
            if error is not None:
                sys.stdout.flush()
                print(f"The output folder '{folder}' cannot be written: {_reason(error)}; "
                      "nothing was processed.", flush=True)
                return 1
        words = list(program_words or [f"{sys.executable} -m vistrel run"])
        if max_pixels is not None:
            words += ["--max-pixels", str(max_pixels)]
        if work_size is not None:
            words += ["--work-size", str(work_size)]
        if pattern.startswith("-"):
            words.append("--")
        sys.stdout.flush()
        # the runner writes the run log itself, with its own options in the command line
        status, photos, scales, limit, checked_work_size = _vistrel.prepare_run(
            words + [pattern, out_dir, *scale_words], write_run_log=False)
        if not photos:
            return status
        log_error = _write_run_log(out_dir, command_line)
        if log_error is not None:
            print(_run_log_failure(out_dir + "param.txt", log_error), end="", flush=True)
            if log_error.errno in _NO_ROOM_ERRORS:
                print(f"vistrel: no room for the run's files in '{folder}' "
                      f"({_reason(log_error)}); nothing was processed.", file=stream)
                return 1
        tally = map_photos(photos, scales, max_pixels=limit, jobs=jobs, scheduler=scheduler,
                           skip_existing=skip_existing, photos_per_task=photos_per_task,
                           progress_stream=progress_stream, work_size=checked_work_size)
    if tally["interrupted"]:
        return _SIGNAL_STATUS_BASE + tally["interrupted"]
    if tally["setup"]:
        return 2
    if tally[NO_LAYOUT]:
        return -1
    return 1 if tally[FAILED] or tally[DAMAGED] or log_error is not None else 0


class _Reports:
    """Counts the results of tasks as they come in and prints their messages; stopping once a
    map could not be written for want of room."""

    def __init__(self, tally, progress):
        self.tally, self.progress = tally, progress
        self.reported = set()  # photos
        self.no_room = None  # the first message that said so

    @property
    def stopping(self):
        return self.no_room is not None

    def __call__(self, results):
        for photo, outcome, message in results:
            if outcome == NOT_MAPPED:
                continue
            self.reported.add(photo)
            if outcome == NO_ROOM:
                self.tally[FAILED] += 1
                self.no_room = self.no_room or message
            else:
                self.tally[outcome] += 1
            if message:
                self.progress.problem(message)
        self.progress.advance(sum(1 for result in results if result[1] != NOT_MAPPED))


def _plural(count, word):
    return f"{count} {word}{'' if count == 1 else 's'}"


def map_photos(photos, scales, *, max_pixels, jobs=None, scheduler=None, skip_existing=False,
               photos_per_task=PHOTOS_PER_TASK, progress_stream=None, work_size=0):
    """The part of run() after the program's set-up.

    photos: (photo path, base name, map path) in the program's order, as the set-up lists them;
    scales: the second and third scales; max_pixels: the pixel limit; scheduler: an address or a
    distributed.Client; work_size: the working size (0: every photo at its own size). Prints the
    messages, the progress and the summary as run() does and returns the tally: a dict of photo
    counts under "written", "written from a damaged file", "failed", "no layout", "skipped"
    (whole maps that existed) and "not mapped" (the run stopped before them), "seconds",
    "interrupted" (the signal that stopped the run, or 0) and "setup" (the line saying why the
    cluster could not go on, or "").
    """
    started = time.monotonic()
    stream = progress_stream or sys.stderr
    progress = _Progress(stream)
    tally = {WRITTEN: 0, DAMAGED: 0, FAILED: 0, NO_LAYOUT: 0, KEPT: 0, NOT_MAPPED: 0,
             "interrupted": 0, "setup": ""}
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
        jobs_list.append((target, photo))
    tasks = [jobs_list[i:i + photos_per_task] for i in range(0, len(jobs_list), photos_per_task)]
    folders = sorted({os.path.dirname(target) or "." for target, _ in jobs_list})

    tag = uuid.uuid4().hex[:12]
    since_ns = _folder_clock_ns(folders[0], tag) if folders else time.time_ns()
    arguments = (tuple(scales), max_pixels, tag, since_ns, skip_existing, work_size)
    progress.start(len(jobs_list))
    report = _Reports(tally, progress)

    with _interrupts_stop_the_run():
        try:
            if not tasks:
                pass
            elif scheduler is not None:
                _run_on_cluster(tasks, scheduler, arguments, report, progress)
            else:
                _run_locally(tasks, jobs or default_jobs(), arguments, report)
        except (_Interrupted, KeyboardInterrupt) as stop:
            tally["interrupted"] = getattr(stop, "signum", signal.SIGINT)
        except SetupError as error:
            tally["setup"] = str(error)
        finally:
            # a second interrupt must not cut the clean-up short
            with _interrupts_ignored():
                progress.close()
                _remove_temporaries(folders, tag)
    with _interrupts_ignored():
        # maps written by a task that was stopped before it reported
        unreported = [target for target, photo in jobs_list if photo not in report.reported]
        late = sum(1 for target in unreported if _written_since(target, since_ns))
        tally[WRITTEN] += late
        _summarize(tally, len(unreported) - late, report, progress, started)
    tally["skipped"] = tally.pop(KEPT)
    return tally


@contextlib.contextmanager
def _interrupts_ignored():
    with _stop_signals_handled_by(signal.SIG_IGN):
        yield


def _summarize(tally, left, report, progress, started):
    tally[NOT_MAPPED] = left
    tally["seconds"] = time.monotonic() - started
    if tally["setup"]:
        progress.note(tally["setup"])
    if report.no_room:
        # "Can't write the saliency map 'T': R." -> "T: R"
        failure = report.no_room.splitlines()[-1]
        head, quoted = "Can't write the saliency map '", "': "
        if failure.startswith(head) and quoted in failure:
            target, reason = failure[len(head):].rsplit(quoted, 1)
            failure = f"{target}: {reason.rstrip('.')}"
        progress.note(f"vistrel: no room for more maps ({failure}); "
                      f"the run stops with {_plural(left, 'photo')} not mapped.")
    if tally["interrupted"]:
        progress.note(f"vistrel: interrupted by {signal.Signals(tally['interrupted']).name}; "
                      f"{_plural(left, 'photo')} not mapped (--skip-existing finishes the run).")
    if tally[KEPT]:
        kept = tally[KEPT]
        progress.note(f"vistrel: {_plural(kept, 'photo')} skipped: "
                      f"{'its map exists' if kept == 1 else 'their maps exist'} already")
    text = _vistrel.batch_summary(
        tally[WRITTEN] + tally[DAMAGED], tally[DAMAGED], tally[FAILED] + tally[NO_LAYOUT],
        tally["seconds"]).rstrip("\n")
    if tally["interrupted"]:
        counts, seconds = text.rsplit(", ", 1)
        text = f"{counts}, interrupted, {seconds}"
    progress.note(text)
