#!/usr/bin/env python3
"""Writes the fuzz programs' seeds (tests/fuzz/seeds/<program>/) from the
frames, announcements, packets and sentences the unit tests use, in each
entry's input layout (tests/<library>/parser_entries.h). Run from anywhere;
the first-start settings file is read from a file given as the argument
(a settings file a first start wrote) and cut to 64 KB."""

import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
LIMIT = 65000  # every seed stays under 64 KB
LONG_LINE = 40000


def put(program, name, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    assert len(data) < 65536, (program, name)
    folder = os.path.join(ROOT, program)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- UECP frames and ASCII lines ----
def crc16(data):
    crc = 0xFFFF
    for byte in data:
        for bit in range(7, -1, -1):
            inp = ((byte >> bit) & 1) != ((crc >> 15) & 1)
            crc = (crc << 1) & 0xFFFF
            if inp:
                crc ^= 0x1021
    return crc ^ 0xFFFF


def uecp(site, encoder, msg, mfl_extra=0, crc_flip=0):
    address = site << 6 | encoder
    body = bytes([address >> 8, address & 0xFF, 0, (len(msg) + mfl_extra) & 0xFF]) + bytes(msg)
    crc = crc16(body) ^ crc_flip
    body += bytes([crc >> 8, crc & 0xFF])
    out = bytearray([0xFE])
    for b in body:
        out += bytes([0xFD, b - 0xFD]) if b >= 0xFD else bytes([b])
    return bytes(out + b"\xFF")


def ps(text):
    return [0x02, 0, 0] + list(text.encode("latin-1")[:8].ljust(8))


def pi(v):
    return [0x01, 0, 0, v >> 8, v & 0xFF]


def rt(text):
    t = list(text.encode("latin-1"))
    return [0x0A, 0, 0, len(t) + 1, 0] + t


good = uecp(0, 0, ps("UECP\xFD\xFEZ ") + rt("Automation text") + pi(0xFEFD) + [0x03, 0, 0, 0x03])
put("uecp", "good_stuffed", b"\x00" + good)
put("uecp", "refused_then_taken",
    b"\x01" + uecp(5, 1, pi(0x9999), 0, 0x0100) + uecp(7, 1, pi(0x9998)) +
    uecp(5, 2, pi(0x9997)) + uecp(5, 1, pi(0x9996), 4) + uecp(5, 1, [0x01, 0, 0, 0x99]) +
    uecp(5, 1, [0x77, 1, 2, 3]) + good)
put("uecp", "pty_ptyn_eon",
    b"\x00" + uecp(0, 0, [0x07, 0, 0, 21, 0x3E, 0, 0] + list(b"JAZZNITE") +
                   [0x01, 0, 7, 0xC4, 0x5A]))
# Real-time clock 2027-01-02 03:04:30.60, offset -1.5 h; AF list text.
put("uecp", "clock_and_af",
    b"\x00" + uecp(0, 0, [0x0D, 27, 1, 2, 3, 4, 30, 60, 0x23]) + b"89.3, 102.5, 87.6 108.0")
put("uecp", "long_frame", b"\x00" + uecp(0, 0, rt("x" * 64) * 3)[:600] + b"\xFF")

put("rds_ascii", "lines",
    "RT:Two words here\r\nPTY 7\nPI=beef\r\nTA=1\r\nFOO=1\r\nPTY=99\r\nPS=NEWS\r\nTP=1\r\nMS=0\r\n")
put("rds_ascii", "long_line", "RT=" + "x" * LONG_LINE + "\r\nPS=AFTER\r\n")

# ---- SAP and Livewire announcements ----
A = bytes([10, 0, 0, 1])
B = bytes([10, 0, 0, 2])


def sap(sender, sdp):
    d = bytearray(50)
    d[0] = 0x20
    d[4:8] = sender
    return bytes(d) + sdp.encode("latin-1")


def livewire(sender, word, records, cut=0):
    d = bytearray(b"\x20" * (126 + 108 * len(records)))
    d[53:57] = struct.pack(">I", word)
    d[69:73] = sender
    for k, (number, name) in enumerate(records):
        r = 126 + 108 * k
        d[r + 77:r + 79] = struct.pack(">H", number)
        d[r + 92:r + 108] = name.encode("latin-1")[:16].ljust(16, b"\x00")
    return bytes(d[:len(d) - cut])


put("sap", "name_and_group", sap(A, "v=0\r\ns=Studio A\r\nc=IN IP4 239.69.1.2/32\r\n"))
put("sap", "no_ttl", sap(A, "v=0\r\ns=NoTtl\r\nc=IN IP4 239.69.1.2\r\n"))
put("sap", "long_name", sap(B, "v=0\r\ns=A very long stream name\r\nc=IN IP4 239.69.0.1/1\r\n"))
put("sap", "odd_group", sap(B, "v=0\r\ns=X\r\nc=IN IP4 300.1.2.3/32\r\nc=IN IP4 1.2.3/9\r\n"))
put("livewire", "three_records", livewire(A, 1, [(30, "Thirty"), (2, "Two"), (7, "Seven")]))
put("livewire", "cut_record", livewire(A, 1, [(1, "One"), (2, "Two")], 1))
put("livewire", "long_name", livewire(B, 2, [(5, "ABCDEFGHIJKLMNOPQRS")]))

# ---- RTP packets (two-byte lengths) and RTCP packets ----
def rtp(seq, ts=0, ssrc=0xA1B2C3D4, pt=96, marker=False, payload=b"\x01\x02\x03" * 8,
        csrc=0, extension=None, padding=0):
    first = 0x80 | (0x20 if padding else 0) | (0x10 if extension is not None else 0) | csrc
    h = bytes([first, (0x80 if marker else 0) | pt]) + struct.pack(">HII", seq, ts, ssrc)
    h += b"\x00\x00\x00\x05" * csrc
    if extension is not None:
        h += struct.pack(">HH", 0xBEDE, len(extension) // 4) + extension
    body = h + payload
    if padding:
        body += b"\x00" * (padding - 1) + bytes([padding])
    return body


def run(packets):
    return b"".join(struct.pack(">H", len(p)) + p for p in packets)


put("rtp", "in_sequence", run([rtp(s, s * 8) for s in range(65530, 65536)] +
                              [rtp(s, s * 8) for s in range(0, 4)]))
put("rtp", "jumps_and_restart", run([rtp(10), rtp(11), rtp(5000), rtp(5001), rtp(12), rtp(9)]))
put("rtp", "header_forms", run([rtp(1, csrc=3), rtp(2, extension=b"\x00" * 8), rtp(3, padding=4),
                                rtp(4, pt=72, marker=True), rtp(5, payload=b"")]))


def rtcp_part(count, ptype, words, length_extra=0, version=2):
    return (bytes([version << 6 | count, ptype, 0, len(words) + length_extra]) +
            b"".join(struct.pack(">I", w) for w in words))


US = 0xA1B2C3D4
OTHER = 0x01020304
put("rtcp", "sender_report", rtcp_part(0, 200, [US, 0x11112222, 0x33334444, 0, 0, 0]))
put("rtcp", "compound", rtcp_part(0, 200, [US, 1, 0, 0, 0, 0]) + rtcp_part(1, 201, [US]) +
    rtcp_part(0, 202, [US, 0x01055175, 0x696C6C00]) + rtcp_part(2, 203, [OTHER, US]))
put("rtcp", "bye_count_past_part", rtcp_part(3, 203, [OTHER]))
put("rtcp", "length_past_packet", rtcp_part(0, 200, [US, 1, 2, 3, 4, 5], 1))

# ---- PTP messages: port and length, time since the last event, message ----
def ptp(mtype=0, seconds=1000, ns=0, seq=0, two_step=False, source=1, domain=0, version=2,
        length=44):
    m = bytearray(length)
    m[0] = mtype
    m[1] = version
    if length >= 44:
        m[3] = 44
        m[4] = domain
        m[6] = 0x02 if two_step else 0
        m[20:28] = b"\x10" * 7 + bytes([source])
        m[29] = 1
        m[30:32] = struct.pack(">H", seq)
        m[34:40] = struct.pack(">Q", seconds)[2:]
        m[40:44] = struct.pack(">I", ns)
    return bytes(m)


def ptp_record(message, elapsed_ns=100000000, general=False):
    head = (0x80 if general else 0) | (len(message) >> 8)
    return bytes([head, len(message) & 0xFF]) + struct.pack(">I", elapsed_ns) + message


put("ptp", "one_step", b"".join(ptp_record(ptp(seconds=1000 + i, seq=i)) for i in range(5)))
put("ptp", "two_step", ptp_record(ptp(seq=7, two_step=True)) +
    ptp_record(ptp(8, 1000, 150000000, seq=7), 0, True) +
    ptp_record(ptp(8, 1000, 150000000, seq=8), 0, True))
put("ptp", "masters_and_bounds", ptp_record(ptp(source=1)) + ptp_record(ptp(source=2), 3100000000) +
    ptp_record(ptp(seconds=(1 << 48) - 1)) + ptp_record(ptp(seconds=9223372035, ns=999999999)) +
    ptp_record(ptp(ns=1000000000)) + ptp_record(ptp(version=1)) + ptp_record(ptp(length=43)))

# The send schedule: a choice byte (packet size, rate), then PTP messages.
put("ptp_pacing", "steady", b"\x00" + b"".join(ptp_record(ptp(seconds=1000 + i, seq=i), 125000000)
                                               for i in range(8)))
put("ptp_pacing", "hostile_stamps", b"\x05" + ptp_record(ptp(seconds=1000)) +
    ptp_record(ptp(seconds=7999999999, ns=999999999, seq=1), 3000000) +
    ptp_record(ptp(seconds=1000, ns=4900000, seq=2), 3000000) +
    ptp_record(ptp(seconds=1000, ns=9800000, seq=3), 3000000) +
    ptp_record(ptp(seconds=(1 << 48) - 1, seq=4), 3000000) +
    ptp_record(ptp(seconds=1001, seq=5, source=2), 3500000000))

# ---- NMEA sentences in reads of up to 64 bytes ----
def sentence(body):
    s = 0
    for c in body.encode("latin-1"):
        s ^= c
    return "$%s*%02X\r\n" % (body, s)


def hhmmss(second):
    return "%02d%02d%02d.00" % (second // 3600, second // 60 % 60, second % 60)


def burst(second):
    t = hhmmss(second)
    return (sentence("GPGGA," + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
            sentence("GPRMC," + t + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,"))


def reads(text, gap_of_first=3):
    data = text.encode("latin-1")
    out = bytearray()
    first = True
    for i in range(0, len(data), 64):
        piece = data[i:i + 64]
        gap = gap_of_first if first else 1
        out += bytes([gap << 6 | (len(piece) - 1)]) + piece
        first = False
    return bytes(out)


put("nmea", "bursts", b"".join(reads(burst(36000 + s)) for s in range(6)))
put("nmea", "zda_gsv", reads(sentence("GNZDA,235959.00,23,03,1994,00,00") +
                             sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,"
                                      "292,00")))
put("nmea", "bad_sums", reads("$GPGGA,120000.00,,,,,0,00,,,M,,M,,*00\r\n$GPRMC,1200*ZZ\r\n"
                              "$GPZDA,240000.00,01,01,2000,00,00*4F\r\n"))
put("nmea", "long_line", reads("$GPGGA," + "9" * 4000 + "\r\n"))

# ---- Settings texts ----
first_start = b""
if len(sys.argv) > 1:
    with open(sys.argv[1], "rb") as f:
        first_start = f.read()
    cut = first_start[:LIMIT]
    first_start = cut[:cut.rfind(b"\n") + 1] if b"\n" in cut else cut

small = ("[Preset info]\nName=Test\nAuthor=A\\nB\\\\C\nContains Processing=0\n"
         "[AGC]\nAGC Enabled=1\r\nAGC Drive=3.5\n=empty key\nno equals sign\n"
         "[broken header\nhidden=1\n[]\nalso hidden=1\n[UTF]\nName=\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\n"
         "Cut=\xE2\x82\n[Common]\nCPU usage - Quality (new style)=2\nlast line without end")
long_line = "[Long]\nValue=" + "v" * LONG_LINE + "\nAfter=1\n"
for program in ("settings_text", "page_selection"):
    put(program, "small", small)
    put(program, "long_line", long_line)
    if first_start:
        put(program, "first_start", first_start)
put("settings_text", "crlf_and_nul", "[A]\r\nx=1\r\r\n[B]\rk=\x00v\r\n\\n\\\\\\x")

put("dehummer_profile", "profile",
    "[PNR Normal]\nBlock size=8192\nChannels=2\nOverlap=4096\nRate=48000\n"
    "[PNR Normal channel 1]\nMin    1=nan\nAvg    1=-5\nSig    1=inf\nAvg    2=7.5\n"
    "[PNR MIC Low latency]\nBlock size=512\nChannels=9\nOverlap=600\n"
    "[PNR MIC Low latency channel 2]\nMin 4223=1e39\nAvg 4224=3\nSig    0=2\n")
put("dehummer_profile", "bounds", "[PNR Normal]\nBlock size=16384\nChannels=0\nOverlap=-3\n"
    "[PNR Low latency]\nBlock size=-4096\nChannels=2\n")

put("schedule", "lines", "mon 10:30\tNews\n22:45\n!sat sun 12:00\tWeekend\n"
    "tue wed thu 99:99\n\n 7:5\nfri 23:59\tLate\nsu 0:0\n")
put("schedule", "long_line", "mon " + "1" * LONG_LINE + ":" + "5" * 100 + "\n")

# GUI override lines: two real parameter ids and some that are not.
put("gui_override", "lines", "254 hide\n92 block\n254\n-254 hide\n+92 block\n 0x10 hide\r\n"
    "254 hi\x00de\n92\xC0\xAF hide\xE2\x82\n\x80\xBF block\r")
put("gui_override", "long_line", "7" * LONG_LINE + " hide\n254 hide\n")

# Settings values: two bytes of item, one of value index, then the text.
for name, item, text in (("number", 40, "3.5"), ("not_a_number", 41, "nan"),
                         ("huge", 42, "1e39"), ("negative_infinity", 43, "-inf"),
                         ("word", 300, "Off"), ("empty", 301, ""),
                         ("escaped", 500, "a\\nb\\\\c"), ("utf8_cut", 700, "\xC3\xA9" * 200),
                         ("long", 900, "9" * LONG_LINE)):
    put("settings_values", name, struct.pack(">HB", item, 0) + text.encode("latin-1"))

# ---- The remote server's parsers ----
put("request_head", "json", "GET /json-1/{\"1\":{\"new_value\":\"2\"}} HTTP/1.1\r\nHost: a:1\r\n"
    "Origin: http://a:1\r\nContent-Length: 99999999999999999999\r\nSec-WebSocket-Key: abc\r\n\r\n")
put("request_head", "upload", "POST /quillon/upload5/x%41%4+%%2 HTTP/1.1\r\n"
    "Sec-Fetch-Site: cross-site\r\n\n")
put("whitelist", "forms", "127.0.0.1 192.168/16, 10.1.*.*;172.22.16.0/24 /8 300.1.1.1")
put("json_request", "nested", "{\"1\",'2',{\"3\":{\"a\":\"b\",\"c\":\"d\"}}}")
put("json_request", "encoded", "%7B%221%22%7D")
put("widget_records", "records", "/update7/1004E2B,5,-800000/100000,1/FFFFFFFFF,99999999999/")
put("frame_header", "sixteen_bit", b"\x81\xFE\x00\x05\x01\x02\x03\x04hello")
put("frame_header", "sixty_four_bit", b"\x82\xFF\x00\x00\x00\x00\x00\x01\x00\x00")
put("multipart", "file", "--xyz\r\nContent-Type: application/octet-stream\r\nContent-Disposition: "
    "form-data; filename=\"../../x\"\r\n\r\nDATA\r\n--xyz--\r\n")
put("get_reply", "length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
put("get_reply", "chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabc\r\n0\r\n"
    "\r\n")
