"""Saliency maps of photos, from Python and numpy.

The same computation as the ``Vistrel`` program, bit for bit: a photo goes in as a numpy array
laid out as ``cv2.imread`` gives it (rows x columns x blue, green, red, uint8) and its saliency
map comes back as a rows x columns uint8 array, 255 on the most salient region and 0 on the
least.

    >>> import vistrel
    >>> photo = vistrel.load_photo("samples/butterfly.jpg")   # as cv2.imread(path) gives it
    >>> saliency = vistrel.saliency_map(photo)
    >>> saliency.shape, saliency.dtype
    ((356, 493), dtype('uint8'))

Functions:
    load_photo    a photo file as the program reads it (the array its map is computed from)
    saliency_map  the map of one photo
    segment       the three nested segmentations the map is computed from
    evaluate      the evaluation tool's figures for a folder of maps against masks

A whole folder or collection, on every core of this machine or on a Dask cluster:

    python3 -m vistrel run "photos/*.jpg" maps/ [--jobs N] [--scheduler tcp://HOST:PORT]

(see ``python3 -m vistrel run --help`` and :mod:`vistrel.collection`).

The functions accept numpy arrays only; anything else raises TypeError, a wrong shape, an empty
image or one of more than MAX_PIXELS pixels raises ValueError; the messages name the argument
and never hold the array. They release the GIL while they compute, so several Python threads
map photos at the same time.
"""

import csv
import numbers
import os
import tempfile
import warnings

from . import _vistrel

__all__ = ["load_photo", "saliency_map", "segment", "evaluate", "MAX_PIXELS", "DEFAULT_SCALES",
           "MAX_WORK_SIZE", "MessageLayoutError", "__version__"]

#: The version of Vistrel this package belongs to (the program's --version).
__version__ = _vistrel.VERSION

#: Largest image accepted, in pixels (rows x columns): 100 megapixels.
MAX_PIXELS = _vistrel.MAX_PIXELS

#: Largest working size saliency_map takes (the program's --work-size limit).
MAX_WORK_SIZE = _vistrel.MAX_WORK_SIZE

#: Raised (a RuntimeError) in the one case where the inference cannot lay out its message
#: buffer; its text is the program's two lines for it.
MessageLayoutError = _vistrel.MessageLayoutError

#: The second and third segmentation scales the program uses unless told otherwise; the first
#: scale is always 3.
DEFAULT_SCALES = (17, 33)


def load_photo(path, *, max_pixels=MAX_PIXELS):
    """Return a photo file as the Vistrel program reads it: the array its map is computed from.

    A rows x columns x 3 uint8 array, blue, green, red: turned as the file's EXIF orientation
    says, grey files in all three channels, 16-bit files reduced to 8 bits and a fourth channel
    dropped, all as the image library's cv2.imread(path, cv2.IMREAD_COLOR) does. So
    saliency_map(load_photo(path)) is byte for byte the map the program writes for the file.

    max_pixels: a file whose header declares more pixels is refused before it is decoded, as the
      program's --max-pixels (default: its limit, MAX_PIXELS).

    A damaged file that still decodes (cut short, a broken chunk) gives the part that could be
    read, as in the program, with a RuntimeWarning that says what is wrong. Raises OSError
    (FileNotFoundError, PermissionError, IsADirectoryError ...) when the file cannot be opened,
    and ValueError when it is refused or is no photo the image library reads.
    """
    path = os.fspath(path)
    outcome, problems, image = _vistrel.load_photo(path, max_pixels=max_pixels)
    # the program's lines, less what only a batch run means: "Exiting..." and the line that says
    # the run goes on, whose reason stands in place of the bare "Cannot open file" line
    lines = [line for line in problems.splitlines() if line and line != "Exiting..."]
    batch_tail = "; only this file is skipped, the run goes on."
    if any(line.endswith(batch_tail) for line in lines):
        lines = [line[: -len(batch_tail)] for line in lines if not line.startswith("Cannot open file")]
    if image is None:
        if outcome != "refused":
            with open(path, "rb"):  # the system's reason when there is one
                pass
        raise ValueError(" ".join(lines))
    for line in lines:
        warnings.warn(line, RuntimeWarning, stacklevel=2)
    return image


def _work_size(value):
    """The working size for the compiled core: 0 for None (the photo's own size)."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or not (
            1 <= value <= MAX_WORK_SIZE):
        shown = repr(value) if isinstance(value, (numbers.Number, str)) else type(value).__name__
        raise ValueError(f"work_size must be a whole number from 1 to {MAX_WORK_SIZE} or None "
                         f"(got {shown})")
    return int(value)


def saliency_map(image, *, scales=DEFAULT_SCALES, work_size=None):
    """Return the saliency map of one photo.

    image: numpy uint8 array, laid out as cv2.imread gives it:
        rows x columns x 3  blue, green, red;
        rows x columns (or x 1)  grey, taken as blue = green = red;
        rows x columns x 4  blue, green, red and a fourth channel that is ignored.
      This is how the program converts a grey or four-channel 8-bit file when it loads it.
      load_photo(path) gives exactly the array the program computes its map from (EXIF
      orientation, 16-bit files); cv2.imread(path, cv2.IMREAD_UNCHANGED) ignores the
      orientation. Arrays that are not C-contiguous (slices, flipped views, Fortran order) are
      copied first; the array is never modified. 16-bit arrays are refused: the image library
      reduces 16-bit files to 8 bits in more than one way (PNG keeps the high byte, colour TIFF
      rounds), and load_photo does it as the program does.
    scales: the second and third segmentation scales (the first is always 3), whole numbers
      from 1 to 46340, as the program's optional scale2 scale3 arguments.
    work_size: None (the default) analyses the photo at its own size; a whole number N analyses
      a photo whose longest side is above N pixels shrunk to N and brings its map back to the
      photo's size along the photo's edges, as the program's --work-size N (a photo no larger
      is analysed as it is). 480 suits camera photos.

    Returns a new rows x columns uint8 array: 255 on the most salient region, 0 on the least;
    all 0 when every region scores alike (a flat photo). Byte for byte the map the Vistrel
    program writes for the same photo and scales.

    Raises TypeError for something other than a numpy array, a dtype other than uint8 or scales
    that are not two integers, and ValueError for another shape, an empty image, more than
    MAX_PIXELS pixels, scales out of range or a bad work_size; MessageLayoutError when the
    inference cannot lay out its message buffer.
    """
    return _vistrel.saliency_map(image, scales=scales, work_size=_work_size(work_size))


def segment(image, *, scales=DEFAULT_SCALES, smooth=True):
    """Return the three nested segmentations of a photo: (label_maps, segment_images).

    image, scales: as for saliency_map.
    smooth: True (the default) segments the photo as the saliency map does, after its contrast
      stretch and edge-preserving smoothing, so label_maps[0] holds the regions the map is
      painted through; False segments the array as given.

    label_maps: tuple of three rows x columns int32 arrays, finest scale first. Scale s numbers
      its regions 0 .. n_s - 1 in raster order of their first pixels; every region is
      4-connected; regions that cannot hold a scale x scale square are merged into a
      neighbour; each region of a coarser scale is a union of regions of the finer one.
    segment_images: tuple of three rows x columns x 3 uint8 arrays (blue, green, red): every
      pixel painted with the rounded mean colour of its region.

    Raises as saliency_map does.
    """
    return _vistrel.segment(image, scales=scales, smooth=smooth)


def _number(text):
    """A CSV field as int, float, None (empty) or the text itself."""
    if text == "":
        return None
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def _read_csv(path):
    with open(path, newline="") as file:
        return [{key: _number(value) for key, value in row.items()} for row in csv.DictReader(file)]


def evaluate(maps_dir, masks_dir, *, images_dir=None, name=None):
    """Score a folder of saliency maps against ground-truth masks, as vistrel-eval does.

    maps_dir: the maps, x_res.png or else x.png for photo x.
    masks_dir: the masks x.png, x.bmp or x.jpg, object where above 128; they list the photos to score
      unless images_dir is given.
    images_dir: photos x.jpg, .jpeg, .png or .bmp to list the photos from instead, so that a
      photo without a mask is reported.
    name: the method's label (default: the maps folder's name).

    Returns a dict with every figure of the tool's summary under the column name of its summary
    CSV file (method, images, failed, resized, mae, s_measure, max_f_pr_avg, max_e, adaptive_f
    ... : whatever figures the tool reports), with the values as the tool writes them (six
    decimals); and
      "curve": dict of numpy arrays over the thresholds 0..255, the columns of the tool's curve
        CSV file (threshold, precision, recall, the F and E curves ...),
      "per_image": list of dicts, one per photo, the columns of its per-image CSV file,
      "notes": the tool's lines about photos not scored and maps resized or unpaired.
    Photos whose map or mask is missing or unreadable are left out of the figures, counted in
    "failed" and named in "per_image" and "notes".

    Raises NotADirectoryError when a folder does not exist, ValueError when there is nothing to
    score.
    """
    import numpy as np

    folders = [maps_dir, masks_dir] + ([images_dir] if images_dir else [])
    for folder in folders:
        if not os.path.isdir(folder):
            raise NotADirectoryError(f"{folder} is not a folder")
    if name is None:
        name = os.path.basename(os.path.normpath(maps_dir)) or maps_dir
    with tempfile.TemporaryDirectory(prefix="vistrel_eval_") as scratch:
        prefix = os.path.join(scratch, "eval")
        status, _, notes = _vistrel.run_evaluation(
            os.fspath(maps_dir), os.fspath(masks_dir), os.fspath(images_dir or ""), name, prefix)
        if status == 2:
            raise ValueError(notes.strip().replace("vistrel-eval: ", ""))
        tables = {}
        for entry in sorted(os.listdir(scratch)):
            if entry.startswith("eval_") and entry.endswith(".csv"):
                tables[entry[len("eval_"):-len(".csv")]] = _read_csv(os.path.join(scratch, entry))
    result = dict(tables.pop("summary")[0])
    curve = tables.pop("pr")
    result["curve"] = {
        column: np.array([row[column] for row in curve])
        for column in curve[0] if column != "method"}
    result["per_image"] = [
        {key: value for key, value in row.items() if key != "method"}
        for row in tables.pop("images")]
    result.update(tables)
    result["notes"] = [line for line in notes.splitlines() if not line.startswith("vistrel-eval:")]
    return result
