"""The state rules of the passes, from data/passes_*.tsv.

One line per item (or items) and pass: `id  pass  rule`.

The id cell names what the rule is for:
    X                 one item
    X, Y, Z           several items that share the rule
    BASE+i=0..8       a family: items BASE+0 .. BASE+8; `i` is the member
                      number in the rule's expressions
    let NAME          (pass `-`) names the rule's expression for the rows
                      after it in the same file, so a page's letters read
                      as its table does
    FIRST..LAST       the page default: every item registered from FIRST to
                      LAST (pages passed over) that has no clause of the
                      same kind in the same pass of its own

The rule is `;`-separated clauses, applied in order:
    en=EXPR           the enabled flag
    avail=EXPR        the availability
    dep / dep=EXPR    the deprecated condition: a condition while deprecated
                      settings are hidden, met when EXPR (0 without one)
    save=EXPR         whether the item is saved
    chg               the clamps after it run only when the item's value or
                      state changed since the passes last looked (both
                      change marks are taken, and the value mark once more
                      after the clamps, so their own writes are not seen)
    atleast=EXPR      raises the item's value to EXPR
    atmost=EXPR       lowers the item's value to EXPR
    scale=EXPR        the display multiplier of a numeric item
    mark=EXPR         when EXPR holds, marks the item changed in every view
    offset=EXPR       the display offset of a numeric item
    hook=NAME         calls the hand-written NAME(PassContext&, Parameter&, i)

Expressions: numbers (single precision), + - * / ( ), comparisons, && || !,
`c ? a : b`, `at(KEY, [A, B, ...], OTHERWISE)` (the entry of the list that
KEY counts to from 0, OTHERWISE when KEY is none of its indices; KEY and
OTHERWISE read no change marks), `i`, the read kinds
v(X) live value, e(X) value while enabled, en(X) enabled flag, rng(X) in
range, act(X) enabled and in range, chg(X) value changed (takes the mark),
gate(N) legacy processing off or version above N, fld(X) the settings
record's field of X as the value pass last stored it, held(NAME) the held
value NAME of held.tsv, latched earlier in the pass by a hook or a value
rule's hold, abs(), min(), max(), and the flags
LEGACY (legacy processing) and VERSION (the processing version), DEP (show deprecated settings), HEAR (hear buttons), TXLIMIT (the
transmitter limit the band-pass display shows), HPAUTONL (the automatic
high-pass runs without phase linearity), AGCWB (the AGC runs a wideband
part), FILTERDATA1 (the dehummer holds its first filter data) and
FILTERREADY (it holds both and is not training), FRAMEHPF (the
normal-latency frame's high-pass figure), BASSMIX and AUTOEQMIX (the output
amplification the Bass EQ and the Auto EQ publish for band i). An id inside a read may be `X+i`, `X+i+N` or `X+i-N`.
Also: txt(X) (a text item holds text), shown(X) (active in some view),
dflt(X) (the value equals its default), state(NAME) or state(NAME+i) (the
instance state NAME of PassState, for member i), the edition tokens YRK,
VRN, STD, LQLL and MAIN, SEPARATE (a separately processed output path
runs), LOGGEDIN (view i is logged in) and the builders' other edition
and instance tokens (NATIVE, TX, SHARED).
"""
import os
import re

from held import Held
from rows import FLAG_TOKENS
from table import TableError, lookup_chain, read, split_list_at

COLUMNS = ('id', 'pass', 'rule')
KINDS = {'en': 0, 'avail': 1, 'dep': 2, 'save': 3, 'chg': 4, 'atleast': 5, 'atmost': 6, 'hook': 7, 'scale': 8, 'mark': 9,
         'offset': 10}
READS = {'v': 'v', 'e': 'e', 'en': 'en', 'rng': 'rng', 'act': 'act', 'chg': 'chg', 'fld': 'field', 'txt': 'hasText',
         'shown': 'shown', 'dflt': 'atDefault'}
FLAGS = {'DEP': 'r.dep()', 'HEAR': 'r.hear()', 'TXLIMIT': 'r.transmitterLimit()',
         'HPAUTONL': 'r.highpassAutoNonLinear()', 'AGCWB': 'r.agcWidebandActive()',
         'FILTERDATA1': 'r.dehummerFilterHeld()', 'FILTERREADY': 'r.dehummerFilterReady()',
         'LEGACY': 'double(r.flags.legacyProcessing)', 'VERSION': 'double(r.flags.processingVersion)',
         'FRAMEHPF': 'double(r.services.frameHighpassFigure())',
         'BASSMIX': 'double(r.bassEqBandMix(i))', 'AUTOEQMIX': 'double(r.autoEqOutputStep(i))',
         'SEPARATE': 'r.services.separatePathRunning()', 'LOGGEDIN': '(r.loggedIn(i) != 0)'}
# The edition and instance tokens of the builders read the same here.
FLAGS.update({name: 'r.' + flag for name, flag in FLAG_TOKENS.items()})
MATH = {'abs': 'std::fabs', 'min': 'std::fmin', 'max': 'std::fmax'}

_TOKEN = re.compile(
    r'\s*(?:(?P<num>\d+\.\d*|\d+)'
    r'|(?P<fn>[a-z]+)\(\s*(?P<arg>[A-Za-z_][A-Za-z0-9_]*|-?\d+)'
    r'(?:\s*\+\s*i(?:\s*(?P<sign>[-+])\s*(?P<off>\d+))?)?\s*\)'
    r'|(?P<name>[A-Za-z_][A-Za-z0-9_]*)'
    r'|(?P<op>&&|\|\||==|!=|<=|>=|[-+*/()<>!,?:]))')
_NUMBER = re.compile(r'-?\s*(\d+\.\d*|\d+)')


HELD_TABLE = 'held.tsv'


def _constant(num):
    """A number of the table in C++: single precision, like the values it meets."""
    if num.startswith('-'):
        return '-' + _constant(num[1:])
    if '.' in num:
        return f'double({num}0f)' if num.endswith('.') else f'double({num}f)'
    return num


def is_rule_file(name):
    return name.startswith('passes_') and name.endswith('.tsv')


def _is_state_file(name):
    # The value passes keep their own files, read by their own stage.
    return is_rule_file(name) and not name.startswith('passes_values_')


class Rules:
    def __init__(self, held):
        self.held = held     # the held values' names (held.Held)
        self.reads = []      # C++ bodies over PassReads r and member i
        self.rules = []      # (id, pass, kind, read, member, hook)
        self.defaults = []   # (first, last, pass, kind, read)
        self.hooks = []
        self.names = {}      # let NAME: translated expression
        self.lists = []      # the number lists of at(): C++ initialisers

    def expression(self, text, ids, where):
        body = self.translate(text, ids, where)
        if body not in self.reads:
            self.reads.append(body)
        return self.reads.index(body)

    def translate(self, text, ids, where):
        out = []
        pos = 0
        while text[pos:].strip():
            m = _TOKEN.match(text, pos)
            if not m:
                raise TableError(f'{where}: cannot read {text[pos:]!r}')
            pos = m.end()
            if m['num']:
                out.append(_constant(m['num']))
            elif m['fn'] == 'gate':
                if not m['arg'].lstrip('-').isdigit():
                    raise TableError(f'{where}: gate() takes a version number')
                out.append(f'r.gate({m["arg"]})')
            elif m['fn'] == 'held':
                if m['off'] or '+' in m.group(0):
                    raise TableError(f'{where}: held() takes the name of a held value')
                out.append(f'r.held[{self.held.read(m["arg"], where)}]')
            elif m['fn'] == 'state':
                if not re.fullmatch(r'[A-Z][A-Za-z0-9]*', m['arg']) or m['off']:
                    raise TableError(f'{where}: state() takes a state name')
                member = 'i' if '+' in m.group(0) else '0'
                out.append(f'r.state(PassState::{m["arg"]}, {member})')
            elif m['fn'] in READS:
                target = str(ids.resolve(m['arg'], where))
                if '+' in m.group(0):
                    target += ' + i'
                    if m['off']:
                        target += f' {m["sign"]} {m["off"]}'
                out.append(f'r.{READS[m["fn"]]}({target})')
            elif m['fn']:
                raise TableError(f'{where}: no read kind {m["fn"]}()')
            elif m['name'] == 'at' and text[pos:].lstrip().startswith('('):
                body, pos = self._list_at(text, text.index('(', pos), ids, where)
                out.append(body)
            elif m['name'] in MATH and text[pos:].lstrip().startswith('('):
                out.append(MATH[m['name']])
            elif m['name'] in FLAGS:
                out.append(FLAGS[m['name']])
            elif m['name'] == 'i':
                out.append('i')
            elif m['name'] in self.names:
                out.append('(' + self.names[m['name']] + ')')
            elif m['name']:
                raise TableError(f'{where}: unknown name {m["name"]} in {text!r}')
            else:
                out.append(m['op'])
        return ' '.join(out)

    def _list_at(self, text, open_at, ids, where):
        """at(KEY, [..], OTHERWISE) from the '(' at open_at: its C++ and the end.

        A list of numbers becomes a constant array that listAt() indexes; a
        list of expressions a chain that evaluates only the entry it takes.
        """
        key_text, entries, otherwise_text, end = split_list_at(text, open_at, where)
        key = self.translate(key_text, ids, where)
        numbers = all(_NUMBER.fullmatch(e) for e in entries)
        if numbers:
            values = ', '.join(_constant(e.replace(' ', '')) for e in entries)
            if values not in self.lists:
                self.lists.append(values)
        otherwise = self.translate(otherwise_text, ids, where)
        if 'r.chg(' in key or 'r.chg(' in otherwise:
            raise TableError(f'{where}: the key and the default of at() read no change marks')
        if numbers:
            return f'listAt({key}, kPassList{self.lists.index(values)}, {otherwise})', end
        return lookup_chain(key, [self.translate(e, ids, where) for e in entries], otherwise), end

    def targets(self, cell, ids, where):
        """(kind, payload): ('items', [(id, member)]) or ('range', (first, last))."""
        if '..' in cell and '=' not in cell:
            first, last = (s.strip() for s in cell.split('..'))
            return 'range', (ids.resolve(first, where), ids.resolve(last, where))
        items = []
        for name in (s.strip() for s in cell.split(',')):
            m = re.fullmatch(r'([A-Za-z_][A-Za-z0-9_]*)\+i=(\d+)\.\.(\d+)', name)
            if m:
                base = ids.resolve(m[1], where)
                for k in range(int(m[2]), int(m[3]) + 1):
                    if base + k not in ids.by_id:
                        raise TableError(f'{where}: {m[1]}+{k} is no identifier')
                    items.append((base + k, k))
            else:
                items.append((ids.resolve(name, where), 0))
        return 'items', items

    def clauses(self, text, ids, where):
        out = []
        for clause in (c.strip() for c in text.split(';')):
            key, sep, body = (s.strip() for s in clause.partition('='))
            if key not in KINDS:
                raise TableError(f'{where}: cannot read clause {clause!r}')
            kind = KINDS[key]
            if key == 'hook':
                if not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', body):
                    raise TableError(f'{where}: hook takes a name')
                if body not in self.hooks:
                    self.hooks.append(body)
                out.append((kind, -1, self.hooks.index(body)))
            elif key in ('chg', 'dep') and not sep:
                out.append((kind, self.expression('0', ids, where), -1))
            elif not sep or not body:
                raise TableError(f'{where}: clause {key} needs =EXPR')
            else:
                out.append((kind, self.expression(body, ids, where), -1))
        return out

    def add(self, row, ids):
        where = row.where
        pas = row['pass']
        if row['id'].startswith('let '):
            name = row['id'][4:].strip()
            if not re.fullmatch(r'[A-Z][A-Za-z0-9]*', name) or name in FLAGS or pas:
                raise TableError(f'{where}: let takes a capitalised name and no pass')
            self.names[name] = self.translate(row['rule'], ids, where)
            return
        if pas not in ('B', 'C', 'D'):
            raise TableError(f'{where}: pass {pas!r} takes no state rule')
        what, targets = self.targets(row['id'], ids, where)
        clauses = self.clauses(row['rule'], ids, where)
        if what == 'range':
            if any(kind in (KINDS['chg'], KINDS['atleast'], KINDS['atmost'], KINDS['hook'])
                   for kind, _, _ in clauses):
                raise TableError(f'{where}: a page default sets flags only')
            self.defaults += [(targets[0], targets[1], pas, kind, body) for kind, body, _ in clauses]
            return
        for item, member in targets:
            self.rules += [(item, pas, kind, body, member, hook) for kind, body, hook in clauses]


def load(data, ids, exprs=None):
    rules = Rules(Held(os.path.join(data, HELD_TABLE)))
    for name in sorted(f for f in os.listdir(data) if _is_state_file(f)):
        rules.names = {}
        for row in read(os.path.join(data, name), COLUMNS):
            rules.add(row, ids)
    # By id, keeping the table's order among the clauses of one item.
    rules.rules.sort(key=lambda r: r[0])
    return rules


HEADER = (
    '\n// State rules of the passes, one per clause and item, sorted by id;\n'
    '// kinds: 0 enabled, 1 available, 2 deprecated condition, 3 saved,\n'
    '// 4 clamps only on change, 5 raise to, 6 lower to, 7 hook,\n'
    '// 8 display multiplier, 9 mark changed in every view, 10 display offset.\n'
    'struct PassRuleRow {\n  int32_t id;\n  uint8_t pass;\n  uint8_t kind;\n'
    '  int16_t member;\n  int32_t read;\n  int32_t hook;\n};\n'
    '// A page default: every item registered from `first` to `last` without\n'
    '// a clause of its own of that pass and kind.\n'
    'struct PassDefaultRow {\n  int32_t first;\n  int32_t last;\n  uint8_t pass;\n'
    '  uint8_t kind;\n  int32_t read;\n};\n'
    'class PassReads;\nstruct PassContext;\nclass Parameter;\n'
    'using PassHook = void (*)(PassContext& ctx, Parameter& p, int32_t i);\n'
    'extern const PassRuleRow kPassRules[];\nextern const int32_t kPassRuleCount;\n'
    'extern const PassDefaultRow kPassDefaults[];\nextern const int32_t kPassDefaultCount;\n'
    'extern const PassHook kPassHooks[];\n'
    'double passRead(int32_t index, PassReads& r, int32_t i);\n'
    '// The items each expression of passRead reads from the model (values,\n'
    '// flags, texts; every branch): expression n reads kPassReadTargets\n'
    '// [kPassReadFirst[n], kPassReadFirst[n + 1]); with `member` 1 the rule\'s\n'
    '// member number is added to the id.\n'
    'struct PassReadTarget {\n  int32_t id;\n  int32_t member;\n};\n'
    'extern const int32_t kPassReadCount;\n'
    'extern const int32_t kPassReadFirst[];\nextern const PassReadTarget kPassReadTargets[];\n')

# A read of an item in a translated expression: r.KIND(ID), r.KIND(ID + i),
# r.KIND(ID + i + N) or r.KIND(ID + i - N). The record's fields and the
# defaults are no item reads of the model.
_ITEM_READ = re.compile(r'r\.(?:v|e|en|rng|act|chg|hasText|shown)\((\d+)( \+ i(?: ([-+]) (\d+))?)?\)')


def read_targets(body):
    """The (id, member) pairs an expression's C++ body reads, each once."""
    out = []
    for m in _ITEM_READ.finditer(body):
        target = int(m[1])
        if m[3]:
            target += int(m[4]) if m[3] == '+' else -int(m[4])
        pair = (target, 1 if m[2] else 0)
        if pair not in out:
            out.append(pair)
    return out


def write_hooks_header(rules, values):
    """pass_hooks.h: every hand-written hook the state and value rules name."""
    state = ''.join(f'void {h}(PassContext& ctx, Parameter& p, int32_t i);\n' for h in sorted(rules.hooks))
    value = ''.join(f'void valueHook_{h}(PassContext& ctx, Parameter& p);\n' for h in sorted(values.hooks))
    return ('// Generated from the settings tree table; edit the table, not this file.\n'
            '#pragma once\n#include <cstdint>\n\nstruct PassContext;\nclass Parameter;\n\n'
            '// The hand-written hooks the state rules name (hook=NAME), called with\n'
            '// the item and its family member number; a missing one fails the link.\n'
            + state
            + '\n// The hand-written hooks the value rules name (hook NAME), called after\n'
            '// the item\'s copy.\n'
            + value)


def _pass(p):
    return ord(p) - ord('A')


def _read_part_size(rules, parts):
    return max(1, -(-len(rules.reads) // parts))


def write_source(rules, ids, parts):
    """The rule tables and passRead, which hands an expression to the one of
    `parts` read parts (write_read_parts) that holds it."""
    rows = ''.join(f'    {{{ids.enumerator(item)}, {_pass(pas)}, {kind}, {member}, {body}, {hook}}},\n'
                   for item, pas, kind, body, member, hook in rules.rules)
    defaults = ''.join(f'    {{{ids.enumerator(a)}, {ids.enumerator(b)}, {_pass(pas)}, {kind}, {body}}},\n'
                       for a, b, pas, kind, body in rules.defaults)
    size = _read_part_size(rules, parts)
    part_list = ', '.join(f'passReadPart{k}' for k in range(parts))
    firsts, targets = [0], []
    for body in rules.reads:
        targets += read_targets(body)
        firsts.append(len(targets))
    first_rows = ''.join(f'    {", ".join(str(v) for v in firsts[k:k + 16])},\n'
                         for k in range(0, len(firsts), 16))
    target_rows = ''.join(f'    {{{t}, {m}}},\n' for t, m in targets) or '    {-1, 0},\n'
    return ('\n#include "params/passes/pass_driver.h"\n#include "params/tree/held_slots.h"\n'
            '#include "params/tree/pass_hooks.h"\n'
            + f'\nconst PassRuleRow kPassRules[{max(len(rules.rules), 1)}] = {{\n'
            + (rows or '    {-1, 0, 0, 0, -1, -1},\n') + '};\n'
            f'const int32_t kPassRuleCount = {len(rules.rules)};\n'
            + f'const PassDefaultRow kPassDefaults[{max(len(rules.defaults), 1)}] = {{\n'
            + (defaults or '    {-1, -1, 0, 0, -1},\n') + '};\n'
            f'const int32_t kPassDefaultCount = {len(rules.defaults)};\n'
            + f'const PassHook kPassHooks[{max(len(rules.hooks), 1)}] = {{'
            + (', '.join(rules.hooks) or 'nullptr') + '};\n\n'
            '// The expressions are compiled in parts of ' + str(size) + ', one file each, so that\n'
            '// no one file compiles them all.\n'
            'double passRead(int32_t index, PassReads& r, int32_t i) {\n'
            f'  using Part = double (*)(int32_t, PassReads&, int32_t);\n'
            f'  static constexpr Part kParts[] = {{{part_list}}};\n'
            f'  if (index < 0 || index >= {len(rules.reads)}) return 0;\n'
            f'  return kParts[index / {size}](index, r, i);\n}}\n'
            + f'\nconst int32_t kPassReadCount = {len(rules.reads)};\n'
            + f'const int32_t kPassReadFirst[{len(firsts)}] = {{\n' + first_rows + '};\n'
            + f'const PassReadTarget kPassReadTargets[{max(len(targets), 1)}] = {{\n' + target_rows
            + '};\n')


def write_read_parts_header(parts):
    """The declarations of the read parts, for tree_rows.h."""
    return ('// passRead\'s parts, one generated file each (pass_reads_<k>.cpp).\n'
            + ''.join(f'double passReadPart{k}(int32_t index, PassReads& r, int32_t i);\n'
                      for k in range(parts)))


def write_read_parts(rules, parts):
    """pass_reads_<k>.cpp: the expressions of part k, with the lists they take."""
    size = _read_part_size(rules, parts)
    out = []
    for k in range(parts):
        first, end = k * size, min((k + 1) * size, len(rules.reads))
        reads = ''.join(f'    case {n}: return {rules.reads[n]};\n' for n in range(first, end))
        lists = ''.join(f'constexpr double kPassList{n}[] = {{{values}}};\n'
                        for n, values in enumerate(rules.lists)
                        if re.search(rf'\bkPassList{n}\b', reads))
        out.append('// Generated from the settings tree table; edit the table, not this file.\n'
                   f'// The rule expressions {first} to {end - 1} of passRead.\n'
                   '#include <cmath>\n\n'
                   '#include "params/passes/pass_driver.h"\n#include "params/tree/held_slots.h"\n'
                   '#include "params/tree/tree_rows.h"\n\n'
                   + ('// The number lists of the rules\' at().\n' + lists + '\n' if lists else '')
                   + f'double passReadPart{k}(int32_t index, PassReads& r, int32_t i) {{\n'
                   '  (void)r;\n  (void)i;\n  switch (index) {\n' + reads
                   + '    default: return 0;\n  }\n}\n')
    return out
