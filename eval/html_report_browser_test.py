#!/usr/bin/python3
"""The HTML report of vistrel-eval in a real browser (headless Chromium through Selenium).

    eval/html_report_browser_test.py VISTREL_EVAL [SCREENSHOT.png]

Builds a report of six small photos scored by two methods (and a third without maps, which
shows n/a), opens it from file:// and checks
that the summary shows the figures of the CSV and of the printed table, marks the best and
sorts, that the curves show the CSV's values under the pointer, that the photo rows sort by a
figure and by the difference of the methods and filter by name, that a click shows a photo
full size with the mask's outline, that the browser asks for nothing but files, and that the
screenshot (kept at SCREENSHOT.png when given) is not blank.

Exit status: 0 when every check passes, 1 when one fails, 77 (skipped, with the reason) when
the browser cannot start.
"""

import csv
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_browser import Browser, BrowserUnavailable  # noqa: E402

SKIPPED = 77
SUMMARY_CSV_COLUMNS = ["mae", "s_measure", "weighted_f", "max_f_pr_avg", "mean_f_pr_avg",
                       "max_f_f_avg", "mean_f_f_avg", "adaptive_f", "max_e", "mean_e",
                       "adaptive_e"]
LOWER_IS_BETTER = {"mae"}
# in the tool's order (by bytes, capitals first); the filter ignores letter case
NAMES = sorted(["bird_01", "cat_01", "cat_02", "cat_03", "Dog_01", "dog_02"])


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, got, expected):
        if got != expected:
            self.failures.append(f"{what}: got {got!r}, expected {expected!r}")

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)


def make_fixture(root):
    """Photos with an ellipse object, its mask, a good method (the mask blurred by a different
    amount per photo, plus noise), a rough one (noise around the object; no map for dog_02) and
    one without any map."""
    dirs = {name: os.path.join(root, name) for name in ["photos", "masks", "good", "rough", "none"]}
    for path in dirs.values():
        os.makedirs(path)
    rng = np.random.default_rng(7)
    for i, name in enumerate(NAMES):
        height, width = 48, 64
        mask = np.zeros((height, width), np.uint8)
        cv2.ellipse(mask, (20 + 4 * i, 24), (10 + i, 8 + i % 3), 15 * i, 0, 360, 255, -1)
        photo = np.full((height, width, 3), (40 + 30 * i, 160, 90), np.uint8)
        photo[mask > 0] = (20, 40 + 25 * i, 230)
        cv2.imwrite(os.path.join(dirs["photos"], name + ".jpg"), photo)
        cv2.imwrite(os.path.join(dirs["masks"], name + ".png"), mask)
        blurred = cv2.GaussianBlur(mask.astype(np.float32), (0, 0), 1 + 2.5 * ((i * 5) % 6))
        noise = rng.normal(0, 12 + 10 * i, mask.shape)
        good = np.clip(blurred + noise, 0, 255).astype(np.uint8)
        cv2.imwrite(os.path.join(dirs["good"], name + "_res.png"), good)
        if name != "dog_02":
            rough = np.clip(rng.uniform(0, 255, mask.shape) * 0.7 + (mask > 0) * (30 + 15 * i),
                            0, 255).astype(np.uint8)
            cv2.imwrite(os.path.join(dirs["rough"], name + ".png"), rough)
    return dirs


def read_csv(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def printed_rows(stdout):
    """The printed table's rows: method -> [images, failed, 11 figures] as printed."""
    rows = {}
    for line in stdout.splitlines():
        parts = line.split()
        if len(parts) == 14 and parts[0] in ("good", "rough", "none"):
            rows[parts[0]] = parts[1:]
    return rows


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def visible_names(driver):
    return js(driver, "return Array.from(document.querySelectorAll('#photos .body > .row'))"
                      ".filter(function (r) { return !r.hidden; })"
                      ".map(function (r) { return r.getAttribute('data-name'); });")


def select(driver, element_id, text):
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element("id", element_id)).select_by_visible_text(text)


def expected_order(images, key, descending):
    """Photo names sorted as the page should: by key(name) (None last), ties by name."""
    scored = sorted((n for n in NAMES if key(n) is not None),
                    key=lambda n: (-key(n) if descending else key(n), NAMES.index(n)))
    return scored + [n for n in NAMES if key(n) is None]


def check_summary(driver, checks, summary, printed):
    rows = js(driver, """
        return Array.from(document.querySelectorAll('#summary tbody tr')).map(function (r) {
          return Array.from(r.cells).map(function (c) {
            return [c.textContent.replace(/^\\u2605 ?/, ''), c.getAttribute('data-value'),
                    c.classList.contains('best')];
          });
        });""")
    checks.equal("summary rows", len(rows), len(summary))
    by_method = {row[0][0]: row for row in rows}
    for csv_row in summary:
        method = csv_row["method"]
        row = by_method.get(method)
        if row is None:
            checks.failures.append(f"summary: no row for {method}")
            continue
        checks.equal(f"summary {method} images", row[1][0], csv_row["images"])
        checks.equal(f"summary {method} failed", row[2][0], csv_row["failed"])
        checks.equal(f"printed {method} images", printed[method][0], csv_row["images"])
        for k, column in enumerate(SUMMARY_CSV_COLUMNS):
            text, value, _ = row[3 + k]
            checks.equal(f"summary {method} {column} value", value, csv_row[column])
            checks.equal(f"summary {method} {column} as printed", text, printed[method][2 + k])
    # the best of each column, by the CSV, among the methods that scored anything
    scored = [r for r in summary if int(r["images"]) > 0]
    for k, column in enumerate(SUMMARY_CSV_COLUMNS):
        values = {r["method"]: float(r[column]) for r in scored}
        best = min(values.values()) if column in LOWER_IS_BETTER else max(values.values())
        for method, value in values.items():
            checks.equal(f"best mark of {method} {column}", by_method[method][3 + k][2],
                         value == best)
    checks.equal("no best mark for a method that scored nothing",
                 [cell[2] for r in rows if r[0][0] == "none" for cell in r], [False] * 14)
    # sorting by MAE: lowest first, then turned round; nothing scored last either way
    heading = driver.find_element("css selector", "#summary th[data-column='0']")
    by_mae = [r["method"] for r in sorted(scored, key=lambda r: float(r["mae"]))]
    unscored = [r["method"] for r in summary if int(r["images"]) == 0]
    for expected in [by_mae + unscored, by_mae[::-1] + unscored]:
        heading.click()
        order = js(driver, "return Array.from(document.querySelectorAll('#summary tbody tr'))"
                           ".map(function (r) { return r.cells[0].textContent; });")
        checks.equal("summary sorted by MAE", order, expected)


def check_curves(driver, checks, curves):
    from selenium.webdriver.common.action_chains import ActionChains
    counts = js(driver, "return ['chart-pr', 'chart-f', 'chart-e'].map(function (id) {"
                        " return document.querySelectorAll('#' + id + ' path.curve').length; });")
    checks.equal("curves per chart (PR, F of both protocols, E)", counts, [2, 4, 2])
    for chart, columns in [("chart-f", ["f_f_avg", "f_pr_avg"]), ("chart-e", ["e"])]:
        svg = driver.find_element("css selector", f"#{chart} svg")
        js(driver, "arguments[0].scrollIntoView({block: 'center'});", svg)
        ActionChains(driver).move_to_element_with_offset(svg, -60, 10).perform()
        tip = js(driver, f"""
            var tip = document.querySelector('#{chart} .tip');
            if (tip.hidden) return null;
            return {{threshold: tip.firstChild.textContent,
                    values: Array.from(tip.querySelectorAll('.value')).map(function (v) {{
                      return [+v.getAttribute('data-method'), v.getAttribute('data-curve'),
                              v.textContent]; }})}};""")
        if tip is None:
            checks.failures.append(f"{chart}: no values under the pointer")
            continue
        threshold = int(tip["threshold"].split()[-1])
        checks.true(f"{chart}: threshold {threshold} in the middle", 40 < threshold < 200)
        key = {"fF": "f_f_avg", "fPr": "f_pr_avg", "e": "e"}
        methods = ["good", "rough"]
        checks.equal(f"{chart}: values under the pointer", len(tip["values"]), 2 * len(columns))
        for method, curve, text in tip["values"]:
            row = next(r for r in curves
                       if r["method"] == methods[method] and int(r["threshold"]) == threshold)
            checks.true(f"{chart}: {methods[method]} {curve} at {threshold} shows {text}, "
                        f"the CSV has {row[key[curve]]}",
                        abs(float(text) - float(row[key[curve]])) <= 0.00005 + 1e-9)
        # off the chart, the values go
        ActionChains(driver).move_to_element(driver.find_element("id", "title")).perform()
        checks.equal(f"{chart}: values hidden off the chart",
                     js(driver, f"return document.querySelector('#{chart} .tip').hidden"), True)


def check_photos(driver, checks, images, report_dir, photos_dir):
    figure = {(r["method"], r["image"]): r for r in images}

    def value(method, column):
        def key(name):
            row = figure[(method, name)]
            return float(row[column]) if row["status"] == "scored" else None
        return key

    checks.equal("photo rows by name", visible_names(driver), NAMES)
    checks.equal("photo count", js(driver, "return document.getElementById('photo-count')"
                                           ".textContent"), "6 of 6 photos")
    select(driver, "sort-key", "good")
    select(driver, "sort-figure", "max F")
    by_max_f = expected_order(images, value("good", "max_f"), descending=True)
    checks.equal("sorted by good's max F, best first", visible_names(driver), by_max_f)
    driver.find_element("id", "sort-dir").click()
    checks.equal("sorted by good's max F, worst first", visible_names(driver),
                 expected_order(images, value("good", "max_f"), descending=False))
    select(driver, "sort-key", "rough")
    select(driver, "sort-figure", "MAE")
    checks.equal("sorted by rough's MAE, lowest first, the unscored photo last",
                 visible_names(driver),
                 expected_order(images, value("rough", "mae"), descending=False))
    select(driver, "sort-figure", "max F")
    select(driver, "sort-key", "difference of two methods")
    select(driver, "diff-a", "good")
    select(driver, "diff-b", "rough")

    def difference(name):
        a, b = value("good", "max_f")(name), value("rough", "max_f")(name)
        return None if a is None or b is None else a - b
    by_difference = expected_order(images, difference, descending=True)
    checks.equal("sorted by good minus rough of max F", visible_names(driver), by_difference)
    shown = js(driver, "return Array.from(document.querySelectorAll('#photos .body > .row'))"
                       ".map(function (r) { return r.lastChild.textContent; });")
    checks.equal("difference column of the first row", shown[0],
                 "%+.3f" % difference(by_difference[0]))
    checks.equal("difference column of the unscored photo", shown[-1], "not scored")

    filter_box = driver.find_element("id", "filter")
    for needle, expected in [("cat", ["cat_01", "cat_02", "cat_03"]), ("DOG", ["Dog_01", "dog_02"]),
                             ("_03", ["cat_03"]), ("zebra", [])]:
        filter_box.clear()
        filter_box.send_keys(needle)
        checks.equal(f"filtered by {needle!r}", sorted(visible_names(driver)), expected)
    filter_box.clear()
    filter_box.send_keys("cat")
    checks.equal("count when filtered", js(driver, "return document.getElementById("
                                                   "'photo-count').textContent"), "3 of 6 photos")
    filter_box.clear()
    filter_box.send_keys(" ")  # whitespace alone filters nothing
    checks.equal("blank filter", len(visible_names(driver)), 6)

    # a click shows the photo full size, the mask's outline over it and the clicked method's map
    row = driver.find_element("css selector", "#photos .body > .row[data-name='cat_02']")
    row.find_elements("css selector", "[role=cell]")[3].click()  # rough's cell
    from selenium.webdriver.support.ui import WebDriverWait
    WebDriverWait(driver, 10).until(lambda d: js(
        d, "var i = document.getElementById('viewer-photo'); return i.complete && "
           "i.naturalWidth > 0 && document.getElementById('viewer-map').complete;"))
    state = js(driver, """
        var photo = document.getElementById('viewer-photo');
        var map = document.getElementById('viewer-map');
        return {hidden: document.getElementById('viewer').hidden,
                name: document.getElementById('viewer-name').textContent,
                method: document.getElementById('viewer-method').value,
                photoSrc: photo.src, photoWidth: photo.naturalWidth, mapSrc: map.src,
                mapWidth: map.naturalWidth,
                outline: document.querySelector('#viewer-photo-outline path').getAttribute('d'),
                outlineShown: getComputedStyle(document.getElementById('viewer-photo-outline'))
                  .display !== 'none'};""")
    checks.equal("viewer open", state["hidden"], False)
    checks.equal("viewer photo", state["name"], "cat_02")
    checks.equal("viewer method (the clicked cell's)", state["method"], "1")
    checks.true(f"viewer shows the photo file itself ({state['photoSrc']})",
                state["photoSrc"].endswith("/photos/cat_02.jpg") and state["photoWidth"] == 64)
    checks.true(f"viewer shows the map file itself ({state['mapSrc']})",
                state["mapSrc"].endswith("/rough/cat_02.png") and state["mapWidth"] == 64)
    checks.true("mask outline drawn", state["outlineShown"] and state["outline"].startswith("M"))
    from selenium.webdriver.common.keys import Keys
    driver.find_element("tag name", "body").send_keys(Keys.ESCAPE)
    checks.equal("Esc closes the viewer", js(driver, "return document.getElementById('viewer')"
                                                     ".hidden"), True)
    filter_box.clear()
    filter_box.send_keys(Keys.BACKSPACE)


def check_files(driver, checks, report_dir):
    # every thumbnail loads (the page is short, so none waits for scrolling)
    js(driver, "window.scrollTo(0, document.body.scrollHeight);")
    from selenium.webdriver.support.ui import WebDriverWait
    try:
        WebDriverWait(driver, 20).until(lambda d: js(
            d, "return Array.from(document.querySelectorAll('#photos img')).every("
               "function (i) { return i.complete; });"))
    except Exception:
        checks.failures.append("thumbnails did not finish loading")
    thumbnails = js(driver, "return Array.from(document.querySelectorAll('#photos img')).map("
                            "function (i) { return [i.getAttribute('src'), i.naturalWidth,"
                            " i.loading]; });")
    checks.equal("thumbnails (6 photos, 6 masks, 6 + 5 maps)", len(thumbnails), 23)
    for src, width, loading in thumbnails:
        checks.true(f"thumbnail {src} loaded", width > 0)
        checks.equal(f"thumbnail {src} loads lazily", loading, "lazy")
        checks.true(f"thumbnail {src} inside the report",
                    src.startswith("images/") and os.path.isfile(os.path.join(report_dir, src)))
    js(driver, "window.scrollTo(0, 0);")


def check_requests(checks, browser, report_dir, photos_dir):
    """Every request of the page, from the browser's own log: the page, its thumbnails and the
    full-size files of the viewer, all from file://."""
    urls = browser.requested_urls(browser.driver.current_url.split("#")[0])
    checks.true("the browser logged the page's requests",
                any(url.endswith("/report/index.html") for url in urls))
    checks.true("the browser logged the thumbnails' requests",
                any("/report/images/" in url for url in urls))
    outside = [url for url in urls if not url.startswith("file://")]
    checks.equal("requests outside file://", outside, [])


def check_screenshot(driver, checks, path):
    driver.save_screenshot(path)
    shot = cv2.imread(path)
    if shot is None:
        checks.failures.append(f"screenshot {path} not written")
        return
    colours = len(np.unique(shot.reshape(-1, 3), axis=0))
    checks.true(f"screenshot not blank (grey spread {shot.std():.1f}, {colours} colours)",
                shot.std() > 15 and colours > 200)
    # the curves' colours are there: the page was drawn, not just its background
    blue = np.all(np.abs(shot.astype(int) - (178, 114, 0)) < 40, axis=2).sum()
    checks.true(f"screenshot shows the first method's colour ({blue} pixels)", blue > 200)


def main(argv):
    if len(argv) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[0]
    with tempfile.TemporaryDirectory(prefix="vistrel_report_test_") as root:
        dirs = make_fixture(root)
        report_dir = os.path.join(root, "report")
        out = os.path.join(root, "res") + "/"
        os.makedirs(out)
        run = subprocess.run([program, "--images", dirs["photos"], "--masks", dirs["masks"],
                              "--maps", "good=" + dirs["good"], "--maps", "rough=" + dirs["rough"],
                              "--maps", dirs["none"],
                              "--out", out, "--html", report_dir],
                             capture_output=True, text=True)
        if run.returncode != 1:  # 1: dog_02 has no rough map
            print(f"vistrel-eval exited with {run.returncode}:\n{run.stdout}{run.stderr}")
            return 1
        summary = read_csv(out + "summary.csv")
        curves = read_csv(out + "pr.csv")
        images = read_csv(out + "images.csv")
        printed = printed_rows(run.stdout)
        checks = Checks()
        checks.equal("printed methods", sorted(printed), ["good", "none", "rough"])
        try:
            browser = Browser(1280, 900)
        except BrowserUnavailable as error:
            print(f"SKIPPED: the browser cannot start: {error}")
            return SKIPPED
        with browser:
            driver = browser.driver
            browser.open_report(os.path.join(report_dir, "index.html"))
            check_summary(driver, checks, summary, printed)
            check_curves(driver, checks, curves)
            check_photos(driver, checks, images, report_dir, dirs["photos"])
            check_files(driver, checks, report_dir)
            check_requests(checks, browser, report_dir, dirs["photos"])
            screenshot = argv[1] if len(argv) == 2 else os.path.join(root, "screenshot.png")
            check_screenshot(driver, checks, screenshot)
            errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            checks.equal("errors in the browser's console", errors, [])
    for failure in checks.failures:
        print("FAILED:", failure)
    if checks.failures:
        return 1
    print("html report browser test: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
