"""The program as a user starts it: a private Xvfb, a fresh home folder, the
web server on a free loopback port; stopped by SIGTERM (or left to stop on
its own). Every wait is bounded.
"""

import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import screen_text
import xdriver

# The exit code of a test that cannot run here (a tool missing): skipped,
# except under QL_NO_SKIPS, which CI sets where every tool is installed:
# there it fails, so a broken install does not pass as a green run.
SKIP = 1 if os.environ.get("QL_NO_SKIPS") else 77


class Checks:
    """Prints "ok"/"FAIL" lines and counts the failures."""

    def __init__(self):
        self.failures = 0

    def __call__(self, name, good, detail=""):
        print(("ok   " if good else "FAIL ") + name + ("" if good or not detail else ": " + str(detail)),
              flush=True)
        if not good:
            self.failures += 1
        return good


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Xvfb:
    def __init__(self, width=1424, height=872):
        if shutil.which("Xvfb") is None:
            print("Xvfb is not installed: skipped")
            sys.exit(SKIP)
        read, write = os.pipe()
        # A key is pressed and let go by the script a few hundredths of a
        # second apart; a script held up longer than the server's repeat
        # delay (a loaded machine) would make the server repeat the key, and
        # the window would take two presses where one was meant.
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-ardelay", "60000",
             "-screen", "0",
             "%dx%dx24" % (width, height)], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        end = time.monotonic() + 20
        while time.monotonic() < end and not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def thread_stacks(pid):
    """Every thread of a running process with its stack's frames in the
    program's own code (gdb, when there), else "": short enough to print
    whole, so the thread a hang is about is never cut off."""
    gdb = shutil.which("gdb")
    if gdb is None:
        return ""
    try:
        full = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""
    kept, frames = [], 0
    for line in full.splitlines():
        if line.startswith("Thread "):
            kept.append(line)
            frames = 0
        elif line.startswith("#") and frames < 12 and (" quillon::" in line or frames == 0):
            kept.append("  " + re.sub(r" \(.*?\) at ", " at ", line)[:200])
            frames += 1
    return "\n".join(kept)


@contextlib.contextmanager
def window_manager(check):
    """openbox on the display of the newest Xvfb, there once it marks the
    root as a window manager does; stopped on leaving."""
    manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        d = xdriver.Driver()
        check("the window manager runs", bool(xdriver.wait_for(
            lambda: xdriver.window_property(d, d.root, "_NET_SUPPORTING_WM_CHECK"), 20)))
        # It answers map requests only once its start has ended, which it
        # marks nowhere.
        time.sleep(1.0)
        yield d
    finally:
        manager.terminate()
        manager.wait(timeout=10)


class Program:
    """quillon in a work folder of its own; `home` survives restarts."""

    def __init__(self, program, work):
        self.program, self.work = program, work
        self.home = os.path.join(work, "home")
        self.run = os.path.join(work, "run")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.run, exist_ok=True)
        self.process = None
        self.port = None
        self.runs = 0
        self.log_path = os.path.join(work, "log")
        # The entries of QUIET_WARNINGS a test leaves as they are.
        self.warned = ()

    def start(self, *arguments, web=True, wait_window=True):
        self.runs += 1
        first = not os.path.exists(os.path.join(self.home, ".quillon.rc"))
        quiet_warnings(self.home, keep=self.warned)
        # A log per start: a run's last words stay for the failure report.
        self.log_path = os.path.join(self.work, "log-%d" % self.runs)
        for _ in range(5):
            self.port = free_port() if web else None
            args = [self.program] + (["-p", str(self.port)] if web else []) + list(arguments)
            env = dict(os.environ, HOME=self.home)
            self.log = open(self.log_path, "w")
            self.process = subprocess.Popen(args, cwd=self.run, env=env, stdout=self.log,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            if not web:
                return True
            end = time.monotonic() + 60
            while time.monotonic() < end:
                text = self.output()
                if "Opened web server http socket on port %d" % self.port in text:
                    break
                if "Opening web server http socket on port %d failed" % self.port in text:
                    break
                if self.process.poll() is not None:
                    return False
                time.sleep(0.1)
            if "Opening web server http socket on port %d failed" % self.port in self.output():
                self.stop()
                continue
            self.driver = xdriver.Driver(self.port)
            if first:
                quiet_warnings_now(self.driver, keep=self.warned)
            if wait_window:
                self.wait_for_window()
            return True
        return False

    def output(self):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_for_window(self, seconds=150):
        """Waits until the window shows its pages (the top bar's pixels are
        not all the ground) and then for the page area to settle (the side
        bar's mini meters move all the time). The page area is left in
        `driver.page`. A sanitizer build on a loaded machine shows its first
        pages about a minute after the start: the bound keeps a margin over
        that (a window that shows them ends the wait at once)."""
        d = self.driver
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            s = d.capture()
            colours = {s.at(x, 16) for x in range(0, s.width, 7)}
            if len(colours) > 2:
                break
            time.sleep(0.2)
        d.page = xdriver.page_area(d.capture())
        picture = d.settle(seconds=20, box=d.page)
        d.page = xdriver.page_area(picture)
        return picture

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self, timeout=60):
        """SIGTERM; the exit code, or None when it had to be killed."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            # A stop that hangs says where only in its threads' stacks.
            stacks = thread_stacks(self.process.pid)
            self.process.kill()
            self.process.wait()
            code = None
            if stacks:
                print("     the program did not end %d s after SIGTERM; its threads:\n%s" %
                      (timeout, stacks))
        self.process = None
        self.log.close()
        if code != 0:
            # A stop that failed says why only in the program's own words.
            print("     the program ended with %s; its last words:\n%s" %
                  (code, self.output()[-3000:]))
        return code


class Session:
    """An Xvfb and a program under it, cleaned up on leaving."""

    def __init__(self, program, width=1424, height=872):
        self.work = tempfile.mkdtemp(prefix="quillon-gui-")
        self.xvfb = Xvfb(width, height)
        self.program = Program(program, self.work)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.program.process is not None:
            self.program.stop(timeout=30)
        self.xvfb.stop()
        keep = os.environ.get("QL_KEEP_GUI_WORK")
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return False

    def start_on_structure(self, check, structure):
        """Starts the program on the structure document STRUCTURE (written as
        its SA.json) with the pointer parked in the screen's far corner, away
        from every control; gives the driver and that corner."""
        with open(os.path.join(self.program.run, "SA.json"), "w") as f:
            json.dump(structure, f)
        check("program started", self.program.start())
        d = self.program.driver
        corner = (d.width - 1, d.height - 1)
        d.move(*corner)
        return d, corner

    def screenshot(self, name):
        """Saves the screen as NAME.png in QL_GUI_SHOTS (when set): a record of
        what the checks saw."""
        folder = os.environ.get("QL_GUI_SHOTS")
        picture = self.program.driver.capture()
        if folder:
            os.makedirs(folder, exist_ok=True)
            picture.save_png(os.path.join(folder, name + ".png"))
        return picture


# The warnings the program raises on its own from what it measures (no or
# low input, an idle AGC, a busy noise gate or BS412 control, the CPU load,
# an output buffer adrift): an engineer who knows them ticks "Don't show
# this warning again" once, and a settings file a test starts with has them
# ticked, so their notices never lie over the page a check reads. A first
# start keeps its missing settings file (one written would make it no first
# start): there the choices are ticked through "/json" once the program
# answers. The warnings a check concerns are left as they are.
QUIET_SECTION = "[Quillon Configuration]"
QUIET_WARNINGS = (
    "Don't show no input warning", "Don't show low input level warning",
    "Don't show AGC level warning", "Don't show Noise Gate warning", "Don't show BS412 warning",
    "Don't show high CPU load warning", "Don't show Normal Output buffer warning warning",
    "Don't show FM Output buffer warning warning")
# The same choices' ids, in that order, for a first start (below).
QUIET_WARNING_IDS = (6726, 5079, 5078, 5077, 5080, 5305, 7841, 7842)
# The stored key of "Don't warn me again".
DONT_WARN_KEY = "1"


def quiet_warnings(home, keep=()):
    """Ticks "Don't show this warning again" in the settings file of HOME
    (when there is one) for the warnings of QUIET_WARNINGS but those of
    KEEP."""
    path = os.path.join(home, ".quillon.rc")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    missing = []
    for entry in QUIET_WARNINGS:
        if entry in keep:
            continue
        at = [i for i, line in enumerate(lines) if line.startswith(entry + "=")]
        for i in at:
            lines[i] = entry + "=" + DONT_WARN_KEY
        if not at:
            missing.append(entry + "=" + DONT_WARN_KEY)
    if missing:
        if QUIET_SECTION in lines:
            at = lines.index(QUIET_SECTION) + 1
            lines[at:at] = missing
        else:
            if lines and lines[-1] == "":
                lines.pop()
            lines += [QUIET_SECTION] + missing + [""]
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))


def quiet_warnings_now(driver, keep=()):
    """On a first start (no settings file to tick them in) the same
    choices ticked through "/json" as soon as the web server answers:
    without an input the processing runs ahead of the clock, and the no
    input warning stands over the page within half a minute."""
    driver.request({str(i): {"new_value": DONT_WARN_KEY}
                    for entry, i in zip(QUIET_WARNINGS, QUIET_WARNING_IDS) if entry not in keep})


def start_settled(program, check, name):
    """The program started, checked under NAME, the pointer parked in the
    corner and three seconds for the first readings; its driver, or None
    when it did not start."""
    started = program.start()
    check("%s: program started" % name, started)
    if not started:
        return None
    d = program.driver
    d.move(d.width - 1, d.height - 1)
    time.sleep(3)
    return d


def fed_seconds(program):
    """Seconds of sound the program's FFmpeg inputs have written to it (raw
    16-bit samples at the rate and channel count of their command lines;
    their few lines of log count for nothing), less what the pipe between
    holds: how far into its programme the program is, whatever the clock
    says on a loaded machine."""
    if not program.running():
        return 0.0
    return max(0.0, _written_seconds(program.process.pid) - PIPE_SECONDS)


def _written_seconds(pid):
    seconds = 0.0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            if stat.split(" (", 1)[1].split(") ", 1)[0] != "ffmpeg" or \
                    int(stat.rsplit(") ", 1)[1].split()[1]) != pid:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().decode(errors="replace").split("\0")
            with open("/proc/%s/io" % entry) as f:
                written = int(dict(line.split(": ", 1) for line in f)["wchar"])
        except (OSError, IndexError, KeyError, ValueError):
            continue
        last = max(i for i, w in enumerate(words) if w == "-ar") if "-ar" in words else None
        if last is None or "-ac" not in words[last:]:
            continue
        rate = int(words[last + 1])
        channels = int(words[words.index("-ac", last) + 1])
        seconds += written / (rate * channels * 2.0)
    return seconds


# What the pipe between FFmpeg and the program holds at most, in seconds of
# sound: written there, not yet taken.
PIPE_SECONDS = 0.5


def programme_fed(program, seconds, patience=60.0):
    """Waits (up to PATIENCE) until the program has taken SECONDS of its FFmpeg
    input's programme: a check of what the programme does to a stage is
    judged once it has reached it, which a loaded machine's slow start puts
    off. Whether it has."""
    return bool(xdriver.wait_for(lambda: fed_seconds(program) >= seconds, patience, pause=0.2))


def configure_ffmpeg_input(program, path):
    """The few lines a station engineer sets first: the FFmpeg input playing
    the file PATH."""
    with open(os.path.join(program.home, ".quillon.rc"), "w") as f:
        f.write("[Global soundcard settings]\nFFmpeg executable path=ffmpeg\n"
                "[Soundcard - Input]\nDevice ID=Stream or file (via FFmpeg)\n"
                "Stream URI=%s\n" % path)


def write_start_page(program, widgets):
    """A structure document of one start page holding the parameters
    WIDGETS, as the program's SA.json."""
    with open(os.path.join(program.run, "SA.json"), "w") as f:
        json.dump({"pages": [structure_page(23044, "/", widgets, home=True)]}, f)


def structure_page(title, url, widgets, home=False):
    """One page of a structure document: a section with one menu of TITLE
    holding the parameters WIDGETS, at URL; HOME makes it the start page."""
    p = {"page": [title, -1], "url": url,
         "pageContents": [{"section": [-1, -1], "sectionContents": [
             {"menu": [title, -1], "menuWidgets": [{"widget": [w, -1]} for w in widgets]}]}]}
    if home:
        p["navigationOptions"] = [{"isHomepage": True}]
    return p


def question_buttons(d, before, box=None):
    """The close question's text runs, top to bottom, once it shows over
    the box (the page area by default: the side bar's mini meters beside it
    move on their own); (None, []) when nothing shows within 10 s."""
    box = box or d.page
    shown = xdriver.wait_for(lambda: d.capture().differs(before, box=box), 10)
    if not shown:
        return None, []
    picture = d.settle(seconds=5, box=box)
    changed = picture.differs(before, box=box)
    runs = sorted(screen_text.text_runs(picture, box=changed),
                  key=lambda r: r.box[1]) if changed else []
    return picture, runs


def answers(runs):
    """Click points of No and Yes: the answers stand one below the other,
    No first and "Yes, and don't ask again" last, Yes midway between."""
    no, last = runs[2].box, runs[-1].box
    x = (no[0] + no[2]) // 2
    no_y, last_y = (no[1] + no[3]) // 2, (last[1] + last[3]) // 2
    return (x, no_y), (x, (no_y + last_y) // 2)


def page_rows(picture, page, indent=10):
    """The y centres of the rows of the page area PAGE on PICTURE, top to
    bottom (the page's title first), found from their captions at the
    area's left edge: within INDENT pixels of it (a tick box's caption
    stands after its box)."""
    x0, y0, _, y1 = page
    runs = [r for r in screen_text.text_runs(picture, box=(x0, y0, x0 + 400, y1))
            if r.box[0] < x0 + indent]
    return sorted((r.box[1] + r.box[3]) // 2 for r in runs)
