#!/usr/bin/python3
"""Headless Chromium for the evaluation report, driven by Selenium.

Used by the report's browser test and, from the command line, to take a screenshot of a report:

    eval/report_browser.py REPORT/index.html OUT.png [--width W] [--height H] [--full]
                           [--sort METHOD] [--figure LABEL] [--open-photo NAME]

The browser is Chromium from PATH (or $VISTREL_CHROMIUM) with chromedriver from PATH (or
$VISTREL_CHROMEDRIVER), started with a fresh empty profile and no network services.
"""

import argparse
import os
import shutil
import sys
import tempfile


class BrowserUnavailable(Exception):
    """The browser or its driver cannot be found or started; the message says why."""


def _find(variable, names):
    path = os.environ.get(variable)
    if path:
        return path if os.access(path, os.X_OK) else None
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """A headless Chromium session; a context manager that quits it and removes its profile."""

    def __init__(self, width=1400, height=1000):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError as error:
            raise BrowserUnavailable(f"python3-selenium is not installed ({error})")
        chromium = _find("VISTREL_CHROMIUM", ["chromium", "chromium-browser"])
        driver = _find("VISTREL_CHROMEDRIVER", ["chromedriver"])
        if not chromium:
            raise BrowserUnavailable("chromium not found (PATH or VISTREL_CHROMIUM)")
        if not driver:
            raise BrowserUnavailable("chromedriver not found (PATH or VISTREL_CHROMEDRIVER)")
        self.profile = tempfile.mkdtemp(prefix="vistrel_report_browser_")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--hide-scrollbars", f"--user-data-dir={self.profile}",
                     f"--window-size={width},{height}"]:
            options.add_argument(flag)
        # every request the page makes is logged, so a test can tell none left the report
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses its sandbox as root
        try:
            self.driver = webdriver.Chrome(service=Service(executable_path=driver),
                                           options=options)
        except Exception as error:  # any failure to start is the browser being unavailable
            shutil.rmtree(self.profile, ignore_errors=True)
            first_line = str(error).strip().splitlines()[0] if str(error).strip() else repr(error)
            raise BrowserUnavailable(f"chromium did not start: {first_line}")
        self.driver.set_window_size(width, height)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def requested_urls(self, page_url):
        """URLs requested for the page at page_url (from the browser's performance log), leaving
        out the browser's own pages such as its new tab."""
        import json
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent" and \
                    message["params"].get("documentURL") == page_url:
                urls.append(message["params"]["request"]["url"])
        return urls

    def open_report(self, index_html, timeout=60):
        """Opens the report and waits until its script has built the page."""
        from selenium.webdriver.support.ui import WebDriverWait
        self.driver.get("file://" + os.path.abspath(index_html))
        WebDriverWait(self.driver, timeout).until(
            lambda d: d.execute_script(
                "return document.documentElement.getAttribute('data-ready') === '1'"))

    def wait_for_images(self, timeout=30):
        """Waits until every image in the window has loaded (or failed to)."""
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, timeout).until(lambda d: d.execute_script(
            "return Array.from(document.images).filter(function (img) {"
            " var r = img.getBoundingClientRect();"
            " return img.getAttribute('src') && r.width > 0 && r.bottom > 0 &&"
            " r.top < window.innerHeight; }).every(function (img) { return img.complete; });"))


def _select(driver, element_id, text):
    from selenium.webdriver.support.ui import Select
    Select(driver.find_element("id", element_id)).select_by_visible_text(text)


def main(argv):
    parser = argparse.ArgumentParser(description="Screenshot of an evaluation report.")
    parser.add_argument("report", help="the report's index.html")
    parser.add_argument("out", help="PNG file to write")
    parser.add_argument("--width", type=int, default=1400)
    parser.add_argument("--height", type=int, default=1000)
    parser.add_argument("--full", action="store_true", help="the whole page, not the window")
    parser.add_argument("--sort", help="sort the photos by this method's figure")
    parser.add_argument("--figure", default="max F", help="the figure to sort by")
    parser.add_argument("--open-photo", help="show this photo full size")
    parser.add_argument("--hover", action="store_true",
                        help="hold the pointer over the F chart, showing its values")
    args = parser.parse_args(argv)
    try:
        browser = Browser(args.width, args.height)
    except BrowserUnavailable as error:
        print(f"report_browser: {error}", file=sys.stderr)
        return 2
    with browser:
        driver = browser.driver
        browser.open_report(args.report)
        if args.sort:
            _select(driver, "sort-key", args.sort)
            _select(driver, "sort-figure", args.figure)
        if args.hover:
            from selenium.webdriver.common.action_chains import ActionChains
            chart = driver.find_element("css selector", "#chart-f svg")
            ActionChains(driver).move_to_element_with_offset(chart, 40, -20).perform()
        if args.open_photo:
            row = driver.find_element("css selector",
                                      f"#photos .body > .row[data-name='{args.open_photo}']")
            row.find_elements("css selector", "[role=cell]")[2].click()
        browser.wait_for_images()
        if args.full:
            # the window's own bars take part of its height
            height, bars = driver.execute_script(
                "return [document.documentElement.scrollHeight,"
                " window.outerHeight - window.innerHeight];")
            driver.set_window_size(args.width, height + bars)
            browser.wait_for_images()
        driver.save_screenshot(args.out)
    print(f"report_browser: wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
