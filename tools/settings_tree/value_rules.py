"""The exceptions of the value passes A and B, from data/passes_values_*.tsv.

Most items copy their own field of the settings record both ways; this
table lists what differs: `id  pass  op  arg`, where pass is A, B or AB.
The id cell is one item, a list `X, Y`, or a family `BASE+i=0..8` whose
member number `i` the expressions may read (`v(X+i)`, as in the state
rules); `let NAME  -  =  EXPR` (or `let NAME  -  EXPR`) names an expression for the rows after it
in the same file.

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
    dep EXPR     the deprecated condition after the copy: a condition while
                 deprecated settings are hidden, met when EXPR
    display EXPR display multiplier of a float item after the copy
    displayoffset EXPR  display offset of a float item after the copy
    atleast EXPR raises a float item's value to EXPR: before pass B stores
                 it, after pass A sets it
    maximum EXPR the upper end of a float item's range after the copy
    save EXPR    whether the item is saved
    hook NAME    valueHook_NAME(PassContext&, Parameter&) after the copy
    hold NAME EXPR  before the item is copied, held(NAME) = EXPR: a value
                 latched at a group's first item, as the group stood before
                 this pass set it, for the rows after it (not on a page
                 marker, which pass A steps over); NAME is declared in
                 held.tsv with the writer `hold`, and no other group holds it

Expressions are those of the state rules (passes.py).
"""
import os

from held import enumerator as held_enumerator
from table import TableError, read

COLUMNS = ('id', 'pass', 'op', 'arg')
OPS = {'offset': 'AB', 'scale': 'AB', 'const': 'A', 'skip': None, 'also': 'B',
       'avail': None, 'cond': None, 'display': None, 'hook': None, 'field': 'AB',
       'atleast': None, 'maximum': None, 'dep': None, 'displayoffset': None, 'save': None, 'hold': None}
ENUM = {'offset': 'Offset', 'scale': 'Scale', 'const': 'Const', 'skip': 'Skip', 'also': 'Also',
        'avail': 'Avail', 'cond': 'Cond', 'display': 'Display', 'hook': 'Hook',
        'atleast': 'AtLeast', 'maximum': 'Maximum', 'dep': 'Dep', 'displayoffset': 'DisplayOffset', 'save': 'Save',
        'hold': 'Hold'}
EXPRESSION_OPS = ('avail', 'cond', 'display', 'atleast', 'maximum', 'dep', 'displayoffset', 'save')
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
    """`rules` (passes.Rules) translates the expressions into its reads."""

    def __init__(self, data, ids, rules):
        self.rows = []      # (id, pass bits, op, target, k, read, member)
        self.fields = []    # (id, type): extra record fields
        self.hooks = []
        for name in sorted(f for f in os.listdir(data) if is_value_file(f)):
            rules.names = {}
            for row in read(os.path.join(data, name), COLUMNS):
                self._row(row, ids, rules)
        rules.names = {}
        # By id, keeping the table's order among the rows of one item.
        self.rows.sort(key=lambda r: r[0])

    def _row(self, row, ids, rules):
        where = row.where
        if row['id'].startswith('let '):
            name = row['id'][4:].strip()
            # The expression stands in the arg cell after `=`, or alone in the op cell.
            expr = row['arg'] if row['op'] == '=' else row['op']
            if not name[:1].isupper() or not name.isidentifier() or row['pass'] or not expr or (
                    row['op'] != '=' and row['arg']):
                raise TableError(f'{where}: write let NAME, -, =, EXPR (or let NAME, -, EXPR)')
            rules.names[name] = rules.translate(expr, ids, where)
            return
        what, items = rules.targets(row['id'], ids, where)
        if what != 'items':
            raise TableError(f'{where}: a value rule names items, not a page range')
        for item, member in items:
            self._add(row, item, member, ids, rules)

    def _add(self, row, item, member, ids, rules):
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
        elif op in EXPRESSION_OPS:
            rd = rules.expression(arg, ids, where)
        elif op == 'hook':
            if not arg.isidentifier():
                raise TableError(f'{where}: hook name {arg!r}')
            if arg not in self.hooks:
                self.hooks.append(arg)
            target = self.hooks.index(arg)
        elif op == 'hold':
            name, _, expr = arg.partition(' ')
            if not name or not expr.strip():
                raise TableError(f'{where}: write hold NAME EXPR')
            rules.held.hold(name, where)
            target, rd = held_enumerator(name), rules.expression(expr.strip(), ids, where)
        elif arg:
            raise TableError(f'{where}: skip takes no argument')
        self.rows.append((item, PASS_BITS[pas], ENUM[op], target, k, rd, member))

    def header(self):
        return (
            '\n// Exceptions of the value passes A and B to the plain copy of an\n'
            '// item\'s own field, sorted by id and in table order for one item;\n'
            '// `passes` has bit 0 for A, 1 for B.\n'
            'struct PassContext;\nclass Parameter;\n'
            'enum class ValueOp : uint8_t { Offset, Scale, Const, Skip, Also, Avail, Cond, Display, Hook, AtLeast, Maximum, Dep, DisplayOffset,\n'
            '                               Save, Hold };\n'
            'struct PassValueRow {\n  int32_t id;\n  uint8_t passes;\n  ValueOp op;\n'
            '  int32_t target;  // Also: an id; Hook: an index of kPassValueHooks; Hold: a held slot\n'
            '  float k;\n  int32_t read;  // an expression\'s passRead index\n'
            '  int32_t member;  // the family member number the expression reads as i\n};\n'
            'extern const PassValueRow kPassValues[];\nextern const int32_t kPassValueCount;\n'
            'using PassValueHook = void (*)(PassContext&, Parameter&);\n'
            'extern const PassValueHook kPassValueHooks[];\n')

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
