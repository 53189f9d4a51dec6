"""The exceptions of the value passes A and B, from data/passes_values_*.tsv.

Most items copy their own field of the settings record both ways; this
table lists what differs: `id  pass  op  arg`, where pass is A, B or AB.

    field TYPE   (AB) the item's value lives in a record field of its own
                 name that no builder row generates (uint8_t, int32_t,
                 uint32_t or float)
    offset K     (AB) B stores value + K, A sets field - K
    scale K      (AB) B stores value * K, A sets field / K
    const K      (A)  A sets K instead of the field's value
    skip         the pass leaves the item's value alone
    also ID      (B)  B also stores the value into ID's field
    avail EXPR   availability after the copy
    cond EXPR    condition (flag and met) after the copy
    display EXPR display multiplier of a float item after the copy
    hook NAME    valueHook_NAME(PassContext&, Parameter&) after the copy
    dep EXPR     the deprecated condition: a condition while deprecated
                 settings are hidden, met when EXPR
    atleast EXPR raises the item's value to EXPR when it lies below
    save EXPR    whether the item is saved

The id cell holds one id, a list `X, Y, Z`, or a family `BASE+i=A..B`
whose member number is `i` in the row's expressions. A row `let NAME` (no
pass) names its op cell's expression for the rows after it in the same file.
"""
import os
import re

from passes import Rules as StateRules
from table import TableError, read

COLUMNS = ('id', 'pass', 'op', 'arg')
OPS = {'offset': 'AB', 'scale': 'AB', 'const': 'A', 'skip': None, 'also': 'B',
       'avail': None, 'cond': None, 'display': None, 'hook': None, 'field': 'AB',
       'dep': None, 'atleast': None, 'save': None}
ENUM = {'offset': 'Offset', 'scale': 'Scale', 'const': 'Const', 'skip': 'Skip', 'also': 'Also',
        'avail': 'Avail', 'cond': 'Cond', 'display': 'Display', 'hook': 'Hook',
        'dep': 'Dep', 'atleast': 'AtLeast', 'save': 'Save'}
READ_OPS = ('avail', 'cond', 'display', 'dep', 'atleast', 'save')
FIELD_TYPES = ('uint8_t', 'int32_t', 'uint32_t', 'float')
PASS_BITS = {'A': 1, 'B': 2, 'AB': 3}
PREFIX = 'passes_values_'


def is_value_file(name):
    return name.startswith(PREFIX) and name.endswith('.tsv')


def _number(text, where):
    try:
        return float(text)
    except ValueError:
        raise TableError(f'{where}: {text!r} is not a number') from None


class ValueRules:
    def __init__(self, data, ids, exprs):
        self.rows = []      # (id, pass bits, op, target, k, read, member)
        self.fields = []    # (id, type): extra record fields
        self.hooks = []
        for name in sorted(f for f in os.listdir(data) if is_value_file(f)):
            self.names = {}
            for row in read(os.path.join(data, name), COLUMNS):
                if row['id'].startswith('let '):
                    self._let(row, ids, exprs)
                    continue
                for item, member in self._targets(row, ids):
                    self._add(row, item, member, ids, exprs)

    def _let(self, row, ids, exprs):
        name = row['id'][4:].strip()
        if not re.fullmatch(r'[A-Z][A-Za-z0-9]*', name) or row['pass'] or row['arg']:
            raise TableError(f'{row.where}: let takes a capitalised name, no pass and its expression in op')
        self.names[name] = exprs._arith(row['op'], ['i'], row.where, reads=self._resolver(ids, row.where))

    def _resolver(self, ids, where):
        return lambda n: f'({self.names[n]})' if n in self.names else str(ids.resolve(n, where))

    @staticmethod
    def _targets(row, ids):
        what, items = StateRules().targets(row['id'], ids, row.where)
        if what != 'items':
            raise TableError(f'{row.where}: a value rule names items, not a page range')
        return items

    def _add(self, row, item, member, ids, exprs):
        where = row.where
        op, arg, pas = row['op'], row['arg'], row['pass']
        if op not in OPS:
            raise TableError(f'{where}: unknown value operation {op!r}')
        if pas not in PASS_BITS or (OPS[op] and pas != OPS[op]):
            raise TableError(f'{where}: {op} does not run in pass {pas!r}')
        target, k, rd = -1, 0.0, -1
        if op == 'field':
            if arg not in FIELD_TYPES:
                raise TableError(f'{where}: field type {arg!r} is none of {FIELD_TYPES}')
            if any(i == item for i, _ in self.fields):
                raise TableError(f'{where}: {row["id"]} has two fields')
            self.fields.append((item, arg))
            return
        if op in ('offset', 'scale', 'const'):
            k = _number(arg, where)
            if op == 'scale' and k == 0:
                raise TableError(f'{where}: a scale of 0 cannot be reversed')
        elif op == 'also':
            target = ids.resolve(arg, where)
        elif op in READ_OPS:
            rd = exprs.read(arg, ['i'], self._resolver(ids, where), where)
        elif op == 'hook':
            if not arg.isidentifier():
                raise TableError(f'{where}: hook name {arg!r}')
            if arg not in self.hooks:
                self.hooks.append(arg)
            target = self.hooks.index(arg)
        elif arg:
            raise TableError(f'{where}: skip takes no argument')
        self.rows.append((item, PASS_BITS[pas], ENUM[op], target, k, rd, member))

    def header(self):
        hooks = ''.join(f'void valueHook_{h}(PassContext& ctx, Parameter& p);\n' for h in self.hooks)
        return (
            '\n// Exceptions of the value passes A and B to the plain copy of an\n'
            '// item\'s own field, in table order; `passes` has bit 0 for A, 1 for B.\n'
            'struct PassContext;\nclass Parameter;\n'
            'enum class ValueOp : uint8_t { Offset, Scale, Const, Skip, Also, Avail, Cond, Display, Hook, Dep, AtLeast,\n'
            '                               Save };\n'
            'struct PassValueRow {\n  int32_t id;\n  uint8_t passes;\n  ValueOp op;\n'
            '  int32_t target;  // Also: an id; Hook: an index of kPassValueHooks\n'
            '  float k;\n  int32_t read;  // Avail, Cond, Display, Dep, AtLeast, Save: a treeRead index\n'
            '  int32_t member;  // the family member number, `i` of the read\n};\n'
            'extern const PassValueRow kPassValues[];\nextern const int32_t kPassValueCount;\n'
            'using PassValueHook = void (*)(PassContext&, Parameter&);\n'
            f'{hooks}extern const PassValueHook kPassValueHooks[];\n')

    def source(self, ids):
        rows = ''.join(
            f'    {{{ids.enumerator(i)}, {bits}, ValueOp::{op}, {target}, {k!r}f, {rd}, {member}}},\n'
            for i, bits, op, target, k, rd, member in self.rows)
        hooks = ''.join(f'    valueHook_{h},\n' for h in self.hooks)
        return (f'\nconst PassValueRow kPassValues[{max(len(self.rows), 1)}] = {{\n'
                + (rows or '    {-1, 0, ValueOp::Skip, -1, 0.0f, -1, 0},\n') + '};\n'
                f'const int32_t kPassValueCount = {len(self.rows)};\n'
                f'const PassValueHook kPassValueHooks[{max(len(self.hooks), 1)}] = {{\n'
                + (hooks or '    nullptr,\n') + '};\n')


def extra_fields(values, ids, generated):
    """FIELD rows of the `field` rules; a field the builders already bind is an error."""
    out = []
    for i, t in values.fields:
        name = ids.enumerator(i)
        if f', {name})' in generated:
            raise TableError(f'{name}: the builder binds its own field now; drop its field rule')
        out.append(f'FIELD({t}, {name})\n')
    return ''.join(out)
