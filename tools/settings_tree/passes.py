"""The rules of the state passes, from data/passes_*.tsv.

One line per item and pass (B, C or D): `id  pass  rule`. A rule is `;`-separated
clauses `en=EXPR` (enabled flag) or `avail=EXPR` (availability), whose
expressions use the read kinds of the registration table. Each clause
becomes one PassRuleRow of the generated tree rows; the expressions join
the registration's own read functions.
"""
import os

from table import TableError, read

COLUMNS = ('id', 'pass', 'rule')
CLAUSES = {'en': 0, 'avail': 1}


def is_rule_file(name):
    return name.startswith('passes_') and name.endswith('.tsv')


def load(data, ids, exprs):
    rules = []
    for name in sorted(f for f in os.listdir(data) if is_rule_file(f) and not f.startswith('passes_values_')):
        for row in read(os.path.join(data, name), COLUMNS):
            where = row.where
            item = ids.resolve(row['id'], where)
            if row['pass'] not in ('B', 'C', 'D'):
                raise TableError(f'{where}: pass {row["pass"]!r} takes no state rule')
            for clause in row['rule'].split(';'):
                key, sep, expr = clause.partition('=')
                key = key.strip()
                if not sep or key not in CLAUSES:
                    raise TableError(f'{where}: cannot read clause {clause!r}')
                body = exprs.read(expr.strip(), [], lambda n: str(ids.resolve(n, where)), where)
                rules.append((item, row['pass'], CLAUSES[key], body))
    return rules


HEADER = (
    '\n// State rules of the passes, one per clause: clause 0 sets the item\'s\n'
    '// enabled flag, 1 its availability, to the value of treeRead(read, ...).\n'
    'struct PassRuleRow {\n  int32_t id;\n  uint8_t pass;\n  uint8_t clause;\n  int32_t read;\n};\n'
    'extern const PassRuleRow kPassRules[];\nextern const int32_t kPassRuleCount;\n')


def write_source(rules, ids):
    rows = ''.join(f'    {{{ids.enumerator(item)}, {ord(pas) - ord("A")}, {clause}, {body}}},\n'
                   for item, pas, clause, body in rules)
    return (f'\nconst PassRuleRow kPassRules[{max(len(rules), 1)}] = {{\n'
            + (rows or '    {-1, 0, 0, -1},\n') + '};\n'
            f'const int32_t kPassRuleCount = {len(rules)};\n')
