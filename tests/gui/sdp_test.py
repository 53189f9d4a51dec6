#!/usr/bin/env python3
"""The window's two "Create SDP file" buttons with both AES67 outputs
running, pressed with the pointer in the running program (a private Xvfb,
XTest), in a private network namespace whose loopback carries the
multicast.

sdp_test.py QUILLON: a first start whose settings file sends the HD output
and the FM (MPX) output as AES67 streams on two channels with names of
their own, and a structure file of one page holding the two buttons. Each
press asks the desktop's save dialog (a stand-in zenity, as in
actions_test.py) with the SDP title and the output's own suggested name,
and the file written there describes the stream the network carries: a
receiver that joins the group and port the file gives gets packets of the
payload type it gives, each holding the file's channel count of 24-bit
samples, timestamps advancing by the samples a packet holds, from one
source, under the session name the station set. The FM transmitter runs
with its stereo encoder, so the MPX stream is the composite: one channel at
192 kHz (four times the 48 kHz input), which its file gives and its time
stamps keep to against the clock. With both outputs on, the side bar's
readings (their buffer items among them) stand apart from their captions,
and each output's buffer holds about its threshold while it runs (no input
device: the path runs on the clock, at the input's rate; under the thread
sanitizer, where the path cannot keep its pace, the buffer still fills and
drains).
"""

import os
import socket
import struct
import subprocess
import sys
import time

import program_session
import screen_text
import xdriver
from actions_test import stand_in_dialog

SDP_HD, SDP_FM = 24875, 24876
PAGE = 23044
INSIDE = "QL_PRIVATE_NETWORK"
SAMPLES_PER_PACKET = 48
# Each output on a channel of its own (the group's low bytes), so the two
# streams do not share a group.
SETTINGS = """[Soundcard - Input]
Sample rate=48000
[FM Transmitter]
Enabled=1
Stereo encoder enabled=1
[Soundcard - Normal output]
Device ID=Generic AES67
Enabled=1
AES67 Port=5001
AES67 Samples per packet={spp}
AES67 channel name=Studio HD
[Direct soundcard access]
Device ID=Generic AES67
Enabled=1
AES67 Port=5002
AES67 Samples per packet={spp}
AES67 channel name=Studio MPX
""".format(spp=SAMPLES_PER_PACKET)


def in_private_network():
    """Runs this script again under `unshare -n` (exit code of that run),
    or sets the namespace's loopback up with the multicast route (None)."""
    if os.environ.get(INSIDE):
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
            if subprocess.run(command).returncode != 0:
                print("the private network could not be set up: %s" % " ".join(command))
                return 1
        return None
    if subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("no private network namespace can be made here: skipped")
        return program_session.SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(["unshare", "-n", sys.executable] + sys.argv, env=env).returncode


def parse_sdp(text):
    """The fields a receiver needs: session name, group, port, payload type,
    encoding, rate, channels (None where a line is missing)."""
    fields = {"name": None, "group": None, "port": None, "payload": None,
              "encoding": None, "rate": None, "channels": None}
    for line in text.splitlines():
        key, _, value = line.partition("=")
        if key == "s":
            fields["name"] = value
        elif key == "c":
            words = value.split()
            if len(words) == 3 and words[:2] == ["IN", "IP4"]:
                fields["group"] = words[2].split("/")[0]
        elif key == "m":
            words = value.split()
            if len(words) >= 4 and words[0] == "audio" and words[2] == "RTP/AVP":
                fields["port"], fields["payload"] = int(words[1]), int(words[3])
        elif key == "a" and value.startswith("rtpmap:"):
            number, _, mapping = value[len("rtpmap:"):].partition(" ")
            parts = mapping.split("/")
            if len(parts) >= 2 and number.isdigit() and int(number) == fields["payload"]:
                fields["encoding"], fields["rate"] = parts[0], int(parts[1])
                fields["channels"] = int(parts[2]) if len(parts) > 2 else 1
    return fields


def receive(group, port, seconds=2.0):
    """The RTP packets that reach a receiver joined to GROUP:PORT, each with
    the monotonic time it was read."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((group, port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("127.0.0.1")))
    s.settimeout(0.2)
    packets = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            packets.append((s.recv(4096), time.monotonic()))
        except socket.timeout:
            pass
    s.close()
    return packets


def check_stream(check, label, fields, received):
    packets = [p for p, _ in received]
    check("%s: packets on the group and port the file gives" % label, len(packets) > 20,
          len(packets))
    if len(packets) <= 20:
        return
    sources = {p[8:12] for p in packets}
    check("%s: one source" % label, len(sources) == 1, len(sources))
    types = {p[1] & 0x7f for p in packets}
    check("%s: the file's payload type" % label, types == {fields["payload"]}, types)
    sizes = {len(p) - 12 for p in packets}
    expected = SAMPLES_PER_PACKET * fields["channels"] * 3
    check("%s: each packet holds %d samples of the file's %d channels, 24 bits each"
          % (label, SAMPLES_PER_PACKET, fields["channels"]), sizes == {expected}, sizes)
    steps = set()
    for a, b in zip(packets, packets[1:]):
        if (struct.unpack(">H", b[2:4])[0] - struct.unpack(">H", a[2:4])[0]) & 0xffff == 1:
            steps.add((struct.unpack(">I", b[4:8])[0] - struct.unpack(">I", a[4:8])[0])
                      & 0xffffffff)
    check("%s: timestamps advance by a packet's samples" % label, steps == {SAMPLES_PER_PACKET},
          steps)
    # The stream keeps the file's rate against the clock (the receiver reads
    # each packet a little late, never early).
    (first, t0), (last, t1) = received[0], received[-1]
    stamps = (struct.unpack(">I", last[4:8])[0] - struct.unpack(">I", first[4:8])[0]) & 0xffffffff
    rate = stamps / (t1 - t0) if t1 > t0 else 0.0
    check("%s: the stream runs at the file's %d Hz" % (label, fields["rate"]),
          abs(rate / fields["rate"] - 1.0) < 0.05, "%.0f samples a second" % rate)


# The two outputs' buffer items (the side bar shows them while they run).
BUFFER_ITEMS = ((20283, "HD"), (20284, "MPX"))


def under_sanitizer(pid):
    """Whether the program runs with the thread sanitizer's runtime, which
    checks every memory access: its path thread then takes a whole core for
    what a normal build does in a twentieth of one."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libtsan" in f.read()
    except OSError:
        return False


def buffer_verdict(values, slow):
    """Whether readings (fill as a share of twice the threshold) show an
    output ring that holds about its threshold. On any machine the ring
    fills and drains: readings all near 0 are a ring that never fills,
    readings all near 1 one held at its limit by a path that runs ahead of
    the output. A path that keeps its pace also keeps the ring off both ends
    (where it has run empty, 0, or over its limit, 1) three readings in four,
    around the middle; one that runs faster or in longer bursts than the
    output drains reads 0 and 1 by turns while the packets still leave at
    the right rate. A path that cannot keep its pace (the sanitizer's build)
    delivers in bursts and runs the ring empty between them whatever the code
    does: its readings are judged only for filling and draining."""
    if len(values) < 8 or min(values) > 0.875 or max(values) < 0.125:
        return False
    if slow:
        return True
    inside = [v for v in values if 0.0 < v < 1.0]
    median = sorted(values)[len(values) // 2]
    return len(inside) * 4 >= len(values) * 3 and 0.125 <= median <= 0.875


def check_buffer_readings(check, d, pid, seconds=3.0):
    """While the outputs run, each one's buffer holds about its threshold:
    the readings ("/json" lane "limit") judged by buffer_verdict."""
    readings = {label: [] for _, label in BUFFER_ITEMS}
    # SECONDS of readings, and as many as they give on a quiet machine (a
    # loaded one answers "/json" late: the watch goes on for them).
    began = time.monotonic()
    enough = int(seconds / 0.2)
    while time.monotonic() < began + seconds or \
            min(len(v) for v in readings.values()) < enough and time.monotonic() < began + 60:
        reply = d.request({str(item): {} for item, _ in BUFFER_ITEMS})
        for item, label in BUFFER_ITEMS:
            value = reply.get(str(item), {}).get("limit")
            if value is not None:
                readings[label].append(float(value))
        time.sleep(0.2)
    slow = under_sanitizer(pid)
    if slow:
        print("     under the thread sanitizer: the buffers judged only to fill and drain")
    for label, values in readings.items():
        check("%s: the output buffer holds about its threshold while the output runs" % label,
              buffer_verdict(values, slow), ", ".join("%.3f" % v for v in values))
        print("     %s buffer readings: %s" % (label, ", ".join("%.3f" % v for v in values)))


def main():
    outer = in_private_network()
    if outer is not None:
        return outer
    check = program_session.Checks()
    with program_session.Session(sys.argv[1]) as session:
        program = session.program
        stand_in_dialog(session.work)
        with open(os.path.join(program.home, ".quillon.rc"), "w") as f:
            f.write(SETTINGS)
        page = {"pages": [program_session.structure_page(PAGE, "/", [SDP_HD, SDP_FM], home=True)]}
        d, corner = session.start_on_structure(check, page)

        # The buttons show once the outputs run.
        def two_rows():
            runs = screen_text.text_runs(d.capture(), box=(d.page[0], 40, d.page[2], d.height))
            rows = sorted({(r.box[1] + r.box[3]) // 2 // 6 for r in runs})
            return runs if len(rows) >= 2 else None

        shown = xdriver.wait_for(two_rows, 30)
        picture = d.settle(box=d.page)
        # The page as this picture has it: the side bar widens to fit a longer
        # buffer reading once the outputs run, so the box found at
        # the start would take the bar's right edge for the page's rows.
        d.page = xdriver.page_area(picture)
        session.screenshot("sdp-buttons")
        rows = {}
        for r in screen_text.text_runs(picture, box=(d.page[0], 40, d.page[2], d.height)):
            rows.setdefault((r.box[1] + r.box[3]) // 2 // 6, []).append(r)
        centres = [((min(r.box[0] for r in rs) + max(r.box[2] for r in rs)) // 2,
                    (min(r.box[1] for r in rs) + max(r.box[3] for r in rs)) // 2)
                   for _, rs in sorted(rows.items())]
        check("both SDP buttons show while the outputs run", bool(shown) and len(centres) >= 2,
              centres)
        if len(centres) < 2:
            return 1
        # With both outputs on, the side bar holds their buffer items, the
        # longest caption ("Web/HD output buffer usage") among them: each
        # reading stands at the bar's right edge apart from its caption (one
        # run from the left edge to the right one is a caption run into its
        # reading).
        side = (0, xdriver.TOP_BAR + 2, d.page[0], d.height)
        runs = screen_text.text_runs(picture, box=side)
        joined = [r for r in runs if r.box[0] < side[2] // 4 and r.box[2] > side[2] - 8]
        check("every side bar reading stands apart from its caption", len(runs) >= 8 and
              not joined, "; ".join(map(repr, joined or runs)))
        chosen = os.path.join(session.work, "chosen")
        log_path = os.path.join(session.work, "dialog.log")
        texts = {}
        for (label, name), where in zip((("HD", "quillon_hd_out.sdp"),
                                         ("MPX", "quillon_mpx_out.sdp")), centres[-2:]):
            d.click(*where)
            d.move(*corner)
            path = os.path.join(chosen, name)
            made = xdriver.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 20)
            asked = open(log_path).read() if os.path.exists(log_path) else ""
            check("%s: the save dialog asked with the SDP title and the name %s" % (label, name),
                  "--title=Choose an SDP file to save to" in asked and
                  "--filename=" + name in asked, asked)
            check("%s: the chosen file written" % label, bool(made), os.listdir(chosen))
            if made:
                texts[label] = open(path).read()
        for label, station_name in (("HD", "Studio HD"), ("MPX", "Studio MPX")):
            if label not in texts:
                continue
            fields = parse_sdp(texts[label])
            print("     %s %r" % (label, fields))
            check("%s: the file names the stream as the station set it" % label,
                  fields["name"] == station_name, texts[label])
            check("%s: a group, port and 24-bit payload" % label,
                  fields["group"] is not None and fields["port"] is not None and
                  fields["encoding"] == "L24" and fields["rate"] in (44100, 48000, 96000, 192000),
                  texts[label])
            if label == "MPX":
                check("MPX: the file gives the composite, one channel at 192 kHz",
                      (fields["rate"], fields["channels"]) == (192000, 1), texts[label])
            if fields["group"] is not None and fields["port"] is not None and fields["channels"]:
                check_stream(check, label, fields, receive(fields["group"], fields["port"]))
        groups = {parse_sdp(t)["group"] for t in texts.values()}
        check("the two outputs' files give two groups", len(groups) == 2, groups)
        check_buffer_readings(check, d, program.process.pid)
        code = program.stop()
        check("stopped cleanly", code == 0, code)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
