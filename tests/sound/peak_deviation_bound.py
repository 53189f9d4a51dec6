#!/usr/bin/python3
"""What the real programme itself allows on air: the median 50 ms peak
deviation of the FM composite at the MPX power limit, computed from the
programme alone in double precision, for any processor.

The programme is the one the sound tests play (make_programme.sh, laid end
to end as sound_programme.h's addRealProgramme does). The composite is
built as the FM output builds it: the pair low-passed at 15 kHz (the FM
output's "Lowpass filter frequency"), with 50 us pre-emphasis (as a first
start sends it) or without, brought to 192 kHz, mono
(L + R) / 2 plus (L - R) / 2 on the 38 kHz sub-carrier, the pilot at 9 %
and RDS at 4 % of 75 kHz deviation (RDS taken as a 57 kHz sine of that
peak, as the MPX power limit counts it; a real RDS signal has less power
for the same peak). The MPX power is the whole multiplex's mean square over
the worst 60 s (1 s steps) against a sine of +-19 kHz deviation, as
BS.412 defines it and the sound tests measure it.

Two cases, each for the loud music (pop, orchestral, rock) and the speech
(speech, speech over music), medians over the same 50 ms windows as the
composite test's:

  normalised  every 50 ms window of the programme scaled on its own so its
              composite peak (carriers included) reaches 100 %, then the
              programme part of the whole scaled so the worst 60 s is 0 dBr.
              A processor that could set each window's gain freely, with no
              time constant and no distortion, gives this.
  cheapest    the most a gain per window can give the median: for a median
              peak p, in each row's windows the half with the least power
              for their peak (the highest crest) brought to peak p and every
              other window of the programme silenced (or, second figure,
              left 6 dB under p); the largest p whose worst 60 s stays at
              0 dBr. Clipping or compressing a window lowers its crest (more
              power for the same peak), so no processor does better; it is
              reached only by taking half of every piece out.

It also prints the loud music's 50 ms crest (each window's programme peak
over its RMS, the windows' power averaged) against the crest a median of
85 % needs at 0 dBr with the carriers' power taken off.

The composite sound test computes the normalised case in C++ for the MPX
power each FM preset reached and asks the preset's median within 1.5 dB
of it.

Usage: tests/sound/peak_deviation_bound.py [SECONDS [DBR]]
  SECONDS  60 .. 150, default 150
  DBR      the worst 60 s of the normalised case at this MPX power (dBr,
           default 0): the figure the composite test compares a preset
           with, at the power the preset reached
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
MPX = 192000
PILOT = 0.09
RDS = 0.04
REFERENCE = 0.5 * (19.0 / 75.0) ** 2  # 0 dBr: a sine of +-19 kHz deviation
TAU = 50e-6
LOWPASS = 15000.0
NAMES = ["pop", "orchestral", "rock", "quiet", "ride", "speech", "voice", "bed"]
LOUD = ["pop", "orchestral", "rock"]
SPEECH = ["speech", "speech over music"]


def recordings():
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_programme.sh")
    with tempfile.TemporaryDirectory(prefix="quillon-bound-") as d:
        subprocess.run([script, d], check=True)
        return {n: np.fromfile(os.path.join(d, n + ".f32"), np.float32).reshape(-1, 2)
                for n in NAMES}


def cut(piece, start, seconds):
    a = min(len(piece), int(start * RATE))
    return piece[a:a + int(seconds * RATE)]


def programme(r, seconds):
    """The pieces and their segments (48 kHz frames), as addRealProgramme."""
    k = min(max(seconds, 60.0), 150.0) / 150.0
    voice = cut(r["voice"], 0.0, 14.0 * k).astype(np.float64)
    bed = cut(r["bed"], 0.0, 14.0 * k)
    n = min(len(voice), len(bed))
    voice[:n] += bed[:n]
    parts = [("pop", cut(r["pop"], 0.0, 28.0 * k)),
             ("orchestral", cut(r["orchestral"], 0.0, 25.0 * k)),
             ("rock", cut(r["rock"], 0.0, 18.0 * k)),
             ("quiet", cut(r["quiet"], 0.0, 40.0 * k)),
             ("speech", cut(r["speech"], 0.0, 25.0 * k)),
             ("speech over music", voice.astype(np.float32))]
    x, segments, at = [], {}, 0
    for name, piece in parts:
        x.append(piece.astype(np.float64))
        segments[name] = (at, at + len(piece))
        at += len(piece)
    return np.concatenate(x), segments


def to_composite_rate(v, emphasis):
    """One channel at 48 kHz: low-passed at 15 kHz, optionally pre-emphasised
    (1 + j w tau), brought to 192 kHz by zero-padding its spectrum."""
    n = len(v)
    spectrum = np.fft.rfft(v)
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[f > LOWPASS] = 0.0
    if emphasis:
        spectrum *= 1.0 + 2j * np.pi * f * TAU
    padded = np.zeros(4 * n // 2 + 1, dtype=complex)
    padded[:len(spectrum)] = spectrum
    return np.fft.irfft(padded, 4 * n) * 4.0


def composite_parts(x, emphasis):
    """The programme's part of the composite (mono plus the difference on
    the sub-carrier) and the carriers' part, both at 192 kHz."""
    m = to_composite_rate(0.5 * (x[:, 0] + x[:, 1]), emphasis)
    s = to_composite_rate(0.5 * (x[:, 0] - x[:, 1]), emphasis)
    a = 2.0 * np.pi * 19000.0 * np.arange(len(m)) / MPX
    audio = m + s * np.sin(2.0 * a)
    del m, s
    carriers = PILOT * np.sin(a) + RDS * np.sin(3.0 * a)
    return audio, carriers


def windows(segments, names):
    """The 50 ms windows (192 kHz sample ranges) of the given segments, as
    the composite test takes them."""
    w = MPX // 20
    out = []
    for n in names:
        a, b = segments[n]
        out += [(s, s + w) for s in range(4 * a, 4 * b - w + 1, w)]
    return out


def worst_minute_dbr(y):
    """The highest mean square of y over any 60 s in 1 s steps, dBr."""
    squares = np.concatenate([[0.0], np.cumsum(y * y)])
    length = min(60 * MPX, len(y))
    starts = np.arange(0, len(y) - length + 1, MPX)
    power = (squares[starts + length] - squares[starts]) / length
    return 10.0 * np.log10(power.max() / REFERENCE)


def median_peak_db(y, wins):
    peaks = [np.abs(y[a:b]).max() for a, b in wins]
    return 20.0 * np.log10(np.sort(peaks)[len(peaks) // 2])


def full_scale_gain(audio, carriers, a, b):
    """The gain g that brings max |g audio + carriers| over [a, b) to 1."""
    u, c = audio[a:b], carriers[a:b]
    with np.errstate(divide="ignore", invalid="ignore"):
        limit = np.where(u > 0, (1.0 - c) / u, np.where(u < 0, (-1.0 - c) / u, np.inf))
    return limit.min()


def scale_to_limit(shaped, carriers, power=0.0):
    """k such that the worst 60 s of k shaped + carriers is `power` dBr
    (bisection)."""
    lo, hi = 0.0, 4.0
    for _ in range(50):
        k = 0.5 * (lo + hi)
        if worst_minute_dbr(k * shaped + carriers) > power:
            hi = k
        else:
            lo = k
    return lo


def normalised(audio, carriers, segments, power=0.0):
    w = MPX // 20
    gains = np.zeros(len(audio))
    for a in range(0, len(audio) - w + 1, w):
        g = full_scale_gain(audio, carriers, a, a + w)
        gains[a:a + w] = g if np.isfinite(g) else 0.0
    shaped = gains * audio
    k = scale_to_limit(shaped, carriers, power)
    y = k * shaped + carriers
    return {row: median_peak_db(y, windows(segments, names))
            for row, names in (("loud music", LOUD), ("speech", SPEECH))}, k


def cheapest(audio, carriers, segments, rest_db=None):
    """The largest median peak p (dB) a gain per window can reach in each row
    (both rows' windows at once, everything else silent) at 0 dBr."""
    rows = {"loud music": windows(segments, LOUD), "speech": windows(segments, SPEECH)}
    chosen = {}
    for row, wins in rows.items():
        # Each window's power at a composite peak of 100 % (its gain to full
        # scale squared times its power); the cheaper half is kept.
        cost = []
        for a, b in wins:
            g = full_scale_gain(audio, carriers, a, b)
            cost.append((g * g * np.mean(audio[a:b] ** 2) if np.isfinite(g) else np.inf, a, b))
        cost.sort()
        chosen[row] = [(a, b) for _, a, b in cost[:len(cost) // 2 + 1]]
    every = [(a, a + MPX // 20) for a in range(0, len(audio) - MPX // 20 + 1, MPX // 20)]
    kept = {a for wins in chosen.values() for a, _ in wins}
    others = [(a, b) for a, b in every if a not in kept]

    def signal(p):
        # Each chosen window's peak at p: the gain for full scale at the
        # carriers scaled by p (p <= 1 keeps the peak at or under p).
        y = carriers.copy()
        for wins in chosen.values():
            for a, b in wins:
                u, c = audio[a:b], carriers[a:b]
                with np.errstate(divide="ignore", invalid="ignore"):
                    limit = np.where(u > 0, (p - c) / u, np.where(u < 0, (-p - c) / u, np.inf))
                y[a:b] += limit.min() * u
        if rest_db is not None:
            q = p * 10.0 ** (rest_db / 20.0)
            for a, b in others:
                g = full_scale_gain(audio, carriers, a, b)
                if np.isfinite(g):
                    y[a:b] += q * g * audio[a:b]
        return y

    lo, hi = 0.0, 1.0
    for _ in range(30):
        p = 0.5 * (lo + hi)
        if worst_minute_dbr(signal(p)) > 0.0:
            hi = p
        else:
            lo = p
    y = signal(lo)
    return {row: median_peak_db(y, windows(segments, {"loud music": LOUD, "speech": SPEECH}[row]))
            for row in rows}, worst_minute_dbr(y)


def window_crest_db(audio, segments, names):
    """The windows' programme peak over RMS, their power averaged (dB)."""
    shares = []
    for a, b in windows(segments, names):
        u = audio[a:b]
        peak = np.abs(u).max()
        if peak > 0.0:
            shares.append(np.mean(u * u) / (peak * peak))
    return -10.0 * np.log10(np.mean(shares))


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 150.0
    power = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    x, segments = programme(recordings(), seconds)
    print("programme %.1f s; target: median 50 ms peak at least -1.41 dB (85 %%) at 0 dBr" %
          (len(x) / RATE))
    for emphasis in (False, True):
        audio, carriers = composite_parts(x, emphasis)
        label = "50 us pre-emphasis (a first start's)" if emphasis else "no pre-emphasis"
        medians, k = normalised(audio, carriers, segments, power)
        print("%s, normalised at %+.2f dBr: loud music %+.2f dB, speech %+.2f dB (the whole at "
              "%.2f dB)" % (label, power, medians["loud music"], medians["speech"],
                            20 * np.log10(k)))
        for rest in (None, -6.0):
            medians, worst = cheapest(audio, carriers, segments, rest)
            print("%s, cheapest half at the limit, the rest %s: loud music %+.2f dB, speech "
                  "%+.2f dB (worst 60 s %.2f dBr)" %
                  (label, "silent" if rest is None else "6 dB under", medians["loud music"],
                   medians["speech"], worst))
        programme_power = REFERENCE - 0.5 * (PILOT ** 2 + RDS ** 2)
        print("%s: the loud music's 50 ms crest %.2f dB, speech's %.2f dB; a median of 85 %% at "
              "0 dBr needs %.2f dB" %
              (label, window_crest_db(audio, segments, LOUD), window_crest_db(audio, segments, SPEECH),
               20.0 * np.log10(0.85 / np.sqrt(programme_power))))
        del audio, carriers


if __name__ == "__main__":
    main()
