"""vistrel.saliency_map, vistrel.segment and vistrel.evaluate against the real programs."""

import concurrent.futures
import csv
import os
import struct
import threading
import time

import cv2
import numpy as np
import pytest

import vistrel
from conftest import (SAMPLES, SAMPLES_DIR, object_photo, run_command, run_package, sample,
                      write_photo)

pytestmark = pytest.mark.timeout(300)


def _four_channel(bgr):
    # a fourth channel that varies, so a map that used it would differ
    alpha = np.linspace(0, 255, bgr.shape[1], dtype=np.uint8)[None, :].repeat(bgr.shape[0], 0)
    return np.dstack([bgr, alpha])


# How a photo can be stored, and how cv2.imread(path, IMREAD_UNCHANGED) then gives it.
FORMS = {
    "colour": (lambda bgr: bgr, ".jpg", 3),
    "grey": (lambda bgr: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY), ".png", None),
    "four-channel": (_four_channel, ".png", 4),
}
SCALES = {"default scales": (), "scales 9 25": ("9", "25")}


@pytest.fixture(scope="module")
def program_maps(tmp_path_factory, program):
    """Every sample in every form, and the program's maps of them for each set of scales."""
    photos = tmp_path_factory.mktemp("photos")
    for name in SAMPLES:
        for form, (convert, extension, _) in FORMS.items():
            if form == "colour":  # the sample file itself
                os.symlink(os.path.join(SAMPLES_DIR, name + ".jpg"),
                           photos / f"{name}-{form}{extension}")
            else:
                write_photo(photos / f"{name}-{form}{extension}", convert(sample(name)))
    outputs = {}
    for label, words in SCALES.items():
        out = tmp_path_factory.mktemp("maps")
        status, output, _ = run_command([program, f"{photos}/*", f"{out}/", *words])
        assert status == 0, output
        outputs[label] = out
    return photos, outputs


@pytest.mark.parametrize("scales", SCALES)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("name", SAMPLES)
def test_map_is_the_programs_map_byte_for_byte(program_maps, name, form, scales):
    photos, outputs = program_maps
    _, extension, channels = FORMS[form]
    photo = cv2.imread(str(photos / f"{name}-{form}{extension}"), cv2.IMREAD_UNCHANGED)
    assert (photo.ndim == 2) if channels is None else (photo.shape[2] == channels)
    keyword = {"scales": tuple(int(w) for w in SCALES[scales])} if SCALES[scales] else {}
    saliency = vistrel.saliency_map(photo, **keyword)
    assert saliency.dtype == np.uint8 and saliency.shape == photo.shape[:2]
    expected = (outputs[scales] / f"{name}-{form}_res.png").read_bytes()
    assert cv2.imencode(".png", saliency)[1].tobytes() == expected


def _exif_jpeg(bgr, orientation):
    """A JPEG file whose EXIF block asks for the given orientation (3: half a turn, 6 and 8:
    a quarter turn either way)."""
    data = cv2.imencode(".jpg", bgr)[1].tobytes()
    entry = struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1) + entry + struct.pack("<I", 0)
    body = b"Exif\x00\x00" + tiff
    return data[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + data[2:]


def _sixteen_bits(image):
    # every value spread over the 16 bits, low byte included, so a conversion that rounds
    # instead of dropping the low byte gives other 8-bit values
    return image.astype(np.uint16) * 257 + np.uint16(128)


def _encoded(extension):
    return lambda image: cv2.imencode(extension, image)[1].tobytes()


# Files the program reads in its own way, as (bytes from a BGR photo, whether the map of
# cv2.imread(path, IMREAD_UNCHANGED) is the program's map as well).
FILES = {
    "JPEG": (_encoded(".jpg"), True),
    "JPEG turned a quarter by EXIF": (lambda bgr: _exif_jpeg(bgr, 6), False),
    "JPEG turned the other quarter by EXIF": (lambda bgr: _exif_jpeg(bgr, 8), False),
    "JPEG turned half by EXIF": (lambda bgr: _exif_jpeg(bgr, 3), False),
    "grey PNG": (lambda bgr: _encoded(".png")(cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)), True),
    "PNG with alpha": (lambda bgr: _encoded(".png")(_four_channel(bgr)), True),
    "16-bit PNG": (lambda bgr: _encoded(".png")(_sixteen_bits(bgr)), False),
    "16-bit grey PNG": (
        lambda bgr: _encoded(".png")(_sixteen_bits(cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY))), False),
    "16-bit PNG with alpha": (lambda bgr: _encoded(".png")(_sixteen_bits(_four_channel(bgr))),
                              False),
    "16-bit TIFF": (lambda bgr: _encoded(".tiff")(_sixteen_bits(bgr)), False),
}


@pytest.fixture(scope="module")
def program_files(tmp_path_factory, program):
    """Every form of FILES, made from a small sample, and the program's maps of them."""
    photos = tmp_path_factory.mktemp("files")
    bgr = cv2.resize(sample("butterfly"), (150, 104), interpolation=cv2.INTER_AREA)
    names = {}
    for n, (form, (make, _)) in enumerate(FILES.items()):
        extension = ".tiff" if "TIFF" in form else ".jpg" if "JPEG" in form else ".png"
        names[form] = photos / f"form{n}{extension}"
        names[form].write_bytes(make(bgr))
    out = tmp_path_factory.mktemp("maps")
    status, output, _ = run_command([program, f"{photos}/*", f"{out}/"])
    assert status == 0, output
    return {form: (path, (out / f"{path.stem}_res.png").read_bytes())
            for form, path in names.items()}


@pytest.mark.parametrize("form", FILES)
def test_map_of_load_photo_is_the_programs_map_byte_for_byte(program_files, form):
    path, expected = program_files[form]
    photo = vistrel.load_photo(path)
    assert photo.dtype == np.uint8 and photo.ndim == 3 and photo.shape[2] == 3
    assert np.array_equal(photo, cv2.imread(str(path), cv2.IMREAD_COLOR))
    assert cv2.imencode(".png", vistrel.saliency_map(photo))[1].tobytes() == expected
    # what reading the file as it stands gives instead
    unchanged = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if unchanged.dtype == np.uint16:
        with pytest.raises(TypeError, match=r"uint8 \(got uint16\); vistrel.load_photo\(path\)"):
            vistrel.saliency_map(unchanged)
    else:
        same = cv2.imencode(".png", vistrel.saliency_map(unchanged))[1].tobytes() == expected
        assert same == FILES[form][1]


def test_load_photo_names_what_it_cannot_load(tmp_path):
    (tmp_path / "notes.jpg").write_text("not a photo")
    (tmp_path / "folder.png").mkdir()
    write_photo(tmp_path / "large.png", object_photo(100, 200, 1))
    with pytest.raises(FileNotFoundError, match="missing.jpg"):
        vistrel.load_photo(tmp_path / "missing.jpg")
    with pytest.raises(IsADirectoryError, match="folder.png"):
        vistrel.load_photo(tmp_path / "folder.png")
    with pytest.raises(ValueError, match=r'^".*notes.jpg" is not an image in any format read here$'):
        vistrel.load_photo(tmp_path / "notes.jpg")
    with pytest.raises(ValueError, match=r"^Refused .*large.png.*200 x 100 pixels, above the "
                                         r"limit of 19999 pixels"):
        vistrel.load_photo(tmp_path / "large.png", max_pixels=19999)
    assert vistrel.load_photo(tmp_path / "large.png", max_pixels=20000).shape == (100, 200, 3)


def test_load_photo_gives_the_readable_part_of_a_damaged_file_with_a_warning(tmp_path):
    whole = cv2.imencode(".jpg", sample("orange"))[1].tobytes()
    cut = tmp_path / "cut.jpg"
    cut.write_bytes(whole[:len(whole) // 2])
    with pytest.warns(RuntimeWarning, match=r'^Damaged file ".*cut.jpg": it ends inside a scan'):
        photo = vistrel.load_photo(cut)
    assert np.array_equal(photo, cv2.imread(str(cut), cv2.IMREAD_COLOR))


def test_version_is_the_programs(program):
    assert run_command([program, "--version"])[1] == f"Vistrel {vistrel.__version__}\n"
    assert run_package(["--version"])[1] == f"vistrel {vistrel.__version__}\n"
    assert run_package(["run", "--version"])[1] == f"vistrel {vistrel.__version__}\n"


@pytest.mark.parametrize("words, status, stream", [
    (["--help"], 0, "stdout"), (["-h"], 0, "stdout"), (["run", "--help"], 0, "stdout"),
    ([], 2, "stderr"), (["map"], 2, "stderr")], ids=lambda value: " ".join(map(str, value))
    if isinstance(value, list) else str(value))
def test_usage_goes_to_standard_output_when_asked_for(words, status, stream):
    code, stdout, stderr = run_package(words)
    assert code == status
    shown, other = (stdout, stderr) if stream == "stdout" else (stderr, stdout)
    assert "usage: python3 -m vistrel run PATTERN OUT_DIR" in shown and other == ""


NOT_ARRAYS = {
    "list": [[1, 2], [3, 4]],
    "bytes": b"\x00" * 12,
    "none": None,
}
WRONG_DTYPES = {dtype: np.zeros((8, 8, 3), dtype) for dtype in
                ("float64", "float32", "int32", "uint16", "int8", "bool")}
SHAPE = "must be H x W"
WRONG_SHAPES = {
    "one dimension": (np.zeros(10, np.uint8), SHAPE),
    "four dimensions": (np.zeros((4, 4, 3, 1), np.uint8), SHAPE),
    "two channels": (np.zeros((4, 4, 2), np.uint8), SHAPE),
    "five channels": (np.zeros((4, 4, 5), np.uint8), SHAPE),
    "no channels": (np.zeros((5, 5, 0), np.uint8), SHAPE),
    "zero dimensions": (np.array(7, np.uint8), SHAPE),
    "no rows": (np.zeros((0, 5, 3), np.uint8), "empty"),
    "no columns": (np.zeros((5, 0), np.uint8), "empty"),
    # read-only views of one byte: the limit is checked before anything is allocated
    "one pixel over the limit": (np.broadcast_to(np.uint8(0), (1, vistrel.MAX_PIXELS + 1)),
                                 "limit of 100000000"),
    "10001 x 10000": (np.broadcast_to(np.uint8(0), (10001, 10000, 3)), "limit of 100000000"),
}
BAD_IMAGES = (
    [pytest.param(image, TypeError, "numpy array", id=f"not an array: {name}")
     for name, image in NOT_ARRAYS.items()]
    + [pytest.param(image, TypeError, f"dtype uint8 (got {name})", id=f"dtype {name}")
       for name, image in WRONG_DTYPES.items()]
    + [pytest.param(image, ValueError, reason, id=name)
       for name, (image, reason) in WRONG_SHAPES.items()])
RULE = "scales must be two whole numbers from 1 to 46340"
BAD_SCALES = {
    "one scale": ((17,), ValueError, f"{RULE}.* \\(got 1 value\\)"),
    "three scales": ((3, 17, 33), ValueError, f"{RULE}.* \\(got 3 values\\)"),
    "zero": ((17, 0), ValueError, f"{RULE}.* \\(got 0\\)"),
    "negative": ((-17, 33), ValueError, f"{RULE}.* \\(got -17\\)"),
    "too large to square": ((17, 46341), ValueError, f"{RULE}.* \\(got 46341\\)"),
    "fraction": ((3.5, 9), TypeError, f"{RULE}.* \\(got 3.5\\)"),
    "a whole float": ((17.0, 33), TypeError, f"{RULE}.* \\(got 17.0\\)"),
    "text": (("17", "33"), TypeError, f"{RULE}.* \\(got '17'\\)"),
    "a string": ("1733", TypeError, f"{RULE}.* \\(got str\\)"),
    "a number": (17, TypeError, f"{RULE}.* \\(got int\\)"),
    "truth values": ((True, 9), TypeError, f"{RULE}.* \\(got True\\)"),
    "an array of a thousand": (np.arange(1000), ValueError, f"{RULE}.* \\(got 1000 values\\)"),
}
GOOD_SCALES = {
    "a list": [9, 25],
    "numpy integers": (np.int64(9), np.uint8(25)),
    "a numpy array": np.array([9, 25]),
}
FUNCTIONS = {"saliency_map": vistrel.saliency_map, "segment": vistrel.segment}


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("image, error, reason", BAD_IMAGES)
def test_bad_images_raise_with_the_reason(function, image, error, reason):
    with pytest.raises(error, match=reason.replace("(", r"\(").replace(")", r"\)")):
        FUNCTIONS[function](image)


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("scales", BAD_SCALES)
def test_bad_scales_raise_with_the_reason_and_never_the_image(function, scales):
    value, error, reason = BAD_SCALES[scales]
    # a photo whose every row differs, so that any part of its text in a message shows
    photo = np.arange(60 * 80 * 3, dtype=np.uint32).reshape(60, 80, 3).astype(np.uint8)
    with pytest.raises(error, match=reason) as raised:
        FUNCTIONS[function](photo, scales=value)
    assert len(str(raised.value)) < 120 and "array" not in str(raised.value)


@pytest.mark.parametrize("scales", GOOD_SCALES)
def test_scales_are_any_sequence_of_two_integers(scales):
    photo = object_photo(30, 40, 1)
    assert np.array_equal(vistrel.saliency_map(photo, scales=GOOD_SCALES[scales]),
                          vistrel.saliency_map(photo, scales=(9, 25)))


@pytest.mark.parametrize("smooth", ["yes", None, 1, np.zeros((50, 50))],
                         ids=["text", "None", "one", "an array"])
def test_smooth_must_be_true_or_false(smooth):
    with pytest.raises(TypeError, match="smooth must be True or False") as raised:
        vistrel.segment(object_photo(30, 40, 1), smooth=smooth)
    assert len(str(raised.value)) < 120


BAD_WORK_SIZES = {
    "zero": 0,
    "negative": -512,
    "too large": 100001,
    "fraction": 512.5,
    "text": "512",
    "text with junk": "512px",
    "yes": True,
    "an array": np.zeros((400, 400), np.uint8),
}


@pytest.mark.parametrize("work_size", BAD_WORK_SIZES)
def test_bad_work_sizes_raise_a_value_error_naming_the_argument(work_size):
    with pytest.raises(ValueError, match="work_size must be a whole number from 1 to 100000") as \
            raised:
        vistrel.saliency_map(object_photo(30, 40, 1), work_size=BAD_WORK_SIZES[work_size])
    assert len(str(raised.value)) < 120  # no array printed


def test_work_size_maps_are_the_programs_and_small_photos_keep_theirs(tmp_path, program):
    large = cv2.resize(sample("butterfly"), None, fx=3, fy=3, interpolation=cv2.INTER_CUBIC)
    write_photo(tmp_path / "large.png", large)
    out = tmp_path / "maps"
    out.mkdir()
    status, output, _ = run_command([program, "--work-size", "400", f"{tmp_path}/large.png",
                                     f"{out}/"])
    assert status == 0, output
    theirs = cv2.imread(str(out / "large_res.png"), cv2.IMREAD_UNCHANGED)
    ours = vistrel.saliency_map(large, work_size=400)
    assert ours.shape == large.shape[:2] and np.array_equal(ours, theirs)
    photo = sample("butterfly")
    for work_size in (max(photo.shape[:2]), 4000):
        assert np.array_equal(vistrel.saliency_map(photo, work_size=work_size),
                              vistrel.saliency_map(photo))


def _views():
    photo = sample("butterfly")
    read_only = photo.copy()
    read_only.flags.writeable = False
    grey = cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY)
    return {
        "every other column": photo[:, ::2],
        "upside down": photo[::-1],
        "Fortran order": np.asfortranarray(photo),
        "cropped": photo[17:-20, 9:-31],
        "channels of a wider array": np.dstack([photo, photo])[:, :, 1:4],
        "read-only": read_only,
        "grey, every other row": grey[::2],
        "grey with a channel axis": grey[:, :, None],
    }


@pytest.mark.parametrize("view", _views())
def test_arrays_that_are_not_contiguous_are_copied(view):
    image = _views()[view]
    before = image.copy()
    assert np.array_equal(vistrel.saliency_map(image),
                          vistrel.saliency_map(np.ascontiguousarray(image)))
    assert np.array_equal(image, before)


@pytest.mark.parametrize("shape", [(1, 1, 3), (1, 40, 3), (40, 1, 3), (2, 2, 3), (3, 5), (7, 7, 4)],
                         ids=lambda shape: " x ".join(map(str, shape)))
def test_tiny_images_get_maps_of_their_size(shape):
    image = np.random.default_rng(5).integers(0, 256, shape, dtype=np.uint8)
    assert vistrel.saliency_map(image).shape == shape[:2]
    labels, segments = vistrel.segment(image)
    assert all(l.shape == shape[:2] for l in labels)


def test_four_threads_at_once_give_the_same_maps():
    photos = [sample(name) for name in SAMPLES] * 2
    alone = [vistrel.saliency_map(photo) for photo in photos]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(vistrel.saliency_map, photos))
    for one, other in zip(alone, together):
        assert np.array_equal(one, other)


def test_other_threads_run_while_a_map_is_computed():
    # With the GIL held for the whole call no Python code could run in another thread between
    # its start and its end; the main thread keeps stamping the time while the map is computed.
    photo = cv2.resize(sample("apple"), (1536, 1536))
    span = {}

    def compute():
        span["start"] = time.perf_counter()
        vistrel.saliency_map(photo)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=compute)
    stamps = []
    worker.start()
    while worker.is_alive():
        stamps.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    middle_start = span["start"] + 0.25 * (span["end"] - span["start"])
    middle_end = span["end"] - 0.25 * (span["end"] - span["start"])
    assert any(middle_start < stamp < middle_end for stamp in stamps)


@pytest.mark.parametrize("name", ["butterfly", "HappyFish"])
def test_segmentations_are_nested_and_the_map_is_painted_through_the_finest(name):
    photo = sample(name)
    labels, segments = vistrel.segment(photo)
    assert len(labels) == len(segments) == 3
    counts = []
    for label_map, segment_image in zip(labels, segments):
        assert label_map.dtype == np.int32 and label_map.shape == photo.shape[:2]
        assert segment_image.dtype == np.uint8 and segment_image.shape == photo.shape
        count = label_map.max() + 1
        assert np.array_equal(np.unique(label_map), np.arange(count))
        # one colour per region
        pairs = np.unique(np.column_stack([label_map.ravel(), segment_image.reshape(-1, 3)]),
                          axis=0)
        assert len(pairs) == count
        counts.append(count)
    assert counts[0] > counts[1] > counts[2]
    for fine, coarse in zip(labels, labels[1:]):
        # each fine region lies in exactly one coarse region
        assert len(np.unique(fine.astype(np.int64) * counts[0] + coarse)) == fine.max() + 1
    saliency = vistrel.saliency_map(photo)
    assert len(np.unique(labels[0].astype(np.int64) * 256 + saliency)) == counts[0]
    raw, _ = vistrel.segment(photo, smooth=False)
    assert not np.array_equal(raw[0], labels[0])


@pytest.fixture(scope="module")
def scored_folders(tmp_path_factory, eval_program):
    """Masks, maps (one exact, one noisy, one of another size, one missing, one unreadable) and
    the evaluation tool's own CSV files for them."""
    root = tmp_path_factory.mktemp("eval")
    masks, maps = root / "masks", root / "maps"
    masks.mkdir()
    maps.mkdir()
    rng = np.random.default_rng(3)
    for i in range(5):
        mask = np.zeros((60, 80), np.uint8)
        mask[10 + i:40 + i, 20:50 + 3 * i] = 255
        write_photo(masks / f"p{i}.png", mask)
        noisy = np.clip(mask.astype(int) + rng.integers(-90, 90, mask.shape), 0, 255)
        if i == 0:
            write_photo(maps / f"p{i}_res.png", mask)
        elif i == 1:
            write_photo(maps / f"p{i}_res.png", noisy.astype(np.uint8))
        elif i == 2:
            write_photo(maps / f"p{i}.png", cv2.resize(noisy.astype(np.uint8), (40, 30)))
        elif i == 4:
            (maps / f"p{i}_res.png").write_bytes(b"not a png")
    prefix = root / "tool"
    status, _, notes = run_command(
        [eval_program, "--masks", str(masks), "--maps", f"mine={maps}", "--out", str(prefix)])
    assert status == 1, notes  # two photos not scored
    tables = {}
    for table in ("summary", "pr", "images"):
        with open(f"{prefix}_{table}.csv", newline="") as file:
            tables[table] = list(csv.DictReader(file))
    return masks, maps, tables


def _same(ours, text):
    if text == "":
        return ours is None
    return str(ours) == text or (isinstance(ours, float) and ours == float(text))


def test_evaluate_gives_every_figure_of_the_tool(scored_folders):
    masks, maps, tables = scored_folders
    figures = vistrel.evaluate(str(maps), str(masks), name="mine")
    for column, text in tables["summary"][0].items():
        assert _same(figures[column], text), column
    assert figures["images"] == 3 and figures["failed"] == 2 and figures["resized"] == 1
    for column in tables["pr"][0]:
        if column != "method":
            assert [float(row[column]) for row in tables["pr"]] == list(figures["curve"][column])
    assert len(figures["per_image"]) == len(tables["images"])
    for ours, theirs in zip(figures["per_image"], tables["images"]):
        for column, text in theirs.items():
            if column != "method":
                assert _same(ours[column], text), (theirs["image"], column)
    assert any("p3" in note and "missing map" in note for note in figures["notes"])
    assert any("p4" in note and "unreadable map" in note for note in figures["notes"])


def test_evaluate_names_the_maps_folder_by_default(scored_folders):
    masks, maps, _ = scored_folders
    assert vistrel.evaluate(maps, masks)["method"] == "maps"


def test_evaluate_refuses_missing_folders_and_empty_ones(scored_folders, tmp_path):
    masks, maps, _ = scored_folders
    with pytest.raises(NotADirectoryError, match="nowhere"):
        vistrel.evaluate(str(tmp_path / "nowhere"), str(masks))
    with pytest.raises(NotADirectoryError, match="nowhere"):
        vistrel.evaluate(str(maps), str(masks), images_dir=str(tmp_path / "nowhere"))
    with pytest.raises(ValueError, match="no masks"):
        vistrel.evaluate(str(maps), str(tmp_path))
