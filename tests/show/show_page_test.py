#!/usr/bin/python3
"""The live page of `resmin --show` in a real browser: headless Chromium driven by Selenium.

Run by CTest with RESMIN_BIN (the tool) and RESMIN_SHOW_ARTIFACTS (a folder for screenshots).
"""
import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

RESMIN = os.environ["RESMIN_BIN"]
ARTIFACTS = os.environ["RESMIN_SHOW_ARTIFACTS"]
WINDOW = (1600, 1000)  # browser window, pixels
WAIT = 20  # seconds any awaited state of a page or a run may take

URL_LINE = re.compile(r"^resmin: the run is shown at (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))$")

# A bounded problem whose residual pauses at each evaluation: long enough to watch and stop.
SLOW_BOUNDED = [
    "-o", "display=iter", "-o", "showstatus=iterplusbounds",
    "--define", "f=@(x) [10*(x(2)-x(1)^2); 1-x(1); x(3)-2; pause(0.1)]",
    "f", "[-1.2; 1; 0]", "[-2; -2; -1]", "[0.5; 2; 1]",
]
# A quick bounded run (19 iterations); with a short pause it takes about a second.
QUICK_BOUNDED = [
    "-o", "showstatus=iterplusbounds",
    "--define", "f=@(x) [10*(x(2)-x(1)^2); 1-x(1); pause(0.02)]",
    "f", "[-1.2; 1]", "[-2; -2]", "[0.5; 2]",
]


class Run:
    """resmin --show ARGS, started; the URL read from its first stderr line."""

    def __init__(self, *args):
        self.process = subprocess.Popen([RESMIN, "--show", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        first = self.process.stderr.readline().rstrip("\n")
        match = URL_LINE.match(first)
        if not match:
            self.process.kill()
            raise AssertionError("no URL line on stderr: %r" % first)
        self.url, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
        self.base = "http://127.0.0.1:%d" % self.port

    def wait_for_line(self, text):
        """Reads stderr up to a line that holds `text`."""
        for line in self.process.stderr:
            if text in line:
                return line
        raise AssertionError("stderr ended without %r" % text)

    def finish(self, interrupt=False):
        """Waits for the end (after a Ctrl-C when asked); gives (status, stdout, stderr)."""
        if interrupt:
            self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=WAIT)
        return self.process.returncode, out, err

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def status_of(url, method="GET"):
    """The HTTP status of a request and its body."""
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method=method), timeout=WAIT) as r:
            return r.status, r.read(200).decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def first_event(run, wanted):
    """The data of the first event called `wanted` of the run's stream, decoded."""
    with urllib.request.urlopen(run.base + "/events?token=" + run.token, timeout=WAIT) as stream:
        name = None
        for raw in stream:
            line = raw.decode().rstrip("\n")
            if line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: ") and name == wanted:
                return json.loads(line[len("data: "):])
    raise AssertionError("the stream ended without %s" % wanted)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[1:4] == b"PNG", path
    return struct.unpack(">II", head[16:24])


def chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % WINDOW):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.profile = tempfile.TemporaryDirectory(prefix="resmin-show-chromium-")
        cls.browser = chromium(cls.profile.name)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.profile.cleanup()

    def wait_for(self, condition, what):
        return WebDriverWait(self.browser, WAIT).until(lambda b: condition(b), what)

    def progress_texts(self, browser):
        """The texts of the progress window as the page has them (empty before they arrive)."""
        found = browser.find_elements(By.CSS_SELECTOR,
                                      "figure[data-name='Progress Information'] pre")
        return found[0].get_attribute("textContent") if found else ""

    def iteration(self, browser):
        match = re.search(r"Iteration =\s+(\d+)", self.progress_texts(browser))
        return int(match.group(1)) if match else None

    def test_page_follows_a_bounded_run_and_stop_ends_it(self):
        run = Run(*SLOW_BOUNDED)
        try:
            b = self.browser
            b.get(run.url)
            window = self.wait_for(lambda b: b.find_elements(
                By.CSS_SELECTOR, "figure[data-name='Progress Information'][data-plots='2']"),
                "the large progress window with its two tracking plots")[0]
            picture = window.find_element(By.TAG_NAME, "img")
            self.assertEqual((picture.get_attribute("width"), picture.get_attribute("height")),
                             ("950", "520"))
            self.wait_for(lambda b: b.execute_script(
                "return arguments[0].complete && arguments[0].naturalWidth > 0", picture),
                "the picture drawn")
            first = self.wait_for(lambda b: self.iteration(b), "an iteration number")
            later = self.wait_for(lambda b: (self.iteration(b) or 0) >= first + 2 and
                                  self.iteration(b), "the iteration number advancing")
            self.assertGreater(later, first)
            lines = b.find_element(By.ID, "lines").get_attribute("textContent")
            self.assertIn("Iteration  Func-count", lines)

            shot = os.path.join(ARTIFACTS, "show-running.png")
            self.assertTrue(b.save_screenshot(shot))
            viewport = b.execute_script("return [innerWidth, innerHeight]")
            self.assertEqual(png_size(shot), tuple(viewport))
            self.assertGreater(os.path.getsize(shot), 50_000, "a drawn page, not a blank one")

            window.find_element(By.XPATH, ".//button[.='STOP Execution']").click()
            status, out, err = run.finish()
            self.assertEqual(status, 0, err)
            self.assertIn("Exiting per request.", out)
            self.assertIn("exit flag -1:", out)

            ended = self.wait_for(lambda b: b.find_elements(By.CSS_SELECTOR, "#status.ended"),
                                  "the page saying the run ended")[0]
            self.assertEqual(ended.text, "The run has ended. The page keeps the last figures.")
            self.assertTrue(b.find_elements(
                By.CSS_SELECTOR, "figure[data-name='Algorithm Performance Statistics'] img"))
            stop = b.find_element(By.CSS_SELECTOR, "figure[data-name='Progress Information'] button")
            self.assertEqual(stop.get_attribute("textContent"), "Close optimization windows")
            self.assertFalse(stop.is_enabled())
            self.assertIn("Exiting per request.",
                          b.find_element(By.ID, "lines").get_attribute("textContent"))
            b.save_screenshot(os.path.join(ARTIFACTS, "show-ended.png"))
        finally:
            run.kill()

    def test_page_counts_the_fits_of_a_batch(self):
        with tempfile.TemporaryDirectory(prefix="resmin-show-batch-") as folder:
            for name, rows in (("a", "1 2\n2 4.1\n3 5.9\n"), ("b", "1 3\n2 6.1\n"),
                               ("c", "1\n2\n")):  # c lacks the column P2: that fit fails
                with open(os.path.join(folder, name + ".txt"), "w") as f:
                    f.write(rows)
            run = Run("--show-keep", "--data", os.path.join(folder, "*.txt"), "P2 - x(1)*P1", "1")
            try:
                run.wait_for_line("until Ctrl-C")
                self.browser.get(run.url)
                batch = self.wait_for(lambda b: b.find_element(By.ID, "batch").text,
                                      "the batch's progress")
                self.assertEqual(batch, "Fits done: 3 of 3 (1 failed)")
                rows = self.browser.find_element(By.ID, "lines").get_attribute("textContent")
                self.assertRegex(rows, r"a\.txt +1 ")
                self.assertIn("Unknown variable 'P2'", rows)
                self.assertEqual(self.browser.find_element(By.ID, "status").text,
                                 "The run has ended. The page stays until Ctrl-C in the terminal.")
                status, out, err = run.finish(interrupt=True)
                self.assertEqual(status, 3, err)
            finally:
                run.kill()


class Requests(unittest.TestCase):
    def test_requests_without_the_token_are_refused_and_do_nothing(self):
        run = Run(*QUICK_BOUNDED)
        try:
            buttons = first_event(run, "figures")["figures"][0]["buttons"]
            self.assertEqual([b["text"] for b in buttons], ["STOP Execution"])
            press = "/press?button=" + buttons[0]["id"]
            for path, method in (("/", "GET"), ("/?token=", "GET"), ("/events", "GET"),
                                 (press, "POST"), (press + "&token=" + "0" * 32, "POST"),
                                 ("/favicon.ico", "GET"), ("/../etc/passwd", "GET")):
                with self.subTest(path=path, method=method):
                    self.assertEqual(status_of(run.base + path, method)[0], 403)
            self.assertEqual(status_of(run.base + "/nothing?token=" + run.token)[0], 404)
            self.assertEqual(status_of(run.base + "/press?button=1&token=" + run.token, "POST"),
                             (404, "No such button\n"))
            status, out, err = run.finish()
            self.assertEqual(status, 0, err)
            self.assertNotIn("Exiting per request.", out)
            self.assertRegex(out, r"exit flag [1-9]")
        finally:
            run.kill()

    def test_an_error_ends_the_page_with_its_message(self):
        # The pause gives the stream time to connect before the run fails.
        run = Run("--define", "f=@(x) [x(1) - 1; pause(2); error('no data for %d', 3)]", "f", "0")
        try:
            end = first_event(run, "end")
            status, out, err = run.finish()
            self.assertEqual(status, 1)
            self.assertEqual(err, "resmin: error: no data for 3\n")
            self.assertEqual(end, {"message": "The run ended with an error: no data for 3",
                                   "keep": False})
        finally:
            run.kill()

    def test_two_runs_at_once_get_their_own_ports_and_tokens(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            free_port = s.getsockname()[1]
        first = Run("--show-keep", "[x(1) - 1]", "0")
        second = Run("--show-keep", "--show-port", str(free_port), "[x(1) - 2]", "0")
        try:
            self.assertEqual(second.port, free_port)
            self.assertNotEqual(first.port, second.port)
            self.assertNotEqual(first.token, second.token)
            for run, other in ((first, second), (second, first)):
                self.assertEqual(status_of(run.base + "/?token=" + run.token)[0], 200)
                self.assertEqual(status_of(run.base + "/?token=" + other.token)[0], 403)
            # The kept page still serves the finished run until Ctrl-C, which ends it cleanly.
            for run in (first, second):
                self.assertIn(run.url, run.wait_for_line("until Ctrl-C"))
                self.assertEqual(status_of(run.base + "/?token=" + run.token)[0], 200)
                status, out, err = run.finish(interrupt=True)
                self.assertEqual(status, 0, err)
                self.assertIn("exit flag 1:", out)
        finally:
            first.kill()
            second.kill()


if __name__ == "__main__":
    unittest.main(verbosity=2)
