#!/usr/bin/python3
"""How fast a report of vistrel-eval --html opens and sorts in headless Chromium.

    bench/html_report_bench.py REPORT/index.html [--repeat N]

Prints, as the median of N fresh page loads: the time until the page's script has built every
row (from the start of navigation), the first paint and the load event, and how many
thumbnails had loaded by then (the rest load lazily as their rows come into view);
then, for each sort and filter, the time from the change until the next frame is painted, and
the longest task on the page's main thread meanwhile (the browser reports tasks of 50 ms or
more). Needs the report's browser helper
(eval/report_browser.py) and Chromium with chromedriver.
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "eval"))
from report_browser import Browser, BrowserUnavailable  # noqa: E402

# From a change until the next frame is painted, with the longest main-thread task meanwhile.
TIMED_CHANGE = """
var kind = arguments[0], id = arguments[1], value = arguments[2];
var done = arguments[arguments.length - 1];
var longest = 0;
var observer = new PerformanceObserver(function (list) {
  list.getEntries().forEach(function (e) { longest = Math.max(longest, e.duration); });
});
try { observer.observe({type: 'longtask', buffered: false}); } catch (e) {}
var element = document.getElementById(id);
var start = performance.now();
if (kind === 'click') {
  element.click();
} else {
  element.value = value;
  element.dispatchEvent(new Event(kind === 'input' ? 'input' : 'change'));
}
requestAnimationFrame(function () {
  setTimeout(function () {
    var elapsed = performance.now() - start;
    setTimeout(function () { observer.disconnect(); done([elapsed, longest]); }, 50);
  }, 0);
});
"""


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("report")
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args(argv)
    try:
        browser = Browser(1400, 1000)
    except BrowserUnavailable as error:
        print(f"html_report_bench: {error}", file=sys.stderr)
        return 2
    opening = {"built": [], "first paint": [], "load event": [], "thumbnails loaded": []}
    changes = {}
    with browser:
        driver = browser.driver
        driver.set_script_timeout(120)
        for _ in range(args.repeat):
            driver.get("about:blank")
            browser.open_report(args.report, timeout=120)
            driver.execute_async_script(
                "var done = arguments[0]; if (document.readyState === 'complete') done();"
                " else window.addEventListener('load', function () { done(); });")
            timing = driver.execute_script("""
                var n = performance.getEntriesByType('navigation')[0];
                var paint = performance.getEntriesByType('paint').filter(function (p) {
                  return p.name === 'first-contentful-paint'; })[0];
                return {built: n.domContentLoadedEventEnd, load: n.loadEventEnd,
                        paint: paint ? paint.startTime : null,
                        fetched: Array.from(document.querySelectorAll('#photos img'))
                          .filter(function (i) { return i.naturalWidth > 0; }).length,
                        rows: document.querySelectorAll('#photos .body > .row').length,
                        methods: window.VISTREL_REPORT.methods.length};""")
            opening["built"].append(timing["built"])
            opening["first paint"].append(timing["paint"] or float("nan"))
            opening["load event"].append(timing["load"])
            opening["thumbnails loaded"].append(timing["fetched"])
            methods = [m["name"] for m in driver.execute_script(
                "return window.VISTREL_REPORT.methods;")]
            steps = [("sort by " + methods[0] + "'s max F", "change", "sort-key", "0")]
            steps.append(("sort by " + methods[-1] + "'s max F", "change", "sort-key",
                          str(len(methods) - 1)))
            steps.append(("figure MAE", "change", "sort-figure", "1"))
            steps.append(("turn the order round", "click", "sort-dir", None))
            if len(methods) > 1:
                steps.append(("difference of two methods", "change", "sort-key", "diff"))
            steps.append(("sort by name", "change", "sort-key", "name"))
            steps.append(("filter by a name part", "input", "filter", "1"))
            steps.append(("clear the filter", "input", "filter", ""))
            for label, kind, element, value in steps:
                elapsed, longest = driver.execute_async_script(TIMED_CHANGE, kind, element, value)
                changes.setdefault(label, []).append((elapsed, longest))
    print(f"{args.report}: {timing['rows']} photos x {timing['methods']} methods, "
          f"median of {args.repeat} loads")
    for label, values in opening.items():
        unit = "" if label == "thumbnails loaded" else " ms"
        print(f"  {label:<28} {statistics.median(values):8.0f}{unit}")
    for label, values in changes.items():
        elapsed = statistics.median(v[0] for v in values)
        longest = statistics.median(v[1] for v in values)
        # the browser reports only tasks of 50 ms or more
        task = f"longest task {longest:.0f} ms" if longest else "no task of 50 ms or more"
        print(f"  {label:<28} {elapsed:8.1f} ms to the next frame, {task}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
