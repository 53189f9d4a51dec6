"""Text found on a screenshot, with its luminance contrast.

Ground is what long runs of one colour along a row are (at least GROUND_RUN
pixels), or down a column (GROUND_COLUMN, longer than a glyph); everything
else is ink. Ink pixels that touch form glyph parts;
parts on the same ground, overlapping in height and close beside each
other, form a text run. A run's contrast is that of its most distinct
pixel against its ground: the core of a glyph's stem, drawn in the text's
own colour (anti-aliased edges lie between). The ratio is the usual
(lighter + 0.05) / (darker + 0.05) of relative luminances, computed here
in double precision (xdriver.contrast).
"""

from collections import Counter

import xdriver

GROUND_RUN = 10
GROUND_COLUMN = 24
RUN_GAP = 6


class TextRun:
    def __init__(self, box, ground, ink, parts):
        self.box, self.ground, self.ink, self.parts = box, ground, ink, parts

    @property
    def contrast(self):
        return xdriver.contrast(self.ink, self.ground)

    def __repr__(self):
        x0, y0, x1, y1 = self.box
        return "run %d,%d-%d,%d ink %02X%02X%02X on %02X%02X%02X: %.2f:1" % (
            x0, y0, x1, y1, *self.ink, *self.ground, self.contrast)


def text_runs(screen, box=None, min_height=5, max_height=40):
    x0, y0, x1, y1 = box or (0, 0, screen.width, screen.height)
    w = x1 - x0
    h = y1 - y0
    ground = [None] * (w * h)  # the ground colour of ground pixels, None for ink
    # The box's rows, read once: every pass below indexes them (a pixel read
    # through the picture's flat index costs a division and a call each).
    rows = [screen.row(y0 + y, x0, x1) for y in range(h)]
    for y in range(h):
        row = rows[y]
        start = 0
        while start < w:
            end = start + 1
            while end < w and row[end] == row[start]:
                end += 1
            if end - start >= GROUND_RUN:
                colour = row[start]
                base = y * w
                for x in range(start, end):
                    ground[base + x] = colour
            start = end

    # Lines (frames, separators) are ground too: a column of one colour
    # longer than any glyph's stem.
    for x in range(w):
        start = 0
        while start < h:
            colour = rows[start][x]
            end = start + 1
            while end < h and rows[end][x] == colour:
                end += 1
            if end - start >= GROUND_COLUMN:
                for y in range(start, end):
                    if ground[y * w + x] is None:
                        ground[y * w + x] = colour
            start = end

    # Glyph parts: 8-connected ink.
    seen = bytearray(w * h)
    parts = []
    for index in range(w * h):
        if ground[index] is not None or seen[index]:
            continue
        stack = [index]
        seen[index] = 1
        pixels = []
        grounds = Counter()
        while stack:
            i = stack.pop()
            pixels.append(i)
            py, px = divmod(i, w)
            for dy in (-1, 0, 1):
                ny = py + dy
                if ny < 0 or ny >= h:
                    continue
                for dx in (-1, 0, 1):
                    nx = px + dx
                    if nx < 0 or nx >= w:
                        continue
                    j = ny * w + nx
                    g = ground[j]
                    if g is not None:
                        grounds[g] += 1
                    elif not seen[j]:
                        seen[j] = 1
                        stack.append(j)
            if len(pixels) > 20000:
                break
        if not grounds:
            continue
        g = grounds.most_common(1)[0][0]
        ys = [i // w for i in pixels]
        xs = [i % w for i in pixels]
        best, ink = -1.0, None
        for i in pixels:
            p = rows[i // w][i % w]
            c = xdriver.contrast(p, g)
            if c > best:
                best, ink = c, p
        parts.append([min(xs) + x0, min(ys) + y0, max(xs) + x0 + 1, max(ys) + y0 + 1, g, ink,
                      best])

    # Runs: parts on one ground side by side.
    parts.sort(key=lambda p: (p[4], p[1], p[0]))
    runs = []
    for part in sorted(parts, key=lambda p: p[0]):
        for run in runs:
            rx0, ry0, rx1, ry1 = run.box
            if (run.ground == part[4] and part[1] < ry1 and part[3] > ry0 and
                    part[0] - rx1 <= RUN_GAP and part[2] >= rx0 - RUN_GAP):
                run.box = (min(rx0, part[0]), min(ry0, part[1]), max(rx1, part[2]),
                           max(ry1, part[3]))
                if part[6] > xdriver.contrast(run.ink, run.ground):
                    run.ink = part[5]
                run.parts += 1
                break
        else:
            runs.append(TextRun((part[0], part[1], part[2], part[3]), part[4], part[5], 1))
    out = []
    for run in runs:
        height = run.box[3] - run.box[1]
        width = run.box[2] - run.box[0]
        if min_height <= height <= max_height and width >= 3 and run.parts >= 2:
            out.append(run)
    return out


def _ink_parts(screen, box, ground):
    """The 8-connected parts of what is not the ground inside a box: boxes
    (x0, y0, x1, y1), left to right."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    ink = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            p = screen.at(x0 + x, y0 + y)
            if p != ground and xdriver.contrast(p, ground) > 1.5:
                ink[y * w + x] = 1
    seen = bytearray(w * h)
    parts = []
    for start in range(w * h):
        if not ink[start] or seen[start]:
            continue
        stack, xs, ys = [start], [], []
        seen[start] = 1
        while stack:
            i = stack.pop()
            py, px = divmod(i, w)
            xs.append(px)
            ys.append(py)
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    nx, ny = px + dx, py + dy
                    if 0 <= nx < w and 0 <= ny < h:
                        j = ny * w + nx
                        if ink[j] and not seen[j]:
                            seen[j] = 1
                            stack.append(j)
        parts.append((min(xs) + x0, min(ys) + y0, max(xs) + x0 + 1, max(ys) + y0 + 1))
    return sorted(parts)


def ellipsis_in(screen, run):
    """Whether a text run holds "...": three dots side by side, evenly
    spaced, on the lower half of the line, nothing between them."""
    parts = _ink_parts(screen, run.box, run.ground)
    mid = (run.box[1] + run.box[3]) / 2
    for k in range(len(parts) - 2):
        a, b, c = parts[k:k + 3]
        dots = all(p[2] - p[0] <= 3 and p[3] - p[1] <= 3 and p[1] >= mid - 1 for p in (a, b, c))
        if not dots:
            continue
        gap1, gap2 = b[0] - a[2], c[0] - b[2]
        level = max(p[3] for p in (a, b, c)) - min(p[3] for p in (a, b, c)) <= 1
        if level and 0 < gap1 <= 4 and abs(gap1 - gap2) <= 1:
            return True
    return False
