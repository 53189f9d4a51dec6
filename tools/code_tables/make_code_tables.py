#!/usr/bin/env python3
"""Writes the 256 predefined code-length texts of the block coder.

Each table is one line of exactly 512 characters, one per symbol index
i = 0 .. 511 (value i - 255; index 0 and 510 the negative and positive
escapes, 511 the zero run): '1'..'9' and 'A'..'Z' are lengths 1 to 35, '-'
means no code word. Lines starting with '#' are comments.

Tables 0 to 2 are small fixed codes around 0. Table 3 codes every symbol
within 16 bits. Tables 4 to 255 are Huffman codes of two-sided geometric
sources whose mean magnitude spreads logarithmically from 0.2 to 180, half
of them with extra weight on 0 (blocks with long quiet stretches); every one
codes the escapes and the zero run, and the last 14 leave 0 without a code
(for blocks that never hold a lone zero). Every code is complete: the sum
of 2^-length over its code words is exactly 1.

Usage: make_code_tables.py > src/mpx_ip/coding/code_tables.txt
"""
import heapq
import math
from fractions import Fraction

SYMBOLS = 512
RUN = 511
NEG_ESCAPE, POS_ESCAPE = 0, 510


def fixed(lengths_by_value):
    lengths = [0] * SYMBOLS
    for value, length in lengths_by_value.items():
        lengths[RUN if value == 256 else value + 255] = length
    return lengths


def huffman_lengths(weights):
    """Code lengths of a Huffman code over the symbols of positive weight."""
    heap = [(w, i, (i,)) for i, w in enumerate(weights) if w > 0]
    heapq.heapify(heap)
    lengths = [0] * len(weights)
    order = len(weights)
    while len(heap) > 1:
        w1, _, a = heapq.heappop(heap)
        w2, _, b = heapq.heappop(heap)
        for s in a + b:
            lengths[s] += 1
        heapq.heappush(heap, (w1 + w2, order, a + b))
        order += 1
    return lengths


def limited_lengths(weights, limit):
    """Huffman lengths, the weights flattened until no code exceeds limit."""
    total = sum(weights)
    floor = 0.0
    while True:
        lengths = huffman_lengths([w + floor if w > 0 else 0 for w in weights])
        if max(lengths) <= limit:
            return lengths
        floor = floor * 2 if floor else total * 2.0 ** -(limit + 2)


def geometric_weights(mean, zero_boost, with_zero):
    # P(|v| = m) proportional to theta^m with E|v| = mean.
    theta = mean / (1.0 + mean)
    weights = [0.0] * SYMBOLS
    for v in range(-254, 255):
        weights[v + 255] = theta ** abs(v) * (zero_boost if v == 0 else 1.0)
    tail = theta ** 255 / (1.0 - theta)
    weights[NEG_ESCAPE] = weights[POS_ESCAPE] = tail
    p0 = weights[255] / sum(weights)
    weights[RUN] = p0 ** 4  # a zero that starts a run of several
    if not with_zero:
        weights[255] = 0.0
    # Every coded symbol keeps some weight, so that every table covers
    # the whole alphabet.
    total = sum(weights)
    return [max(w, total * 2.0 ** -40) if (i != 255 or with_zero) else 0.0
            for i, w in enumerate(weights)]


def text(lengths):
    chars = []
    for n in lengths:
        if n <= 0:
            chars.append('-')
        elif n <= 9:
            chars.append(str(n))
        else:
            chars.append(chr(ord('A') + n - 10))
    return ''.join(chars)


def kraft(lengths):
    return sum(Fraction(1, 2 ** n) for n in lengths if n > 0)


def tables():
    yield fixed({-1: 3, 0: 1, 1: 2, 256: 3})
    yield fixed({-4: 9, -3: 7, -2: 5, -1: 3, 0: 1, 1: 2, 2: 4, 3: 6, 4: 8, 256: 9})
    yield fixed({-2: 4, -1: 2, 0: 1, 1: 3, 2: 5, 256: 5})
    yield limited_lengths(geometric_weights(8.0, 1.0, True), 16)
    general = 256 - 4 - 14
    for t in range(general):
        family, step = t % 2, t // 2
        mean = 0.2 * (180.0 / 0.2) ** (step / (general // 2 - 1))
        yield limited_lengths(geometric_weights(mean, 3.0 if family else 1.0, True), 22)
    for t in range(14):
        mean = 2.0 * (180.0 / 2.0) ** (t / 13)
        yield limited_lengths(geometric_weights(mean, 1.0, False), 22)


def main():
    print('# Code lengths of the 256 predefined tables of the block coder, one')
    print('# table per line, 512 symbols each (value = index - 255; 510/0 the')
    print('# escapes, 511 the zero run): 1-9, A-Z = 10-35, "-" = no code.')
    print('# Written by tools/code_tables/make_code_tables.py; do not edit.')
    count = 0
    for lengths in tables():
        assert len(lengths) == SYMBOLS
        assert kraft(lengths) == 1, count
        assert lengths[RUN] > 0 and max(lengths) <= 35
        print(text(lengths))
        count += 1
    assert count == 256


if __name__ == '__main__':
    main()
