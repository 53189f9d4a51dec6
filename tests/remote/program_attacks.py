#!/usr/bin/env python3
"""The running program's web server against hostile pages and patient
attackers, on loopback: `quillon --no-gui -p PORT` with a fresh home, each
attack bounded in time, another client timed meanwhile. Prints one line of
figures per attack and fails when a figure is out of its bound.

Usage: program_attacks.py QUILLON [ATTACK...]   (default: every attack)
"""
import json
import multiprocessing
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DIGEST = "5fe4e58c43a7e7c4381c06d6bd515755967610801c51b5b16265831959d06630"
WRONG = "7" * 64
guess_count = [0]


def wrong_guess():
    """A wrong password not sent before: the same wrong one again is neither
    hashed nor counted again, so a guesser tries new ones."""
    guess_count[0] += 1
    return "%064x" % (0x7777 << 200 | os.getpid() << 32 | guess_count[0])
EQUALIZER_ON = 1003
PROTECTION = 7854
NEW_PROTECTION, NEW_PASSWORD, NEW_PASSWORD_AGAIN = 23054, 23065, 23075
TYPED_PASSWORD, LOG_IN, APPLY_ACCOUNTS = 23623, 23673, 23165
SLOTS = 8
REMOTE_CONTROL_VIEW = 10
WEB_HOST = "processor.example"

port = 0
failures = []
figures = []
# A program built with the sanitizers answers several times slower: the
# bounds on another client's waits stretch by this much there (set in
# main; the release build is held to the figures themselves).
slowdown = 1


def instrumented(program):
    import mmap
    with open(program, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        return m.find(b"__asan_init") >= 0 or m.find(b"__tsan_init") >= 0


def check(name, ok, text):
    line = ("ok   " if ok else "FAIL ") + name + ": " + text
    print(line, flush=True)
    figures.append(line)
    if not ok:
        failures.append(name)


# ---- talking to the server ----


def connect(src="127.0.0.1", timeout=10.0, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if receive_buffer:
        # Before the connect: the window the peer is offered follows it.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((src, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_all(s):
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionError):
        pass
    return data


def raw(text, src="127.0.0.1", timeout=10.0):
    s = connect(src, timeout)
    try:
        s.sendall(text if isinstance(text, bytes) else text.encode())
        return read_all(s)
    finally:
        s.close()


def get(path, headers="", src="127.0.0.1", host=None, method="GET", timeout=10.0):
    host = host or "127.0.0.1:%d" % port
    return raw("%s %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (method, path, host, headers), src, timeout)


def status(reply):
    return reply.split(b"\r\n", 1)[0].decode(errors="replace")


def body(reply):
    return reply.split(b"\r\n\r\n", 1)[-1].decode(errors="replace")


def self_referer():
    return "Referer: http://127.0.0.1:%d/index.html\r\n" % port


def set_member(item, value):
    return '"%d":{"new_value":"%s"}' % (item, value)


def script_json(items, session=-1, src="127.0.0.1"):
    """A station's script: says it is one."""
    reply = get("/json%d/{%s}" % (session, items), "X-Requested-With: script\r\n", src)
    try:
        return json.loads(body(reply))
    except ValueError:
        return {}


def read_value(item, session=-1, src="127.0.0.1", headers="", timeout=10.0):
    reply = get('/json%d/{"%d"}' % (session, item), headers, src, timeout=timeout)
    try:
        answer = json.loads(body(reply))
    except ValueError:
        return None
    # A refusal can come as a bare JSON text: no value then, not a crash.
    member = answer.get(str(item)) if isinstance(answer, dict) else None
    return member.get("value") if isinstance(member, dict) else member


def page_session(src="127.0.0.1", timeout=10.0):
    m = re.search(rb'GUI_INDEX = "(-?\d+)"', get("/objects.js", self_referer(), src, timeout=timeout))
    return int(m.group(1)) if m else -1


def view_of(session, src, timeout=10.0):
    """The view a page's session holds: the one typed-password item it sees."""
    ids = ",".join('"%d"' % (TYPED_PASSWORD + v) for v in range(1, SLOTS + 1))
    try:
        reply = json.loads(body(get("/json%d/{%s}" % (session, ids), self_referer(), src,
                                    timeout=timeout)))
    except ValueError:
        return -1
    for v in range(1, SLOTS + 1):
        if isinstance(reply.get(str(TYPED_PASSWORD + v)), dict):
            return v
    return -1


def log_in(session, view, digest, src, timeout=20.0):
    """A typed password sent with its button in one request, as a page does."""
    items = set_member(TYPED_PASSWORD + view, digest) + "," + set_member(LOG_IN + view, "1")
    get("/json%d/{%s}" % (session, items), self_referer(), src, timeout=timeout)


def logged_in_as_admin(session, src):
    """The protection switch is seen only with the administration right."""
    value = read_value(PROTECTION, session, src, self_referer())
    return value is not None and value != "parameter not visible"


def admin_page(src):
    session = page_session(src)
    view = view_of(session, src)
    log_in(session, view, DIGEST, src)
    return session, view


def wait_until(condition, seconds):
    """Whether `condition` held within `seconds`, asked every 0.2 s."""
    end = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.2)


def accounts_on():
    script_json(",".join([set_member(NEW_PROTECTION, "1"), set_member(NEW_PASSWORD, DIGEST),
                          set_member(NEW_PASSWORD_AGAIN, DIGEST),
                          set_member(TYPED_PASSWORD + REMOTE_CONTROL_VIEW, DIGEST)]))
    script_json(set_member(APPLY_ACCOUNTS, "1"))
    # The apply takes effect on the program's next pass, which a loaded
    # machine delays: waited for, not read once.
    return wait_until(lambda: read_value(PROTECTION) == "parameter not visible", 30)


class Prober(threading.Thread):
    """A client at `src` asking `path` every 100 ms: its reply times, and
    for each the server's threads' CPU time and how much of `work` (a count
    of what the attackers got done) went by meanwhile."""

    def __init__(self, path, src, headers="", work=None):
        super().__init__(daemon=True)
        self.path, self.src, self.headers, self.count = path, src, headers, work or (lambda: 0)
        self.times, self.cpu, self.work, self.failed, self.running = [], [], [], 0, True
        self.ends = []  # when each reply was in, on the monotonic clock
        self.start()

    def run(self):
        while self.running:
            t = time.monotonic()
            cpu = server_cpu_seconds()
            done = self.count()
            try:
                reply = get(self.path, self.headers, self.src, timeout=40)
            except OSError:
                reply = b""
            self.ends.append(time.monotonic())
            self.times.append(self.ends[-1] - t)
            self.cpu.append(server_cpu_seconds() - cpu)
            self.work.append(self.count() - done)
            if not status(reply).startswith("HTTP/1.0 200"):
                self.failed += 1
            time.sleep(0.1)

    def finish(self):
        self.running = False
        self.join(60)
        return self

    def summary(self):
        if not self.times:
            return "no replies"
        ms = sorted(1000 * t for t in self.times)
        return ("%d replies, median %.0f ms, p95 %.0f ms, longest %.0f ms (the server's threads' "
                "CPU during a wait at most %.0f ms), %d failed") % (
                    len(ms), statistics.median(ms), ms[int(0.95 * (len(ms) - 1))], ms[-1],
                    1000 * self.longest_cpu(), self.failed)

    def longest(self):
        return max(self.times) if self.times else 1e9

    def longest_work(self):
        return max(self.work) if self.work else 1e9

    def longest_cpu(self):
        """The most CPU time the server's threads spent while one request
        waited: what the attack made the server do meanwhile, which a loaded
        machine does not stretch as it stretches the wall time."""
        return max(self.cpu) if self.cpu else 1e9


# ---- WebSockets ----

MASK = bytes([0x37, 0xFA, 0x21, 0x3D])


def frame(opcode, payload=b"", fin=True, rsv=0):
    f = bytes([(0x80 if fin else 0) | rsv | opcode])
    if len(payload) <= 125:
        f += bytes([0x80 | len(payload)])
    else:
        f += bytes([0x80 | 126, len(payload) >> 8, len(payload) & 0xFF])
    return f + MASK + bytes(b ^ MASK[i & 3] for i, b in enumerate(payload))


def open_websocket(src="127.0.0.1", receive_buffer=None):
    s = connect(src, receive_buffer=receive_buffer)
    s.sendall(("GET /websocket HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n" % port).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        c = s.recv(1)
        if not c:
            s.close()
            return None
        head += c
    if not head.startswith(b"HTTP/1.1 101 "):
        s.close()
        return None
    return s


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        c = s.recv(n - len(data))
        if not c:
            break
        data += c
    return data


def read_frame(s):
    """(first byte, payload) of a server frame; (0, b"") at the end."""
    try:
        h = read_exactly(s, 2)
        if len(h) < 2:
            return 0, b""
        n = h[1] & 0x7F
        if n == 126:
            n = int.from_bytes(read_exactly(s, 2), "big")
        elif n == 127:
            n = int.from_bytes(read_exactly(s, 8), "big")
        return h[0], read_exactly(s, n)
    except (socket.timeout, ConnectionError):
        return 0, b""


# ---- the attacks ----


def attack_foreign_page():
    """Requests a page of another site makes a browser send: <img>/<script>
    GETs with only a Referer (or nothing), against a --web-host name."""
    host = "%s:%d" % (WEB_HOST, port)
    before = read_value(EQUALIZER_ON)
    foreign = "Referer: http://attacker.example/page.html\r\n"
    change = "/json-1/{%s}" % set_member(EQUALIZER_ON, "0" if before == "1" else "1")
    takeover = [
        "/json-1/{%s}" % ",".join([set_member(NEW_PROTECTION, "1"), set_member(NEW_PASSWORD, WRONG),
                                   set_member(NEW_PASSWORD_AGAIN, WRONG)]),
        "/json-1/{%s}" % set_member(APPLY_ACCOUNTS, "1")]
    answers = []
    for headers in (foreign, ""):
        for path in [change] + takeover:
            answers.append(status(get(path, headers, host=host)).split(" ", 1)[-1])
    session_script = body(get("/objects.js", "", host=host))
    changed = int(read_value(EQUALIZER_ON) != before) + int(read_value(PROTECTION) != "0")
    check("foreign page", changed == 0 and 'GUI_INDEX = "-1"' in session_script,
          "%d of 6 requests (3 with another site's Referer, 3 without one) changed anything, "
          "answers %s; its script got session %s" % (
              changed, sorted(set(answers)), re.findall(r'GUI_INDEX = "(-?\d+)"', session_script)))
    # The station's own script and the client's own pages still change it.
    other = "0" if before == "1" else "1"
    script_json(set_member(EQUALIZER_ON, other))
    by_script = read_value(EQUALIZER_ON) == other
    get("/json-1/{%s}" % set_member(EQUALIZER_ON, before),
        "Referer: http://%s/index.html\r\n" % host, host=host)
    by_page = read_value(EQUALIZER_ON) == before
    check("own pages still change", by_script and by_page,
          "a script with X-Requested-With set the switch: %s; a page with its own Referer: %s"
          % (by_script, by_page))


def slow_uploads(seconds, path, src, other_path, other_src, other_headers=""):
    """Ten uploads from `src`, a byte every 4 s, reopened when cut, while
    `other_src` asks `other_path` every 100 ms."""
    running = [True]
    cut = [0]

    def upload():
        while running[0]:
            try:
                s = connect(src, 1.0)
                s.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: 500000\r\n\r\n"
                           % (path, port, self_referer())).encode())
                while running[0]:
                    s.sendall(b"a")
                    end = time.monotonic() + 4
                    got = None
                    while running[0] and time.monotonic() < end:
                        r, _, _ = select.select([s], [], [], 0.2)
                        if r:
                            got = s.recv(4096)
                            break
                    if got is not None:
                        cut[0] += 1
                        break
                s.close()
            except OSError:
                time.sleep(0.05)

    threads = [threading.Thread(target=upload, daemon=True) for _ in range(10)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    other = Prober(other_path, other_src, other_headers)
    time.sleep(seconds)
    other.finish()
    running[0] = False
    for t in threads:
        t.join(10)
    return cut[0], other


def attack_slow_uploads():
    path = '/json-1/{"%d"}' % EQUALIZER_ON
    quiet = recent_quiet_figures(path, "127.0.0.3")
    cut, other = slow_uploads(12, "/upload-1/preset.qls", "127.0.0.2", path, "127.0.0.3")
    served, quiet = served_as_when_quiet(other, quiet, lambda: quiet_figures(path, "127.0.0.3"))
    check("slow uploads", served and cut >= 10,
          "10 uploads of a byte every 4 s from one address for 12 s, %d cut; another address: %s "
          "(with no attack: median %.0f ms, p95 %.0f ms)" % (cut, other.summary(), *quiet))


def attack_slow_uploads_logged_in():
    session, view = admin_page("127.0.0.2")
    admin, admin_view = admin_page("127.0.0.3")
    path = '/json%d/{"%d"}' % (admin, EQUALIZER_ON)
    quiet = quiet_figures(path, "127.0.0.3", self_referer())
    cut, other = slow_uploads(12, "/upload%d/preset.qls" % session, "127.0.0.2", path, "127.0.0.3",
                              self_referer())
    served, quiet = served_as_when_quiet(
        other, quiet, lambda: quiet_figures(path, "127.0.0.3", self_referer()))
    check("slow uploads, logged in", served and cut >= 10,
          "the same from a logged-in page with the preset rights, %d cut; another page: %s (with "
          "no attack: median %.0f ms, p95 %.0f ms)" % (cut, other.summary(), *quiet))


def in_processes(count, target, *args):
    """`count` attackers, each a process of its own (so that the timed
    client shares no interpreter lock with them): target(index, stop,
    counters, *args); counters are three shared integers."""
    stop = multiprocessing.Event()
    counters = multiprocessing.Array("q", 3)
    procs = [multiprocessing.Process(target=target, args=(i, stop, counters) + args, daemon=True)
             for i in range(count)]
    for p in procs:
        p.start()

    def finish():
        stop.set()
        for p in procs:
            p.join(30)
        return list(counters)

    finish.counters = counters
    return finish


def guesser(g, stop, counters, server_port):
    """Wrong passwords from a fresh address after every five, as from the
    addresses of a whitelisted subnet."""
    global port
    port = server_port
    for k in range(60000):
        src = "127.%d.%d.%d" % (100 + g, k // 250, k % 250 + 1)
        session = page_session(src)
        view = view_of(session, src)
        for _ in range(5):
            if stop.is_set():
                return
            t = time.monotonic()
            log_in(session, view, wrong_guess(), src)
            with counters.get_lock():
                counters[0] += 1
                counters[1] += time.monotonic() - t >= 0.04


def attack_guessing():
    """Six guessers on fresh addresses, each from its own page."""
    admin, _ = admin_page("127.0.0.3")
    # What one hashed check costs in page faults, one refused at once, and
    # the new page each fresh address opens.
    src = "127.0.99.1"
    session = page_session(src)
    view = view_of(session, src)

    def cost_of(step, times):
        """Page faults and the server's threads' CPU time a step costs."""
        f, cpu = minor_faults(), server_cpu_seconds()
        for _ in range(times):
            step()
        return (minor_faults() - f) / times, (server_cpu_seconds() - cpu) / times

    hash_faults, hash_cpu = cost_of(lambda: log_in(session, view, wrong_guess(), src), 5)
    refused_faults, _ = cost_of(lambda: log_in(session, view, wrong_guess(), src), 20)
    fresh = iter(range(1, 250))
    page_faults, _ = cost_of(lambda: view_of(page_session("127.0.98.%d" % next(fresh)), src), 5)
    faults0 = minor_faults()
    cpu0 = server_cpu_seconds()
    finish = in_processes(6, guesser, port)
    other = Prober('/json-1/{"%d"}' % EQUALIZER_ON, "127.0.0.4")
    page = Prober('/json%d/{"%d"}' % (admin, EQUALIZER_ON), "127.0.0.3", self_referer())
    seconds = 60
    time.sleep(seconds)
    guesses, slow, _ = finish()
    other.finish()
    page.finish()
    cpu = server_cpu_seconds() - cpu0
    kept = logged_in_as_admin(admin, "127.0.0.3")
    # The page faults count the hashes, less what the refused checks, the
    # fresh addresses' pages and the timed clients' requests cost: at most
    # the server's bound of 30 a minute (the five of the address tried
    # first are counted above).
    requests = len(other.times) + len(page.times)
    hashes = (minor_faults() - faults0 - (guesses + requests) * refused_faults -
              guesses / 5 * page_faults) / max(hash_faults, 1000)
    # The server's work while a client waited, in hashed checks of its own
    # (timed above, on the machine as loaded as the guessers find it): a
    # loaded machine stretches the wait more than the work done meanwhile,
    # and slows a check as it slows the rest. Fewer than 15 (1 s of CPU at
    # 66 ms a check; up to 6 seen on a machine loaded 20 on 15 cores).
    waits = max(other.longest_cpu(), page.longest_cpu()) / max(hash_cpu, 0.01)
    check("guessing", waits < 15 and kept and hashes < 36,
          "6 guessers on fresh addresses for %d s: %d wrong log-ins, %d answered in 40 ms or more, "
          "%.1f hashed (page faults: %.0f a hashed check, %.0f one refused at once, %.0f a new "
          "page); the server's threads' CPU %.1f s, %.0f ms a hashed check, at most %.1f "
          "hashed checks' worth during a wait; another address: %s; admin page: %s; admin "
          "still logged in: %s" % (seconds, guesses, slow, hashes, hash_faults, refused_faults,
                                   page_faults, cpu, 1000 * hash_cpu, waits, other.summary(),
                                   page.summary(), kept))


def burster(i, stop, counters, server_port, sources):
    global port
    port = server_port
    while not stop.is_set():
        page_session(sources[i % len(sources)])
        with counters.get_lock():
            counters[0] += 1


def attack_session_bursts():
    """16 clients asking for new pages without a pause, from one address and
    then from eight, beside an administrator's polling page."""
    admin, view = admin_page("127.0.0.3")
    path = "/json%d/{}" % admin
    # What one of the admin's requests costs the server by itself, taken
    # from what the server did while one waited.
    own = []
    for _ in range(5):
        cpu0 = server_cpu_seconds()
        get(path, self_referer(), "127.0.0.3")
        own.append(server_cpu_seconds() - cpu0)
    own = statistics.median(own)
    for sources in (["127.0.0.2"], ["127.0.0.%d" % (40 + i) for i in range(8)]):
        finish = in_processes(16, burster, port, sources)
        cpu0 = server_cpu_seconds()
        page = Prober(path, "127.0.0.3", self_referer(), lambda: finish.counters[0])
        # The admin's page is the only other client meanwhile: its refused
        # requests tell a lost session, the log-in is asked after.
        time.sleep(10)
        stopped = time.monotonic()
        made = finish()[0]
        page.finish()
        cpu = server_cpu_seconds() - cpu0
        kept = page.failed == 0 and view_of(admin, "127.0.0.3") == view and \
            logged_in_as_admin(admin, "127.0.0.3")
        answered = sum(1 for t in page.ends if t < stopped)
        # Waiting behind the bursts is waiting while the server serves
        # them: counted in new pages' worth of the server's threads' CPU
        # time during one of the admin's requests, less what that request
        # cost by itself (not in the pages the bursters counted meanwhile: a
        # loaded machine holds their processes back with their replies in
        # hand and lets them count dozens at once, within a wait of 40 ms).
        # Never what they get in a second (made in 10 s, over 10), or,
        # where a loaded machine slows them to a crawl (169 in 10 s), four
        # rounds of the 16 (served in turn, the admin waits about one).
        # The figure counts all the server did while the admin's request
        # was out, its wait for the next block too, not only its place in
        # the instance lock's line. Beside a real-time load on two cores
        # the admin's requests took 1-3 s each, up to 58 % of a spell's
        # work during one wait. There the admin must still be
        # answered more than once while the bursts last (3 to 12 times
        # seen), where a server that passes it over while bursts last
        # answers it once, when they end.
        per_page = max(cpu - own * len(page.times), 1e-6) / max(made, 1)
        behind = max(page.longest_cpu() - own, 0) / per_page
        check("session bursts from %d address%s" % (len(sources), "es" if len(sources) > 1 else ""),
              kept and (behind < max(made / 10, 4 * 16) or answered >= 2),
              "%d new pages in 10 s, %.1f ms of the server's CPU a page; admin's session %s; its "
              "page: %s (%.0f ms for one request by itself), %d answered while the bursts lasted, "
              "at most %.0f new pages' worth of the server's work during one of its waits (%d "
              "new pages counted)" % (
                  made, 1000 * per_page, "kept, logged in" if kept else "lost",
                  page.summary(), 1000 * own, answered, behind, page.longest_work()))


def attack_lockout_behind_nat():
    """A guesser behind the same address as the administrator: five fast
    wrong guesses, then one every 12 s (five a minute)."""
    src = "127.0.0.60"
    logged, logged_view = admin_page(src)
    guesser = page_session(src)
    gview = view_of(guesser, src)
    for _ in range(5):
        log_in(guesser, gview, wrong_guess(), src)
    locked_at = time.monotonic()
    late = page_session(src)
    lview = view_of(late, src)
    got_in = None
    next_guess = time.monotonic() + 12
    while time.monotonic() - locked_at < 90:
        if time.monotonic() >= next_guess:
            log_in(guesser, gview, wrong_guess(), src)
            next_guess += 12
        log_in(late, lview, DIGEST, src)
        if logged_in_as_admin(late, src):
            got_in = time.monotonic() - locked_at
            break
        time.sleep(2)
    kept = logged_in_as_admin(logged, src)
    check("lockout behind one address", got_in is not None and got_in < 75 and kept,
          "the administrator at the guesser's address logged in %s after the lockout, the guesser "
          "going on at 5 a minute; a page logged in before kept its log-in: %s" % (
              "%.0f s" % got_in if got_in is not None else "not within 90 s", kept))


def attack_parked_flood():
    """256 pinging WebSockets and a new one every 0.1 s from one address,
    five pages of another address polling over theirs."""
    pages = [open_websocket("127.0.0.3") for _ in range(5)]
    drops = [0] * 5
    flood = []
    for _ in range(256):
        s = open_websocket("127.0.0.2")
        if s is not None:
            s.setblocking(False)
            flood.append(s)
    start = time.monotonic()
    next_new = start
    next_poll = start
    answered = 0
    while time.monotonic() - start < 15:
        now = time.monotonic()
        if now >= next_new:
            s = open_websocket("127.0.0.2")
            if s is not None:
                s.setblocking(False)
                flood.append(s)
            next_new += 0.1
        if now >= next_poll:
            for f in list(flood):
                try:
                    f.send(frame(9, b"p"))
                    while f.recv(65536):
                        pass
                    flood.remove(f)  # ended
                    f.close()
                except BlockingIOError:
                    pass
                except OSError:
                    flood.remove(f)
                    f.close()
            for i, p in enumerate(pages):
                ok = False
                if p is not None:
                    try:
                        p.sendall(frame(1, b"/json-1/{}"))
                        ok = read_frame(p)[0] == 0x81
                    except OSError:
                        ok = False
                if ok:
                    answered += 1
                else:
                    drops[i] += 1
                    if p is not None:
                        p.close()
                    pages[i] = open_websocket("127.0.0.3")
            next_poll += 0.25
        time.sleep(0.01)
    for s in flood + [p for p in pages if p is not None]:
        s.close()
    check("parked WebSocket flood", sum(drops) == 0,
          "256 + 150 WebSockets from one address in 15 s; 5 pages of another: %d answers, drops %s"
          % (answered, drops))


def attack_frames():
    cases = [
        ("ping with FIN clear", frame(9, b"p", fin=False), 1002),
        ("ping of 126 bytes", frame(9, b"p" * 126), 1002),
        ("RSV1 without an extension", frame(1, b"/json-1/{}", rsv=0x40), 1002),
        ("text not UTF-8", frame(1, b"/json-1/{\xc3\x28}"), 1007),
        ("close code 999", frame(8, (999).to_bytes(2, "big")), 1002),
        ("close of one byte", frame(8, b"\x03"), 1002),
        ("good ping", frame(9, b"p"), None),
    ]
    results = []
    ok = True
    for name, f, code in cases:
        s = open_websocket()
        s.sendall(f)
        first, payload = read_frame(s)
        s.close()
        if code is None:
            good = first == 0x8A and payload == b"p"
            got = "pong FIN set" if good else "0x%02X" % first
        else:
            got_code = int.from_bytes(payload[:2], "big") if first == 0x88 and len(payload) >= 2 else None
            good = got_code == code
            got = "close %s" % got_code if first == 0x88 else "0x%02X" % first
        ok &= good
        results.append("%s: %s" % (name, got))
    check("control frames", ok, "; ".join(results))


def attack_heads():
    p = port
    cases = [
        ("two Host lines", "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nHost: evil.example\r\n\r\n" % p, "400"),
        ("two Origin lines", "GET /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: http://127.0.0.1:%d\r\n"
         "Origin: http://evil.example\r\n\r\n" % (p, p), "400"),
        ("'Host :'", "GET / HTTP/1.1\r\nHost : evil.example\r\n\r\n", "400"),
        ("Host with a second word", "GET / HTTP/1.1\r\nHost: 127.0.0.1:80 evil.example\r\n\r\n", "400"),
        ("https Origin", "GET /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nOrigin: https://127.0.0.1:%d\r\n\r\n"
         % (p, p), "403"),
        ("OPTIONS of a foreign Host", "OPTIONS / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "403"),
        ("OPTIONS of this Host", "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % p, "204"),
        ("two Content-Lengths", "POST /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 1\r\n"
         "Content-Length: 0\r\n\r\nx" % p, "400"),
        ("Content-Length beside chunked", "POST /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
         "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" % p, "400"),
        ("Content-Length: 12abc", "POST /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
         "Content-Length: 12abc\r\n\r\n" % p, "400"),
        ("bare LF line ends", "GET /json-1/{} HTTP/1.1\nHost: 127.0.0.1:%d\n\n" % p, "400"),
        ("a bare CR", "GET /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\rX-Requested-With: x\r\n\r\n" % p,
         "400"),
        ("a NUL in a field name", "GET /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-A\0B: 1\r\n\r\n" % p,
         "400"),
        ("HTTP/1.1 without Host", "GET /json-1/{} HTTP/1.1\r\n\r\n", "400"),
        ("HTTP/1.0 without Host", "GET /json-1/{} HTTP/1.0\r\n\r\n", "200"),
        ("absolute-form", "GET http://127.0.0.1:%d/json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
         % (p, p), "400"),
        ("DELETE", "DELETE /json-1/{} HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % p, "501"),
    ]
    results = []
    ok = True
    for name, text, code in cases:
        got = status(raw(text)).split(" ")
        got = got[1] if len(got) > 1 else "-"
        ok &= got == code
        results.append("%s: %s" % (name, got))
    check("strict heads", ok, "; ".join(results))


def attack_reply_guards():
    replies = {
        "page": get("/", ""), "client file": get("/css/styles.css"), "missing": get("/nothing.css"),
        "refused": get("/json-1/{}", "Origin: http://evil.example\r\n"),
        "bad head": raw("GET / HTTP/1.1\r\nHost: a b\r\n\r\n"), "json": get("/json-1/{}"),
        "script": get("/objects.js", self_referer()), "options": get("/", "", method="OPTIONS"),
        "upload refused": get("/upload-1/x.qls", "Content-Length: 10\r\n", method="POST"),
    }
    guards = (b"\r\nX-Frame-Options: SAMEORIGIN\r\n", b"\r\nContent-Security-Policy: frame-ancestors 'self'\r\n",
              b"\r\nX-Content-Type-Options: nosniff\r\n")
    missing = [name for name, r in replies.items()
               if not r or not all(g in r.split(b"\r\n\r\n", 1)[0] + b"\r\n" for g in guards)]
    check("framing and sniffing headers", not missing,
          "%d kinds of reply, without the three headers: %s" % (len(replies), missing or "none"))


def attack_upload_replies():
    s = connect()
    s.sendall(("POST /upload-1/preset.qls HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Requested-With: s\r\n"
               "Content-Length: 1000\r\n\r\n--b1\r\npartial" % port).encode())
    s.shutdown(socket.SHUT_WR)
    reply = read_all(s)
    s.close()
    lines = re.findall(rb"(?:^|\r\n)(HTTP/1\.[01] \d{3}[^\r]*)", reply)
    check("failed upload", len(lines) == 1,
          "a body cut after 13 of 1,000 bytes: %d status line(s) %s" % (
              len(lines), [l.decode() for l in lines]))


def attack_imports(home):
    folder = os.path.join(home, ".quillon.presets")
    os.makedirs(folder, exist_ok=True)
    for i in range(1985):
        with open(os.path.join(folder, "filler_%d.qls" % i), "w") as f:
            f.write("[Preset info]\r\nName=filler %d\r\nDate=%d\r\n" % (i, 1000000 + i))
    content = ("--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"p.qls\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n[Preset info]\r\nName=imported\r\n"
               "[Processing]\r\nX=1\r\n--b1--\r\n")
    upload = ("POST /upload-1/preset.qls HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n%s"
              % (port, len(content), content))
    stored = 0
    times = []
    cpus = []
    for _ in range(12):
        t = time.monotonic()
        cpu0 = server_cpu_seconds()
        # The first one reads 2,000 files (0.6 s of CPU under the
        # sanitizers; 3.5 s on the clock on one busy core): time enough.
        stored += status(raw(upload, timeout=30.0)).startswith("HTTP/1.0 200")
        cpus.append(server_cpu_seconds() - cpu0)
        times.append(time.monotonic() - t)
    # The first import counts the folder (and the store reads it); each
    # later one should only add its own file. Bound in the server's CPU
    # time, which a loaded machine stretches less than the wall time, and
    # as a share of the first import's, so a slower machine moves both:
    # a rescan that looks every file up among all entries made a later
    # import cost 15-16 % of the first one; the lookup by path leaves it
    # at about 3 %. (The first one alone, 0.6-1.2 s on one machine or
    # another, is no measure of it.)
    later = sum(cpus[1:]) / 11
    check("imports near 2,000 files", stored == 12 and later < 0.08 * max(cpus[0], 0.05),
          "%d of 12 imported, %.1f a second (each %.0f-%.0f ms, median %.0f), the server's threads' "
          "CPU %.0f ms for the first, %.1f ms on average for each later one" % (
              stored, 12 / sum(times), 1000 * min(times), 1000 * max(times),
              1000 * statistics.median(times), 1000 * cpus[0], 1000 * later))


def attack_blank_choices():
    choices, blank = 0, []
    for first in range(0, 100801, 400):
        ids = ",".join('"%d"' % i for i in range(first, first + 400))
        try:
            reply = json.loads(body(get("/json-1/{%s}" % ids, timeout=30)))
        except ValueError:
            continue
        for key, item in reply.items():
            if not isinstance(item, dict) or item.get("type") != "enum":
                continue
            choices += 1
            if item.get("value", "") == "" or item.get("value_text") == "(No value selected)":
                blank.append("%s %s" % (key, item.get("text", "")))
    check("blank choices", choices > 700 and len(blank) <= 9,
          "%d choices, %d show no value: %s" % (choices, len(blank), "; ".join(blank)))


RDS_PS = 9984


def attack_strict_json():
    """A "/json" request that does not parse changes nothing, not even the
    items before its fault; JSON's escapes are read as JSON says."""
    def send(text):
        get("/json-1/%s" % urllib.parse.quote(text, safe="{}:,"), "X-Requested-With: script\r\n")
        return (read_value(RDS_PS) or "").rstrip()
    item = '"%d":{"new_value":"%%s"}' % RDS_PS
    send("{%s}" % (item % "START"))
    cases = [
        ("an escaped quote", "{%s}" % (item % r'A\"B'), 'A"B'),
        ("\\u, \\/ and \\\\", "{%s}" % (item % r'\u0043\/\\D'), "C/\\D"),
        ("an item, then a value whose last quote is escaped",
         "{%s,%s}" % (item % "Q1", item % "Q2\\"), None),
        ("an escape JSON has not", "{%s}" % (item % r"Q3\x41"), None),
        ("a closing brace too many", "{%s}}" % (item % "Q4"), None),
        ("an item after the last brace", "{%s},{%s}" % (item % "Q5", item % "Q6"), None),
    ]
    results, ok = [], True
    for name, text, want in cases:
        before = (read_value(RDS_PS) or "").rstrip()
        got = send(text)
        good = got == (want if want is not None else before)
        ok &= good
        results.append("%s: %r%s" % (name, got, "" if good else " (FAULT)"))
    check("strict JSON", ok, "; ".join(results))


def attack_linked_output():
    """Every choice shows a value: the linked output too, with no card to
    link to."""
    reply = json.loads(body(get('/json-1/{"100445"}')))
    member = reply.get("100445", {})
    check("linked output", member.get("value_text", "") not in ("", "(No value selected)"),
          "the linked output shows %r" % member.get("value_text"))


def two_request_log_in(session, view, digest, src):
    """The password typed, then "Log in" pressed, as two requests."""
    get("/json%d/{%s}" % (session, set_member(TYPED_PASSWORD + view, digest)), self_referer(), src,
        timeout=20)
    get("/json%d/{%s}" % (session, set_member(LOG_IN + view, "1")), self_referer(), src, timeout=20)


def attack_two_request_log_ins():
    """Three wrong log-ins sent as two requests each are three failures, not
    six: the address is not locked out and the right password gets in."""
    src = "127.0.0.70"
    session = page_session(src)
    view = view_of(session, src)
    for _ in range(3):
        two_request_log_in(session, view, wrong_guess(), src)
    right = page_session(src)
    rview = view_of(right, src)
    two_request_log_in(right, rview, DIGEST, src)
    admin = logged_in_as_admin(right, src)
    check("wrong log-ins in two requests", admin,
          "3 wrong log-ins of two requests each, then the right one from the same address: "
          "%s" % ("logged in" if admin else "refused (counted as more than 3 failures)"))


def page_flooder(g, stop, counters, server_port):
    """New pages from 32 addresses of its own in turn, 40 a second (the 16
    together some 600 a second)."""
    global port
    port = server_port
    k = 0
    next_at = time.monotonic()
    while not stop.is_set():
        page_session("127.%d.1.%d" % (110 + g, k % 32 + 1))
        k += 1
        with counters.get_lock():
            counters[0] += 1
        next_at += 0.025
        time.sleep(max(0.0, next_at - time.monotonic()))


def attack_session_flood():
    """16 processes open new pages from 512 addresses (600 a second); four new pages, each
    from an address never seen, take their slot, keep it 12 s (a user
    typing) and log in."""
    finish = in_processes(16, page_flooder, port)
    time.sleep(3)
    outcomes = [None] * 4

    def newcomer(i):
        src = "127.0.9.%d" % (i + 1)
        time.sleep(0.5 * i)
        session, deadline = -1, time.monotonic() + 10
        while session < 1 and time.monotonic() < deadline:
            session = page_session(src)
            if session < 1:
                time.sleep(2)  # the user opens the page again
        if session < 1:
            outcomes[i] = "no slot in 10 s"
            return
        view = view_of(session, src)
        start = time.monotonic()
        while time.monotonic() - start < 12:
            if view_of(session, src) != view:
                outcomes[i] = "slot lost after %.1f s" % (time.monotonic() - start)
                return
            time.sleep(1)
        log_in(session, view, DIGEST, src)
        value = read_value(PROTECTION, session, src, self_referer())
        outcomes[i] = ("logged in" if value is not None and value != "parameter not visible"
                       else "log-in refused (%r)" % value)

    threads = [threading.Thread(target=newcomer, args=(i,), daemon=True) for i in range(4)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    made = finish()[0]
    ok = outcomes.count("logged in") == 4
    check("session flood", ok, "%d new pages from 512 addresses in %.0f s; 4 new pages: %s" % (
        made, time.monotonic() - t0 + 3, outcomes))


def attack_guessing_past_the_bound():
    """Six addresses trip the server-wide bound (five wrong log-ins each);
    then one fresh address sends 500 more guesses and the administrator's
    right password (verified before from another address)."""
    admin_page("127.0.0.3")
    for a in range(6):
        src = "127.0.10.%d" % (a + 1)
        session = page_session(src)
        view = view_of(session, src)
        for _ in range(5):
            log_in(session, view, wrong_guess(), src)
    src = "127.0.11.1"
    session = page_session(src)
    view = view_of(session, src)
    t0 = time.monotonic()
    slow = 0
    guesses = 0
    # The address is locked out for 60 s from its fifth failure, after
    # which its views are on probation and a right password is let in by
    # design: the right one must come inside that minute, which a loaded
    # machine's 500 guesses overran (109 s). They stop 40 s after the
    # fifth, leaving the last request 20 s to arrive.
    locked = None
    while guesses < 500 and (locked is None or time.monotonic() - locked < 40):
        t = time.monotonic()
        log_in(session, view, wrong_guess(), src)
        guesses += 1
        slow += time.monotonic() - t >= 0.04
        if guesses == 5:
            locked = time.monotonic()
    seconds = time.monotonic() - t0
    log_in(session, view, DIGEST, src)
    admin = logged_in_as_admin(session, src)
    check("guessing past the server's bound", not admin,
          "bound tripped by 6 addresses; %d guesses from one more in %.1f s (%d answered in 40 ms "
          "or more), then the right password: %s" % (
              guesses, seconds, slow,
              "accepted (FAULT)" if admin else "refused, the address locked out"))


def attack_known_admins(restart):
    """Two administrators log in from their addresses; the program restarts;
    six guessers on fresh addresses flood it with wrong passwords while the
    administrators open new pages and log in, during the flood and 1 s
    after it."""
    for src in ("127.0.0.3", "127.0.0.5"):
        admin_page(src)
    restart()
    finish = in_processes(6, guesser, port)
    time.sleep(5)
    tries = []

    def admin_try(src):
        """One administrator's page and log-in; what went wrong, if anything.
        Each request may wait a minute: the verdict is whether the server
        lets a known administrator in during the flood, and a loaded
        machine stretches each of the guessers' slow checks the request
        queues behind."""
        session = page_session(src, timeout=60)
        view = view_of(session, src, timeout=60)
        if view < 0:
            return "%s: no view for session %d" % (src, session)
        log_in(session, view, DIGEST, src, timeout=60)
        value = read_value(PROTECTION, session, src, self_referer(), timeout=60)
        return None if value is not None and value != "parameter not visible" else \
            "%s: the protection switch reads %r" % (src, value)

    start = time.monotonic()
    while time.monotonic() - start < 20:
        for src in ("127.0.0.3", "127.0.0.5"):
            tries.append(admin_try(src))
        time.sleep(2)
    guesses = finish()[0]
    time.sleep(1)
    for src in ("127.0.0.3", "127.0.0.5"):
        tries.append(admin_try(src))
    fresh_src = "127.0.12.1"
    fresh, _ = admin_page(fresh_src)
    fresh_in = logged_in_as_admin(fresh, fresh_src)
    refused = [t for t in tries if t is not None]
    check("administrators during a flood, after a restart", not refused,
          "%d wrong log-ins from fresh addresses; the two administrators' addresses: %d of %d "
          "log-ins in (during the flood and 1 s after)%s; an address never logged in from: %s" % (
              guesses, len(tries) - len(refused), len(tries),
              "".join("; " + t for t in refused), "in" if fresh_in else "refused"))
def uploader(i, stop, counters, server_port, src, count, rate):
    """`count` uploads from `src` at `rate` bytes a second each (over the
    server's floor), each reopened when the server ends it: counters[0]
    counts the answers the server gave them, counters[1] the bytes sent."""
    global port
    port = server_port
    piece = b"a" * (rate // 10)
    socks = []

    def opened():
        s = connect(src, 5.0)
        s.setblocking(False)
        s.send(("POST /upload-1/preset.qls HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: 500000"
                "\r\n\r\n" % (port, self_referer())).encode())
        return s

    while not stop.is_set():
        while len(socks) < count:
            try:
                socks.append(opened())
            except OSError:
                time.sleep(0.05)
        step = time.monotonic() + 0.1
        for s in list(socks):
            ended = False
            try:
                while s.recv(65536):
                    ended = True
                ended = True
            except BlockingIOError:
                pass
            except OSError:
                ended = True
            if not ended:
                try:
                    sent = s.send(piece)
                    with counters.get_lock():
                        counters[1] += sent
                except BlockingIOError:
                    pass
                except OSError:
                    ended = True
            if ended:
                with counters.get_lock():
                    counters[0] += 1
                socks.remove(s)
                s.close()
        time.sleep(max(0.0, step - time.monotonic()))
    for s in socks:
        s.close()


quiet_taken = {}


def quiet_figures(path, src, headers=""):
    """The median and p95 (ms) of a client asking `path` every 100 ms for
    5 s with no attack on: what the machine's load alone makes of it."""
    quiet = Prober(path, src, headers)
    time.sleep(5)
    quiet.finish()
    ms = sorted(1000 * t for t in quiet.times) or [0]
    figures = statistics.median(ms), ms[int(0.95 * (len(ms) - 1))]
    quiet_taken[(path, headers)] = (time.monotonic(), figures)
    return figures


def recent_quiet_figures(path, src, headers=""):
    """quiet_figures, or the same request's figures taken within the last
    minute (an attack before this one, or the quiet spell after it): the
    attacks of a share run one after another, and one judged short against
    them takes fresh figures after it anyway (served_as_when_quiet)."""
    taken = quiet_taken.get((path, headers))
    if taken is not None and time.monotonic() - taken[0] <= 60:
        return taken[1]
    return quiet_figures(path, src, headers)


def served_as_when_quiet(other, quiet, again):
    """Whether a client timed during an attack is served as the figures
    say (median 20 ms, p95 100 ms), or, on a machine whose load alone
    stretches the client's waits past them, as when no attack is on
    (twice its median, three times its p95); with no failure. The load
    of a shared machine moves within the attack's seconds (the quiet
    median 44 ms before an attack, the attack's 139 ms beside a server
    that spent at most 10 ms of CPU in any of the waits): where the client
    falls short of the figures taken before the attack, they are taken
    again (AGAIN, once the attack is over) and the larger of each pair
    judges. Whether it is served so, and the figures that judged."""
    ms = sorted(1000 * t for t in other.times) or [1e9]
    median, p95 = statistics.median(ms), ms[int(0.95 * (len(ms) - 1))]

    def served(q):
        return (median <= max(20 * slowdown, 2 * q[0]) and p95 <= max(100 * slowdown, 3 * q[1])
                and other.failed == 0)

    if served(quiet):
        return True, quiet
    after = again()
    quiet = (max(quiet[0], after[0]), max(quiet[1], after[1]))
    return served(quiet), quiet


def attack_upload_flood():
    """20 uploads from 4 addresses at 5,000 B/s each, over the 4,096 B/s
    floor: a fifth address asks every 100 ms."""
    path = '/json-1/{"%d"}' % EQUALIZER_ON
    quiet = recent_quiet_figures(path, "127.0.0.24")
    stops = [in_processes(1, uploader, port, "127.0.0.%d" % (20 + a), 5, 5000) for a in range(4)]
    time.sleep(1.0)
    other = Prober(path, "127.0.0.24")
    time.sleep(20)
    other.finish()
    answered = sum(stop()[0] for stop in stops)
    served, quiet = served_as_when_quiet(other, quiet, lambda: quiet_figures(path, "127.0.0.24"))
    check("slow uploads from 4 addresses", served,
          "20 uploads at 5,000 B/s for 20 s (%d ended by the server); a fifth address: %s (with "
          "no attack: median %.0f ms, p95 %.0f ms)" % (answered, other.summary(), quiet[0], quiet[1]))


def poller(i, stop, counters, server_port, src, pages, seconds):
    """`pages` pages at `src` (an address, or a list the pages take in
    turn), each polling over its WebSocket 4 times a second: counters[0]
    counts the replies, counters[1] the pages the server disconnected (or
    left without a reply for 5 s)."""
    global port
    port = server_port
    where = [src] if isinstance(src, str) else list(src)
    socks = [open_websocket(where[k % len(where)]) for k in range(pages)]
    request = frame(1, b"/json-1/{}")
    end = time.monotonic() + seconds
    while time.monotonic() < end and not stop.is_set():
        round_start = time.monotonic()
        waiting = {}
        for k, s in enumerate(socks):
            try:
                if s is None:
                    raise OSError
                s.sendall(request)
                waiting[s] = k
            except OSError:
                with counters.get_lock():
                    counters[1] += 1
                socks[k] = open_websocket(where[k % len(where)])
        deadline = time.monotonic() + 5
        while waiting and time.monotonic() < deadline:
            ready, _, _ = select.select(list(waiting), [], [], 0.5)
            for s in ready:
                first, _ = read_frame(s)
                k = waiting.pop(s)
                if first == 0x81:
                    with counters.get_lock():
                        counters[0] += 1
                else:
                    with counters.get_lock():
                        counters[1] += 1
                    s.close()
                    socks[k] = open_websocket(where[k % len(where)])
        for s, k in waiting.items():
            with counters.get_lock():
                counters[1] += 1
            s.close()
            socks[k] = open_websocket(where[k % len(where)])
        time.sleep(max(0.0, round_start + 0.25 - time.monotonic()))
    for s in socks:
        if s is not None:
            s.close()


def attack_one_address():
    """Everyone behind one address (a station's NAT), 127.0.0.30: a checker
    beside 12 slow uploads of its address, then 100 pages polling."""
    src = "127.0.0.30"
    path = '/json-1/{"%d"}' % EQUALIZER_ON
    quiet = recent_quiet_figures(path, src)
    uploads = in_processes(1, uploader, port, src, 12, 5000)
    time.sleep(1.0)
    checker = Prober(path, src)
    time.sleep(10)
    checker.finish()
    uploads()
    served, quiet = served_as_when_quiet(checker, quiet, lambda: quiet_figures(path, src))
    check("uploads and a checker behind one address", served,
          "12 uploads at 5,000 B/s for 10 s; a checker at the same address: %s (with no attack: "
          "median %.0f ms, p95 %.0f ms)" % (checker.summary(), quiet[0], quiet[1]))
    # The same 100 pages spread over 100 addresses: what this
    # machine's load leaves of their 4 polls a second with no address's
    # bound in their way (the pollers share the cores with everything else
    # running: on four cores under eight busy loops and other tests they
    # made 0.9 a second behind one address).
    def polled(where, seconds):
        pages = in_processes(2, poller, port, where, 50, seconds)
        time.sleep(seconds + 1)
        replies, dropped, _ = pages()
        return replies / (100.0 * seconds), dropped

    # Spread and behind one address in turn, three slices each, so that a
    # change in the machine's load falls on both alike.
    spread_addresses = ["127.0.1.%d" % (1 + k) for k in range(100)]
    spread = rate = 0.0
    spread_dropped = dropped = 0
    for _ in range(3):
        r, d = polled(spread_addresses, 6)
        spread, spread_dropped = spread + r / 3, spread_dropped + d
        r, d = polled(src, 6)
        rate, dropped = rate + r / 3, dropped + d
    polls = rate * 100 * 18 + dropped
    # Each page answered at least once a second, or, where the machine's
    # load alone holds the spread pages under twice that, at least half as
    # often as they were: one address's pages take their turns, not a
    # trickle an address's bound leaves them. A poll left 5 s unanswered
    # may happen when the load stalls the whole machine, to at most 2 % of
    # the polls.
    check("pages behind one address",
          dropped <= 0.02 * polls and rate >= min(1.0, 0.5 * spread),
          "100 pages polling 4 times a second for 3 x 6 s: %.2f replies a second each, %d of %d "
          "polls disconnected or unanswered (spread over 100 addresses in the slices between: "
          "%.2f a second, %d)" % (rate, dropped, polls, spread, spread_dropped))


def busy(i, stop, counters, server_port, src, count):
    """`count` WebSockets at `src`, each sending its next request as soon as
    its reply is in: counters[0] counts the replies, counters[1] the
    connections the server closed (reopened)."""
    global port
    port = server_port
    request = frame(1, b"/json-1/{}")
    socks = set()
    while not stop.is_set():
        while len(socks) < count:
            try:
                s = open_websocket(src)
            except OSError:
                # No upgrade within the client's patience: the server is
                # busy with the others (which the check judges), so this
                # one asks again.
                s = None
            if s is None:
                time.sleep(0.05)
                continue
            s.sendall(request)
            socks.add(s)
        ready, _, _ = select.select(list(socks), [], [], 0.5)
        for s in ready:
            first, _ = read_frame(s)
            try:
                if first != 0x81:
                    raise OSError
                s.sendall(request)
                with counters.get_lock():
                    counters[0] += 1
            except OSError:
                with counters.get_lock():
                    counters[1] += 1
                socks.discard(s)
                s.close()
    for s in socks:
        s.close()


def attack_busy_websockets():
    """4 and then 8 addresses with 60 busy WebSockets each: another
    address's requests take their turn among the addresses, not behind
    all the others' requests."""
    for addresses in (4, 8):
        stops = [in_processes(1, busy, port, "127.0.0.%d" % (40 + a), 60) for a in range(addresses)]
        time.sleep(2.0)
        other = Prober('/json-1/{"%d"}' % EQUALIZER_ON, "127.0.0.3")
        time.sleep(15)
        other.finish()
        counts = [stop() for stop in stops]
        replies = sum(c[0] for c in counts)
        ms = sorted(1000 * t for t in other.times) or [1e9]
        median, p95 = statistics.median(ms), ms[int(0.95 * (len(ms) - 1))]
        # A busy connection waits for its address's turn behind its 59
        # others, the other address for one turn of the addresses: in
        # arrival order both wait as long, in turns the other a small part
        # of the busy ones' round trip, whatever the machine's load makes
        # of both (the server's threads run at nice 10: a loaded machine
        # stretches every wait, and no bound in milliseconds holds there).
        round_trip = 1000 * 15 * 60 * addresses / max(replies, 1)
        check("busy WebSockets from %d addresses" % addresses,
              median <= round_trip / 4 and p95 <= round_trip / 2 and other.failed == 0,
              "%d WebSockets asking without a pause: %d replies in 15 s (a round trip of %.0f ms), "
              "%d closed by the server; another address: %s"
              % (60 * addresses, replies, round_trip, sum(c[1] for c in counts), other.summary()))


def server_send_queues():
    """Bytes the program's connections on the web port hold unsent, one
    figure a connection (/proc/net/tcp: the local port is the server's)."""
    queues = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "01":
                queues.append(int(fields[4].split(":")[0], 16))
    return queues


def attack_deaf_websockets(restart):
    """8 addresses with 30 WebSockets each that ask and ask and never read
    their replies (a small receive window each), until the server's sends
    to them are backed up; then SIGTERM, as a service manager stops it.
    The program ends within 15 s with status 0: no write to a peer, no
    close of a connection, no join of a worker waits on what peers do."""
    # Three hundred settings a request: some 30 KB a reply.
    request = frame(1, ("/json-1/{%s}" % ",".join('"%d":{}' % i for i in range(5000, 5300))).encode())

    def open_address(a):
        opened = []
        for _ in range(30):
            try:
                s = open_websocket("127.0.0.%d" % (2 + a), receive_buffer=4096)
            except OSError:
                s = None
            if s is not None:
                opened.append(s)
        return opened

    # Every socket is open before any asks, the addresses side by side: the
    # server closes a WebSocket that has said nothing for a minute (a ping
    # after 30 s, unanswered for 30 s), and a slow server (an instrumented
    # build on a loaded machine: 0.9 s a handshake behind the replies of
    # the sockets opened before) had closed the first ones long before the
    # last asked, so that never half of them were backed up at once.
    opened = [[] for _ in range(8)]
    openers = [threading.Thread(target=lambda a=a: opened[a].extend(open_address(a)), daemon=True)
               for a in range(8)]
    for t in openers:
        t.start()
    for t in openers:
        t.join()
    deaf = [s for address in opened for s in address]
    for s in deaf:
        s.setblocking(False)
        try:
            s.send(request * 8)
        except OSError:
            pass
    # Backed up: most connections hold replies the server could not send.
    end = time.monotonic() + 60 * slowdown
    held = []
    while time.monotonic() < end:
        held = [q for q in server_send_queues() if q > 0]
        if len(held) >= len(deaf) // 2:
            break
        time.sleep(0.2)
    code, took = restart()
    for s in deaf:
        s.close()
    check("stop beside deaf WebSockets", len(held) >= len(deaf) // 2 and code == 0 and took <= 15,
          "%d WebSockets open, %d with replies held in the server (%d bytes): exit status %d "
          "after %.1f s" % (len(deaf), len(held), sum(held), code, took))


# ---- the program ----

ATTACKS_OPEN = [("foreign", attack_foreign_page), ("frames", attack_frames), ("heads", attack_heads),
                ("guards", attack_reply_guards), ("upload-reply", attack_upload_replies),
                ("choices", attack_blank_choices), ("uploads", attack_slow_uploads),
                ("websockets", attack_parked_flood), ("imports", attack_imports),
                ("json", attack_strict_json), ("linked-output", attack_linked_output),
                ("upload-flood", attack_upload_flood), ("one-address", attack_one_address),
                ("busy-websockets", attack_busy_websockets),
                ("deaf-websockets", attack_deaf_websockets)]
# A flood of wrong log-ins keeps addresses that never logged in from being
# checked for a minute after it: the attacks that log in from new
# addresses come before the floods.
ATTACKS_ACCOUNTS = [("uploads-logged-in", attack_slow_uploads_logged_in),
                    ("lockout", attack_lockout_behind_nat),
                    ("two-requests", attack_two_request_log_ins),
                    ("session-flood", attack_session_flood), ("guessing", attack_guessing),
                    ("sessions", attack_session_bursts), ("bound", attack_guessing_past_the_bound)]
ATTACKS_RESTART = [("known-admins", attack_known_admins)]

proc_pid = [0]


def cpu_seconds():
    try:
        with open("/proc/%d/stat" % proc_pid[0]) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def minor_faults():
    """The program's minor page faults: each slow hash touches its 64 MB
    afresh, some 16,000 pages, which nothing else on this path does."""
    with open("/proc/%d/stat" % proc_pid[0]) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def server_cpu_seconds():
    """CPU time of the web server's threads ("Server", "Server worker N"):
    to the nanosecond where the kernel keeps the run times (schedstat; a
    request costs a few ms, below the clock ticks of stat)."""
    total = 0.0
    root = "/proc/%d/task" % proc_pid[0]
    for task in os.listdir(root):
        path = os.path.join(root, task)
        try:
            with open(os.path.join(path, "stat")) as f:
                text = f.read()
        except OSError:
            continue
        if not text[text.index("(") + 1:text.rindex(")")].startswith("Server"):
            continue
        try:
            with open(os.path.join(path, "schedstat")) as f:
                total += int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            fields = text.rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def start_program(program, home, log):
    global port
    for _ in range(5):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        out = open(log, "w")
        proc = subprocess.Popen([program, "--no-gui", "-p", str(port), "-w", "127.0.0.0/8",
                                 "--web-host", WEB_HOST], cwd=home, stdout=out, stderr=subprocess.STDOUT,
                                env=dict(os.environ, HOME=home))
        for _ in range(300):
            text = open(log).read()
            if "Opened web server http socket on port %d" % port in text:
                proc_pid[0] = proc.pid
                return proc
            if "failed" in text and str(port) in text:
                break
            time.sleep(0.1)
        proc.kill()
        proc.wait()
    return None


def stop_program(proc):
    """SIGTERM, as a service manager stops it, waited for as long as one
    waits by default (90 s: the instrumented program's exit after
    thousands of connections took over 30 s on a loaded machine); the
    exit status, or -1 when it had to be killed. The time it took is
    printed."""
    began = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        code = proc.wait(90)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        code = -1
    took = time.monotonic() - began
    print("     (stopped in %.1f s)" % took, flush=True)
    return code, took


def main():
    global slowdown
    program = sys.argv[1]
    slowdown = 3 if instrumented(program) else 1
    wanted = set(sys.argv[2:])
    # A misspelt name would otherwise run nothing and pass.
    unknown = wanted - {n for attacks in (ATTACKS_OPEN, ATTACKS_ACCOUNTS, ATTACKS_RESTART)
                        for n, _ in attacks}
    if unknown:
        print("no such attack: %s" % " ".join(sorted(unknown)))
        return 2
    work = tempfile.mkdtemp(prefix="ql_attacks_")
    try:
        for phase, attacks in (("open", ATTACKS_OPEN), ("accounts", ATTACKS_ACCOUNTS),
                               ("restart", ATTACKS_RESTART)):
            attacks = [(n, a) for n, a in attacks if not wanted or n in wanted]
            if not attacks:
                continue
            home = os.path.join(work, phase)
            os.makedirs(home)
            proc = start_program(program, home, os.path.join(work, phase + ".log"))
            if proc is None:
                check("start", False, "the program did not open its web server")
                continue
            if phase != "open" and not accounts_on():
                check("accounts", False, "the administrator's password was not applied")
            running = [proc]

            def restart():
                stopped = stop_program(running[0])
                running[0] = start_program(program, home, os.path.join(work, phase + "2.log"))
                if running[0] is None:
                    raise RuntimeError("the program did not start again")
                return stopped

            for name, attack in attacks:
                t = time.monotonic()
                if name == "imports":
                    attack(home)
                elif name in ("known-admins", "deaf-websockets"):
                    attack(restart)
                else:
                    attack()
                print("     (%s: %.1f s)" % (name, time.monotonic() - t), flush=True)
            code, _ = stop_program(running[0])
            check("stop (%s)" % phase, code == 0, "exit status %d" % code)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed: %s" % (len(failures), failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
