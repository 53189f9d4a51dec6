"""Reading the settings-tree table files.

Every file is UTF-8, tab separated, with one header line. A line whose first
character is '#' is a comment, a cell holding only '-' is empty. There is no
quoting: leading blanks, runs of blanks and quote characters in a cell are
part of its text. The only escapes are \\t, \\n, \\\\ and \\- (a cell whose
text is a single dash).
"""

import sys

_ESCAPES = {'t': '\t', 'n': '\n', '\\': '\\', '-': '-'}


class TableError(Exception):
    pass


def unescape(cell, where):
    if cell == '-':
        return ''
    out = []
    i = 0
    while i < len(cell):
        c = cell[i]
        if c == '\\':
            if i + 1 >= len(cell) or cell[i + 1] not in _ESCAPES:
                raise TableError(f'{where}: bad escape in {cell!r}')
            out.append(_ESCAPES[cell[i + 1]])
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


class Row(dict):
    """One table line: cells by column name, plus where it came from."""

    def __init__(self, cells, where):
        super().__init__(cells)
        self.where = where


def read(path, columns):
    """Rows of one table file; the header must name exactly `columns`."""
    rows = []
    header = None
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            where = f'{path}:{number}'
            if not line or line.startswith('#'):
                continue
            cells = line.split('\t')
            if header is None:
                header = cells
                if header != list(columns):
                    raise TableError(f'{where}: header {header} is not {list(columns)}')
                continue
            if len(cells) != len(header):
                raise TableError(f'{where}: {len(cells)} cells, the header has {len(header)}')
            rows.append(Row({k: unescape(v, where) for k, v in zip(header, cells)}, where))
    if header is None:
        raise TableError(f'{path}: no header line')
    return rows


def _closing(text, start, where):
    """The index of the bracket that closes the one at `start`."""
    depth = 0
    for k in range(start, len(text)):
        depth += text[k] in '(['
        depth -= text[k] in ')]'
        if depth == 0:
            return k
    raise TableError(f'{where}: unclosed {text[start]!r} in {text!r}')


def _split_top(text):
    """The comma-separated parts of `text` outside brackets, stripped."""
    parts, depth, cur = [], 0, ''
    for ch in text:
        if ch == ',' and depth == 0:
            parts.append(cur.strip())
            cur = ''
            continue
        depth += ch in '(['
        depth -= ch in ')]'
        cur += ch
    parts.append(cur.strip())
    return parts


def split_list_at(text, open_at, where):
    """The lookup at(KEY, [A, B, ...], OTHERWISE) of an expression, from its '('
    at open_at: the texts of KEY, of the entries and of OTHERWISE, and the
    index after its ')'. The entry KEY counts to from 0 is taken, OTHERWISE
    when KEY is none of the list's indices."""
    close = _closing(text, open_at, where)
    parts = _split_top(text[open_at + 1:close])
    if len(parts) != 3 or not (parts[1].startswith('[') and parts[1].endswith(']')):
        raise TableError(f'{where}: write at(KEY, [A, B, ...], OTHERWISE)')
    entries = _split_top(parts[1][1:-1])
    if not all(entries):
        raise TableError(f'{where}: an empty entry in the list of {text[open_at - 2:close + 1]!r}')
    return parts[0], entries, parts[2], close + 1


def lookup_chain(key, entries, otherwise):
    """A lookup over C++ expressions: a chain that evaluates only the entry it takes."""
    chain = ''.join(f'({key}) == {k} ? ({e}) : ' for k, e in enumerate(entries))
    return f'({chain}({otherwise}))'


def warn(message):
    print(f'settings tree: warning: {message}', file=sys.stderr)


def c_string(text):
    """A C string literal holding `text` byte for byte (UTF-8)."""
    out = ['"']
    for b in text.encode('utf-8'):
        ch = chr(b)
        if ch in '"\\':
            out.append('\\' + ch)
        elif 32 <= b < 127:
            out.append(ch)
        else:
            out.append(f'\\{b:03o}')
    out.append('"')
    return ''.join(out)
