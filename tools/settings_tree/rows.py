"""Builder files: one <builder>.tsv per builder, rows in registration order.

A row is an item (its kind is a class name) or a control word in the kind
column: `section N`, `for VAR=A..B`, `for VAR in A,B,...`, `if COND`,
`else`, `end`, `call BUILDER`, `hook NAME`. Items inside a `for` block are
one family, their ids written BASE+expression of the loop variables.

Texts (key, entry, name) are printf patterns; each conversion is followed by
its argument in braces: "NDMul%2d{i+1}", "Protect UECP %d{k+1} against". Conditions use the edition tokens YRK, VRN, LQLL,
STD, MAIN, NATIVE, TX (the instance has transmitter outputs) and SHARED
(its shared condition flag) with !, && and ||. Number and read
expressions take arithmetic, comparisons, `c ? a : b`, min(), max(), pow()
and the lookup at(KEY, [A, B, ...], OTHERWISE): the entry KEY counts to
from 0, OTHERWISE when KEY is none of the list's indices.
"""

import re
from table import TableError, c_string, lookup_chain, read, split_list_at, warn

COLUMNS = ('kind', 'id', 'masks', 'key', 'entry', 'name', 'values', 'list',
           'init', 'default', 'field', 'xform', 'when', 'post', 'A', 'B', 'C', 'D')

# The parameter classes rows may construct, and what the record field of a
# bound value is.
CLASSES = {
    'PHr': None, 'PSubLevel': None, 'PBegin': None, 'PBool': 'uint8_t',
    'PEnum': 'int32_t', 'PFloat': 'float', 'PFloatDb': 'float',
    'PFloatInvDisp': 'float', 'PInt': 'int32_t', 'PDec': 'int32_t',
    'PHex': 'uint32_t', 'PString': 'text', 'PDisplayText': None,
    'PButton': None, 'PSelfButton': None, 'PLink': None, 'PListManager': 'int32_t',
    'PWave': None, 'PBs412': None, 'PPeq': None, 'PDisplay': None,
    'PWarning': None, 'PQuestion': None, 'PClosableWarning': None,
    'PDisplayOne': None, 'PDisplayTwo': None, 'PDisplayDbs': None, 'PSpectrum': None,
    'PDcWave': None, 'PTilt': None, 'PFloatRev': 'float', 'PAsioBufferInfo': None,
    'PMiniWarning': None, 'PRf': None, 'PRds': None, 'PPresets': None, 'PMpx': None,
    'PGonio': None, 'PResample': None, 'PFmHiss': None, 'PCorvaneKoekError': None, 'PAzimuth': None,
    'PPhaseRotator': None, 'PBandpassMini': None, 'PMbBands': None, 'PPreclip': None,
}
SAVED_CLASSES = {'PBool', 'PEnum', 'PFloat', 'PFloatDb', 'PFloatInvDisp', 'PFloatRev', 'PInt',
                 'PDec', 'PHex', 'PString', 'PListManager', 'PWave', 'PBs412', 'PPeq'}

VALUE_WORDS = ('min', 'max', 'span', 'curve', 'factor', 'ref', 'invNum', 'prec',
               'fmt', 'reversed', 'reciprocal', 'range', 'keepUnknown', 'reserved',
               'level', 'title', 'cap', 'style', 'inverted', 'kind', 'digits',
               'action', 'url', 'linkType', 'text', 'zoom', 'secret', 'linked', 'flags',
               'mode', 'major', 'minor', 'meter', 'guarded', 'styleFlag', 'maxMode', 'answers',
               'selected', 'room', 'channels', 'displayMode')

POST_OPS = ('avail', 'cond', 'dep', 'save', 'loadAlways', 'loadFull', 'follow',
            'availFollows', 'scale', 'offset', 'max', 'edit', 'scope', 'viewOnly',
            'translatable', 'list', 'warn', 'take11', 'mark', 'style', 'excl',
            'factory', 'hide', 'set', 'low', 'high', 'hook', 'partner', 'min', 'curve',
            'filt', 'floor', 'override', 'link')

FLAG_TOKENS = {'YRK': 'f.yrk', 'VRN': 'f.vrn', 'LQLL': 'f.lowLatency',
               'STD': 'f.standard', 'MAIN': 'f.mainInstance', 'NATIVE': 'f.native',
               'TX': 'f.transmitterOutputs', 'SHARED': 'f.sharedCondition'}

MAX_KEY = 8


class Expressions:
    """Every distinct expression becomes one generated function."""

    def __init__(self):
        self.conditions = []      # C++ bodies over TreeFlags f
        self.numbers = []         # C++ bodies over loop values v[]
        self.reads = []           # C++ bodies over TreeReader r and v[]

    @staticmethod
    def _add(store, body):
        if body not in store:
            store.append(body)
        return store.index(body)

    def condition(self, text, loops, where):
        """Edition tokens, loop variables, numbers, comparisons and logic."""
        out = []
        for tok in re.findall(r'\s*(&&|\|\||==|!=|<=|>=|[!()<>]|\d+|[A-Za-z_]+|\S)', text):
            if tok in FLAG_TOKENS:
                out.append(FLAG_TOKENS[tok])
            elif tok in loops:
                out.append(f'v[{loops.index(tok)}]')
            elif tok.isdigit() or tok in ('&&', '||', '==', '!=', '<=', '>=', '!', '(', ')', '<', '>'):
                out.append(tok)
            else:
                raise TableError(f'{where}: {tok!r} in condition {text!r}')
        return self._add(self.conditions, ' '.join(out))

    def number(self, text, loops, where):
        return self._add(self.numbers, self._arith(text, loops, where))

    def _arith(self, text, loops, where, reads=None):
        out = []
        pos = 0
        pattern = re.compile(r'\s*(?:(\d+\.\d*|\d+)|([A-Za-z_][A-Za-z0-9_]*)\(([A-Za-z0-9_]+)(?:\s*\+\s*([a-z]))?\)'
                             r'|([A-Za-z_][A-Za-z0-9_]*)|(&&|\|\||==|!=|<=|>=|[-+*/()<>!?:,]))')
        readers = {'v': 'value', 'e': 'effective', 'en': 'enabled', 'chk': 'checkFlag', 'rng': 'inRange'}
        while pos < len(text):
            if text[pos:].strip() == '':
                break
            m = pattern.match(text, pos)
            if not m:
                raise TableError(f'{where}: cannot read {text!r}')
            pos = m.end()
            num, fn, arg, plus, name, op = m.groups()
            if num:
                out.append(num)
            elif fn:
                if reads is None or fn not in list(readers) + ['L']:
                    raise TableError(f'{where}: {fn}() not allowed in {text!r}')
                if fn == 'L':
                    if arg not in loops:
                        raise TableError(f'{where}: L() takes a loop variable')
                    out.append(f'r.loggedIn(v[{loops.index(arg)}])')
                    continue
                target = reads(arg)
                if plus:
                    if plus not in loops:
                        raise TableError(f'{where}: unknown loop variable {plus}')
                    target = f'{target} + v[{loops.index(plus)}]'
                out.append(f'r.{readers[fn]}({target})')
            elif name:
                if name == 'at' and text[pos:].lstrip().startswith('('):
                    key, entries, otherwise, pos = split_list_at(text, text.index('(', pos), where)
                    out.append(lookup_chain(self._arith(key, loops, where, reads),
                                            [self._arith(e, loops, where, reads) for e in entries],
                                            self._arith(otherwise, loops, where, reads)))
                elif name in ('max', 'min') and text[pos:].lstrip().startswith('('):
                    out.append('std::f' + name)
                elif name == 'pow' and text[pos:].lstrip().startswith('('):
                    out.append('std::pow')
                elif name in loops:
                    out.append(f'v[{loops.index(name)}]')
                elif reads is not None and name in FLAG_TOKENS:
                    out.append('r.' + FLAG_TOKENS[name])
                elif reads is not None:
                    out.append(reads(name))
                else:
                    raise TableError(f'{where}: unknown name {name} in {text!r}')
            else:
                out.append(op)
        return ' '.join(out)

    def read(self, text, loops, resolve, where):
        return self._add(self.reads, self._arith(text, loops, where, reads=resolve))


class Text:
    """A printf pattern with its argument expressions."""

    def __init__(self, cell, loops, exprs, where):
        # A conversion followed by {expression} prints that expression.
        conversion = r'%[-0 ]?\d*(?:\.\d+)?[dfx]'
        args = re.findall(r'(' + conversion + r')\{([^{}]*)\}', cell)
        self.format = re.sub(r'(' + conversion + r')\{[^{}]*\}', r'\1', cell)
        conversions = [c[-1] for c in re.findall(conversion, self.format.replace('%%', ''))]
        if re.search(r'\{[^{}]*\}', self.format):
            raise TableError(f'{where}: {cell!r}: an {{argument}} must follow its conversion')
        # Without arguments the cell is a plain text, used as written.
        if args and len(conversions) != len(args):
            raise TableError(f'{where}: {cell!r}: every conversion needs its {{argument}}')
        if args and re.search(r'%(?![-0 ]?\d*(?:\.\d+)?[dfx])', self.format.replace('%%', '')):
            raise TableError(f'{where}: {cell!r} holds a conversion that is not %d, %f or %x')
        if len(args) > 2:
            raise TableError(f'{where}: more than two arguments in {cell!r}')
        args = [a for _, a in args]
        self.argTexts = args
        self.kinds = conversions
        self.args = [exprs.number(a, loops, where) for a in args]
        self.literal = not args

    def c(self):
        a = self.args + [-1] * (2 - len(self.args))
        kinds = ''.join('f' if k == 'f' else 'i' for k in self.kinds) if self.args else ''
        return f'{{{c_string(self.format)}, {c_string(kinds)}, {{{a[0]}, {a[1]}}}}}'

    def sample(self):
        return self.format if self.literal else None


def _split_words(cell, where):
    words = []
    for m in re.finditer(r'\s*([A-Za-z][A-Za-z0-9]*)=("(?:[^"\\]|\\.)*"|\S+)', cell):
        value = m.group(2)
        if value.startswith('"'):
            value = re.sub(r'\\(.)', r'\1', value[1:-1])
        words.append((m.group(1), value))
    rest = re.sub(r'\s*([A-Za-z][A-Za-z0-9]*)=("(?:[^"\\]|\\.)*"|\S+)', '', cell).strip()
    if rest:
        raise TableError(f'{where}: cannot read {rest!r} in values')
    return words


def _split_post(cell):
    ops, depth, cur = [], 0, ''
    for ch in cell:
        if ch == ';' and depth == 0:
            ops.append(cur.strip())
            cur = ''
            continue
        depth += ch == '('
        depth -= ch == ')'
        cur += ch
    if cur.strip():
        ops.append(cur.strip())
    return ops


class Builder:
    def __init__(self, name, path, ids, choices, exprs):
        self.name = name
        self.rows = []
        self.hooks = set()
        self.calls = []
        loops = []
        blocks = []
        for row in read(path, COLUMNS):
            self.rows.append(self._row(row, loops, blocks, ids, choices, exprs))
        if blocks:
            raise TableError(f'{path}: {len(blocks)} block(s) not closed by end')

    def _row(self, row, loops, blocks, ids, choices, exprs):
        where = row.where
        kind = row['kind']
        r = {'where': where, 'op': 'Item', 'loops': list(loops), 'cond': -1,
             'loopValues': [b['values'] for b in blocks if b['op'] == 'For'],
             'guards': [(b['condText'], b.get('inElse', False)) for b in blocks if b['op'] == 'If']}
        if row['when']:
            r['cond'] = exprs.condition(row['when'], loops, where)
        word, _, arg = kind.partition(' ')
        if word == 'section':
            r.update(op='Section', number=int(arg))
        elif word == 'for':
            m = re.fullmatch(r'([a-z])\s*=\s*(-?\d+)\.\.(-?\d+)', arg) or \
                re.fullmatch(r'([a-z]) in ([-\d, ]+)', arg)
            if not m:
                raise TableError(f'{where}: cannot read loop {arg!r}')
            if '..' in arg:
                values = list(range(int(m.group(2)), int(m.group(3)) + 1))
            else:
                values = [int(x) for x in m.group(2).split(',')]
            if m.group(1) in loops:
                raise TableError(f'{where}: loop variable {m.group(1)} already in use')
            r.update(op='For', values=values, var=m.group(1))
            loops.append(m.group(1))
            blocks.append(r)
        elif word == 'if':
            r.update(op='If', cond=exprs.condition(arg, loops, where), condText=arg)
            blocks.append(r)
        elif word == 'else':
            if not blocks or blocks[-1]['op'] != 'If':
                raise TableError(f'{where}: else without if')
            r.update(op='Else')
            blocks[-1]['else'] = r
            blocks[-1]['inElse'] = True
        elif word == 'end':
            if not blocks:
                raise TableError(f'{where}: end without a block')
            opened = blocks.pop()
            if opened['op'] == 'For':
                loops.pop()
            r.update(op='End', opens=opened)
            opened['end'] = r
        elif word == 'call':
            r.update(op='Call', builder=arg)
            self.calls.append((arg, where))
        elif word == 'hook':
            r.update(op='Hook', hook=arg)
            self.hooks.add(arg)
        elif word in CLASSES:
            self._item(r, word, row, loops, ids, choices, exprs)
        else:
            raise TableError(f'{where}: unknown kind {kind!r}')
        return r

    def _item(self, r, cls, row, loops, ids, choices, exprs):
        where = row.where
        m = re.fullmatch(r'([A-Za-z0-9_]+)(?:\+(.+))?', row['id'])
        if not m:
            raise TableError(f'{where}: cannot read id {row["id"]!r}')
        r['id'] = ids.resolve(m.group(1), where)
        r['idName'] = ids.by_id[r['id']]
        r['idExpr'] = exprs.number(m.group(2), loops, where) if m.group(2) else -1
        r['idExprText'] = m.group(2)
        masks = re.fullmatch(r'(\d+)/(\d+)', row['masks'])
        if not masks:
            raise TableError(f'{where}: masks must be A/B')
        r.update(cls=cls, maskA=int(masks.group(1)), maskB=int(masks.group(2)))
        r['key'] = Text(row['key'], loops, exprs, where)
        first, _, second = row['entry'].partition('|')
        r['entry'] = (Text(first, loops, exprs, where), Text(second, loops, exprs, where))
        name, _, title = row['name'].partition('|')
        r['name'] = Text(name, loops, exprs, where)
        r['title'] = title
        for key in _printed(r['key'], r):
            if len(key) > MAX_KEY:
                raise TableError(f'{where}: key {key!r} longer than {MAX_KEY}')
        r['values'] = _split_words(row['values'], where)
        for w, _ in r['values']:
            if w not in VALUE_WORDS:
                raise TableError(f'{where}: unknown value word {w}')
        # Ids named by a value (a linked item) are resolved here.
        r['values'] = [(w, str(ids.resolve(v, where)) if w == 'linked' else v) for w, v in r['values']]
        # "none": a choice whose list is filled later, by whatever uses it.
        r['list'] = choices.index(row['list'], where) if row['list'] not in ('', 'none') else -1
        if cls == 'PEnum' and not row['list']:
            raise TableError(f'{where}: PEnum without an option list')
        r['init'] = row['init']
        if r['init'].startswith('@'):
            self.hooks.add(r['init'][1:])
        elif r['init'] and not re.fullmatch(r'=-?\d+(\.\d+)?', r['init']):
            raise TableError(f'{where}: cannot read initial value {r["init"]!r}')
        r['default'] = row['default']
        r['field'] = row['field']
        if r['field'] and r['field'] != '*' and not r['field'].startswith(('cb.', 's.', 'io.')):
            raise TableError(f'{where}: cannot read field {r["field"]!r}')
        if r['default']:
            try:
                float(r['default'])
            except ValueError:
                raise TableError(f'{where}: cannot read factory default {r["default"]!r}')
        r['post'] = []
        for op in _split_post(row['post']):
            pm = re.fullmatch(r'([A-Za-z0-9]+)(?:\((.*)\))?', op)
            if not pm or pm.group(1) not in POST_OPS:
                raise TableError(f'{where}: unknown operation {op!r}')
            r['post'].append((pm.group(1), pm.group(2)))
            if pm.group(1) == 'hook':
                self.hooks.add(pm.group(2))
        r['saved'] = cls in SAVED_CLASSES and bool(first) and ('save', '0') not in r['post']


def _guard_holds(text, env):
    """An enclosing `if` over loop variables; one over editions may hold."""
    py = re.sub(r'!(?!=)', ' not ', text.replace('&&', ' and ').replace('||', ' or '))
    try:
        return bool(eval(py, {'__builtins__': {}}, env))
    except NameError:
        return True


def _combinations(r):
    """The loop values a row is registered for: every combination its
    enclosing `if` blocks let through."""
    combos = [[]]
    for values in r['loopValues']:
        combos = [c + [v] for c in combos for v in values]
    envs = [dict(zip(r['loops'], c)) for c in combos]
    return [env for env in envs
            if all(_guard_holds(text, env) != in_else for text, in_else in r.get('guards', ()))]


def _printed(text, r):
    """Every text a pattern prints over the loop values of its row."""
    if text.literal:
        return [text.format]
    out = []
    for env in _combinations(r):
        values = [eval(a, {'__builtins__': {}}, env) for a in text.argTexts]
        values = [float(v) if k == 'f' else int(v) for v, k in zip(values, text.kinds)]
        out.append(text.format.replace('%llX', '%X') % tuple(values))
    return out


def member_ids(r):
    """Every id a row registers, over all values of its loops."""
    if r['idExprText'] is None:
        return [r['id']]
    return [r['id'] + int(eval(r['idExprText'], {'__builtins__': {}}, env)) for env in _combinations(r)]


def _post_args(op, arg, r, ids, choices, exprs, hooks):
    """(arg0, arg1, ref) of one post operation."""
    where = r['where']
    if op == 'hook':
        return -1, -1, hooks.index(arg), None
    if op == 'list':
        return -1, -1, choices.index(arg, where), None
    if op == 'warn':
        return -1, -1, ids.resolve(arg, where), None
    if arg is None:
        return -1, -1, 0, None
    parts, depth, cur = [], 0, ''
    for ch in arg:
        if ch == ',' and depth == 0:
            parts.append(cur)
            cur = ''
            continue
        depth += ch == '('
        depth -= ch == ')'
        cur += ch
    parts.append(cur)
    def resolve(name):
        i = ids.resolve(name, where)
        r.setdefault('reads', set()).add(i)
        return str(i)
    if op == 'link':
        return _link_args(parts, r, exprs, resolve)
    if len(parts) > 2:
        raise TableError(f'{where}: {op} takes at most two arguments')
    # A last argument in quotes is a text (the label of a special end).
    text = None
    m = re.fullmatch(r'\s*"(.*)"\s*', parts[-1])
    if m and len(parts) > 1:
        text = m.group(1)
        parts = parts[:-1]
    a = [exprs.read(x.strip(), r['loops'], resolve, where) for x in parts] + [-1]
    return a[0], a[1], 0, text


# The attack and release ids of a linked display travel as one number.
LINK_ID_STEP = 1048576


def _link_args(parts, r, exprs, resolve):
    """link(ATTACK, RELEASE, ADJUST, attack factor, release factor, flag):
    the ids may follow the loops; the factors and the flag are numbers."""
    where = r['where']
    if len(parts) != 6:
        raise TableError(f'{where}: link takes three items, two factors and a flag')
    attack, release, adjust, *constants = [x.strip() for x in parts]
    try:
        f1, f2 = float(constants[0]), float(constants[1])
        flag = int(constants[2])
    except ValueError:
        raise TableError(f'{where}: link factors and flag must be numbers')
    items = exprs.read(f'({attack}) + {LINK_ID_STEP}.0 * ({release})', r['loops'], resolve, where)
    return items, exprs.read(adjust, r['loops'], resolve, where), flag, f'{f1!r},{f2!r}'


def _init(r, hooks):
    if r['init'].startswith('@'):
        return f'{hooks.index(r["init"][1:])}, 0, 0.0'
    if r['init']:
        return f'-1, 1, {float(r["init"][1:])!r}'
    return '-1, 0, 0.0'


def _default(r):
    return f'1, {float(r["default"])!r}' if r['default'] else '0, 0.0'


def write_rows(builders, exprs, ids, choices, hooks, out):
    w = out.write
    w('// Generated from the settings tree table; edit the table, not this file.\n'
      '#include "params/tree/tree_rows.h"\n\n#include <cmath>\n\nnamespace {\n\n')
    classes = list(CLASSES)
    index = 0
    starts = {}
    for b in builders:
        starts[b.name] = index
        index += len(b.rows)
    names = [b.name for b in builders]
    rows_c = []
    n = 0
    for b in builders:
        base = starts[b.name]
        pos = {id(r): base + k for k, r in enumerate(b.rows)}
        for r in b.rows:
            words = posts = loop = 'nullptr'
            wc = pc = lc = 0
            number, jump = 0, 0
            if r['op'] == 'Item':
                if r['values']:
                    w(f'constexpr TreeWord kWords{n}[] = {{')
                    for word, value in r['values']:
                        try:
                            num, text = float(value), 'nullptr'
                        except ValueError:
                            num, text = 0.0, c_string(value)
                        w(f'{{{VALUE_WORDS.index(word)}, {num!r}, {text}}}, ')
                    w('};\n')
                    words, wc = f'kWords{n}', len(r['values'])
                if r['post']:
                    w(f'constexpr TreePost kPost{n}[] = {{')
                    for op, arg in r['post']:
                        a0, a1, ref, text = _post_args(op, arg, r, ids, choices, exprs, hooks)
                        text = c_string(text) if text is not None else 'nullptr'
                        w(f'{{{POST_OPS.index(op)}, {{{a0}, {a1}}}, {ref}, {text}}}, ')
                    w('};\n')
                    posts, pc = f'kPost{n}', len(r['post'])
            elif r['op'] == 'For':
                w(f'constexpr int32_t kLoop{n}[] = {{{", ".join(map(str, r["values"]))}}};\n')
                loop, lc = f'kLoop{n}', len(r['values'])
                jump = pos[id(r['end'])]
            elif r['op'] == 'If':
                jump = pos[id(r['end'])]
                number = pos[id(r['else'])] if 'else' in r else -1
            elif r['op'] == 'Section':
                number = r['number']
            elif r['op'] == 'Call':
                if r['builder'] not in names:
                    raise TableError(f'{r["where"]}: no builder {r["builder"]}')
                number = names.index(r['builder'])
            elif r['op'] == 'Hook':
                number = hooks.index(r['hook'])
            empty = '{"", "", {-1, -1}}'
            if r['op'] == 'Item':
                key, e0, e1, name = r['key'].c(), r['entry'][0].c(), r['entry'][1].c(), r['name'].c()
                fields = (f'TreeOp::Item, {classes.index(r["cls"])}, {r["cond"]}, {r["id"]}, {r["idExpr"]}, '
                          f'{r["maskA"]}u, {r["maskB"]}u, {key}, {{{e0}, {e1}}}, {name}, {c_string(r["title"])}, '
                          f'{r["list"]}, {int(r["saved"])}, {int(r["field"] == "*")}, '
                          f'{int(("secret", "1") in r["values"])}, {int(("guarded", "1") in r["values"])}, '
                          f'{_init(r, hooks)}, {_default(r)}')
            else:
                fields = (f'TreeOp::{r["op"]}, 0, {r["cond"]}, -1, -1, 0u, 0u, {empty}, {{{empty}, {empty}}}, '
                          f'{empty}, "", -1, 0, 0, 0, 0, -1, 0, 0.0, 0, 0.0')
            rows_c.append(f'    {{{fields}, {words}, {wc}, {posts}, {pc}, {number}, {jump}, {loop}, {lc}, '
                          f'{c_string(r["where"].split("/")[-1])}}},\n')
            n += 1
    w('\n}  // namespace\n\n')
    w(f'const TreeRow kTreeRows[{n}] = {{\n')
    for line in rows_c:
        w(line)
    w('};\n\n')
    w(f'const int32_t kTreeRowCount = {n};\n\n')
    w(f'const TreeBuilder kTreeBuilders[{len(builders)}] = {{\n')
    for b in builders:
        w(f'    {{{c_string(b.name)}, {starts[b.name]}, {starts[b.name] + len(b.rows)}}},\n')
    w('};\n\n')
    w('bool treeCondition(int32_t index, const TreeFlags& f, const int32_t* v) {\n  switch (index) {\n')
    for i, body in enumerate(exprs.conditions):
        w(f'    case {i}: return {body};\n')
    w('    default: (void)f; (void)v; return true;\n  }\n}\n\n')
    w('double treeNumber(int32_t index, const int32_t* v) {\n  switch (index) {\n')
    for i, body in enumerate(exprs.numbers):
        w(f'    case {i}: return {body};\n')
    w('    default: (void)v; return 0;\n  }\n}\n\n')
    w('double treeRead(int32_t index, TreeReader& r, const int32_t* v) {\n  switch (index) {\n')
    for i, body in enumerate(exprs.reads):
        w(f'    case {i}: return {body};\n')
    w('    default: (void)r; (void)v; return 0;\n  }\n}\n\n')
    w(f'const TreeHookFunction kTreeHooks[{max(len(hooks), 1)}] = {{\n')
    for h in hooks:
        w(f'    treeHook_{h},\n')
    if not hooks:
        w('    nullptr,\n')
    w('};\n')


def write_rows_header(builders, hooks, out):
    w = out.write
    w('// Generated from the settings tree table; edit the table, not this file.\n'
      '#pragma once\n#include "params/tree/tree_context.h"\n#include "params/tree/param_ids.h"\n\n')
    w('enum TreeClass : uint8_t {\n')
    for i, c in enumerate(CLASSES):
        w(f'  TREE_CLASS_{c} = {i},\n')
    w('};\n\nenum TreeWordName : uint8_t {\n')
    for i, v in enumerate(VALUE_WORDS):
        w(f'  TREE_WORD_{v} = {i},\n')
    w('};\n\nenum TreePostOp : uint8_t {\n')
    for i, v in enumerate(POST_OPS):
        w(f'  TREE_POST_{v} = {i},\n')
    w('};\n\nenum TreeBuilderId : int32_t {\n')
    for i, b in enumerate(builders):
        w(f'  TREE_BUILDER_{b.name} = {i},\n')
    w(f'  TREE_BUILDER_COUNT = {len(builders)}\n}};\n\n')
    w('enum TreeHookId : int32_t {\n')
    for i, h in enumerate(hooks):
        w(f'  TREE_HOOK_{h} = {i},\n')
    w(f'  TREE_HOOK_COUNT = {len(hooks)}\n}};\n\n')
    w('// Hand-written side effects named by the table; a missing one fails the link.\n')
    for h in hooks:
        w(f'void treeHook_{h}(TreeContext& ctx, TreeItem* item);\n')
    w('\nextern const TreeRow kTreeRows[];\nextern const int32_t kTreeRowCount;\n'
      'extern const TreeBuilder kTreeBuilders[TREE_BUILDER_COUNT];\n'
      'extern const TreeHookFunction kTreeHooks[];\n'
      'bool treeCondition(int32_t index, const TreeFlags& f, const int32_t* v);\n'
      'double treeNumber(int32_t index, const int32_t* v);\n'
      'double treeRead(int32_t index, TreeReader& r, const int32_t* v);\n')


FIELD_TYPES = {'uint8_t': 'uint8_t', 'int32_t': 'int32_t', 'uint32_t': 'uint32_t', 'float': 'float'}


def write_fields(builders, ids, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n'
              '// FIELD(type, name): one field of the processing settings record per\n'
              '// setting bound to its own field, named after its identifier.\n')
    seen = {}
    for b in builders:
        for r in b.rows:
            if r['op'] != 'Item' or r['field'] != '*':
                continue
            ftype = CLASSES[r['cls']]
            if ftype is None:
                raise TableError(f'{r["where"]}: a {r["cls"]} holds no value for a field')
            if ftype == 'text':
                cap = dict(r['values']).get('cap')
                if cap is None:
                    raise TableError(f'{r["where"]}: a text field needs cap=')
                # An array type spelled without brackets or commas, so that
                # FIELD(type, name) declares it and sizeof(type) measures it.
                ftype = f'__typeof__(char[{int(cap) + 1}])'
            elif r['cls'] == 'PHex' and float(dict(r['values']).get('digits', 8)) > 8:
                # Masks of more than 32 bits, such as a CPU affinity mask.
                ftype = 'uint64_t'
            for i in member_ids(r):
                if i not in ids.by_id:
                    raise TableError(f'{r["where"]}: family member {i} has no name')
                if i in seen:
                    if seen[i] != ftype:
                        raise TableError(f'{r["where"]}: {ids.by_id[i]} bound twice with two types')
                    continue
                seen[i] = ftype
                out.write(f'FIELD({ftype}, {ids.enumerator(i)})\n')


# Ids a registration may read before they are registered; they read as 0.
EARLY_READS_ALLOWED = {'PARAM_bs412_on', 'PARAM_bs412_r128_mode'}


def check_read_order(builders, ids):
    """A registration-time read must name an item registered before it."""
    by_name = {b.name: b for b in builders}
    registered = set()
    for b in builders:
        for r in b.rows:
            if r['op'] == 'Item':
                registered.update(member_ids(r))
    seen = set()

    def walk(b):
        for r in b.rows:
            if r['op'] == 'Call':
                walk(by_name[r['builder']])
            elif r['op'] == 'Item':
                for i in sorted(r.get('reads', ())):
                    if i in seen or i in member_ids(r) or ids.by_id[i] in EARLY_READS_ALLOWED:
                        continue
                    if i in registered:
                        raise TableError(f"{r['where']}: reads {ids.by_id[i]} before it is registered")
                    warn(f"{r['where']}: reads {ids.by_id[i]}, which no table registers yet")
                seen.update(member_ids(r))
    walk(by_name['frame'])
