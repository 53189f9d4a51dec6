#!/usr/bin/python3
"""How much loudness at the same MPX power a change of the tonal balance
alone can give, from a composite sound run kept with QL_SOUND_KEEP.

Loudness (BS.1770) and MPX power (BS.412) are both mean squares over the
same programme: a gain, a compressor or a limiter moves both alike, and
only where the power lies in frequency and between mid and side moves one
against the other. Per third octave of the loud music (the kept Normal
output beside the composite, 192 kHz, and the kept input, 48 kHz):

  loudness share   K-weighted (the BS.1770 pre-filter and high-pass at
                   48 kHz) power of L and R, 2 (M^2 + S^2)
  MPX power share  the pre-emphasised (50 us) mid M^2 plus the stereo
                   sub-carrier's sidebands S^2 / 2, up to 15 kHz

Then it finds the band gains that raise the loudness most at the same MPX
power while every band, against the input's balance (the band's change
less the loudness change, as the composite test's tonal row reads it),
stays within LIMIT dB, for several limits: an upper bound for any
processor that keeps that row, since nothing else it does moves loudness
against MPX power but the stereo width (the side-to-mid row's 2 dB more
side gives about 0.2 LU).

Usage: tests/sound/balance_loudness_bound.py KEPT_BASE
  KEPT_BASE  e.g. DIR/Factory_audio_defaults (NAME.on.f32, NAME.in.f32 and
             NAME.segments.txt of QL_SOUND_KEEP=DIR)
"""
import sys

import numpy as np
from scipy.optimize import linprog
from scipy.signal import freqz

TAU = 50e-6
CENTRES = [1000.0 * 2.0 ** (n / 3.0) for n in range(-14, 12)]


def segments(base):
    seg = {}
    for line in open(base + ".segments.txt"):
        p = line.split()
        if len(p) == 3:
            seg[p[0]] = (int(p[1]), int(p[2]))
    return seg


def loud_music(base, name, rate, seg):
    x = np.fromfile(base + name, dtype=np.float32).reshape(-1, 2).astype(np.float64)
    f = rate // 48000
    return np.concatenate([x[f * seg[n][0]:f * seg[n][1]] for n in ("pop", "orchestral", "rock")])


def spectra(x, rate):
    """Mid and side power per bin, per transform and over its length squared."""
    size = 1 << 16 if rate > 96000 else 1 << 14
    w = np.hanning(size)
    m, s = 0.5 * (x[:, 0] + x[:, 1]), 0.5 * (x[:, 0] - x[:, 1])
    pm, ps, count = np.zeros(size // 2 + 1), np.zeros(size // 2 + 1), 0
    for a in range(0, len(m) - size, size // 2):
        pm += np.abs(np.fft.rfft(m[a:a + size] * w)) ** 2
        ps += np.abs(np.fft.rfft(s[a:a + size] * w)) ** 2
        count += 1
    scale = 1.0 / (size * size * count)
    return np.arange(size // 2 + 1) * rate / size, pm * scale, ps * scale


def k_weight(f):
    """BS.1770's two filters at 48 kHz, power response (0 above 24 kHz)."""
    shelf = ([1.53512485958697, -2.69169618940638, 1.19839281085285],
             [1.0, -1.69065929318241, 0.73248077421585])
    high = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])
    g = np.zeros_like(f)
    inside = f < 24000.0
    w = 2 * np.pi * f[inside] / 48000.0
    _, a = freqz(*shelf, worN=w)
    _, b = freqz(*high, worN=w)
    g[inside] = np.abs(a * b) ** 2
    return g


def per_band(f, p):
    return np.array([p[(f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))].sum() for c in CENTRES])


def main():
    base = sys.argv[1]
    seg = segments(base)
    f, pm, ps = spectra(loud_music(base, ".on.f32", 192000, seg), 192000)
    k = k_weight(f)
    e = (1 + (2 * np.pi * f * TAU) ** 2) * (f <= 15000.0)
    loud, mpx, level = per_band(f, k * (pm + ps)), per_band(f, e * (pm + ps / 2)), per_band(f, pm + ps)
    outside = (f < CENTRES[0] * 2 ** (-1 / 6)) | (f >= CENTRES[-1] * 2 ** (1 / 6))
    loud_rest, mpx_rest = (k * (pm + ps))[outside].sum(), (e * (pm + ps / 2))[outside].sum()
    loud_all, mpx_all = loud.sum() + loud_rest, mpx.sum() + mpx_rest
    fi, pmi, psi = spectra(loud_music(base, ".in.f32", 48000, seg), 48000)
    level_in = per_band(fi, pmi + psi)
    balance = 10 * np.log10(level / level_in) - 10 * np.log10(loud_all / (k_weight(fi) * (pmi + psi)).sum())
    print("band (Hz)  share of loudness %  of MPX power %  balance against the input (dB)")
    for c, a, b, d in zip(CENTRES, loud, mpx, balance):
        print("%9.0f  %8.1f  %8.1f  %+6.2f" % (c, 100 * a / loud_all, 100 * b / mpx_all, d))

    # The measure does not change with a common gain, so hold the loudness
    # where it is (the bands outside 35 Hz .. 14 kHz keep their level):
    # each band's gain g then lies within LIMIT dB of putting it back on the
    # input's balance, and the least MPX power is a linear programme,
    # whose optimum is exact (each band at one end of its range).
    for limit in (1.0, 2.0, 3.0, 4.0):
        bounds = [(10 ** ((-limit - d) / 10), 10 ** ((limit - d) / 10)) for d in balance]
        r = linprog(mpx, A_eq=[loud], b_eq=[loud_all - loud_rest], bounds=bounds)
        gain = 10 * np.log10(mpx_all / (mpx @ r.x + mpx_rest))
        print("every band within %.0f dB of the input's balance: at most %+.2f LU at the same MPX power" %
              (limit, gain))
        print("  " + " ".join("%.0f:%+.1f" % (c, balance[i] + 10 * np.log10(r.x[i]))
                              for i, c in enumerate(CENTRES)))


if __name__ == "__main__":
    main()
