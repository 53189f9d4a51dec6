"""The rules of the state passes, from data/passes_*.tsv.

One line per item and pass: `id  pass  rule`. A rule is `;`-separated
clauses `en=EXPR` (enabled flag) or `avail=EXPR` (availability), whose
expressions use the read kinds of the registration table. Each clause
becomes one PASS_RULE(id, pass, clause, expression index) line; the
expressions join the registration's own read functions.
"""
import os

from table import TableError, read

COLUMNS = ('id', 'pass', 'rule')
CLAUSES = {'en': 0, 'avail': 1}


def is_rule_file(name):
    return name.startswith('passes_') and name.endswith('.tsv')


def load(data, ids, exprs):
    rules = []
    for name in sorted(f for f in os.listdir(data) if is_rule_file(f)):
        for row in read(os.path.join(data, name), COLUMNS):
            where = row.where
            item = ids.resolve(row['id'], where)
            if row['pass'] not in ('C', 'D'):
                raise TableError(f'{where}: pass {row["pass"]!r} takes no state rule')
            for clause in row['rule'].split(';'):
                key, sep, expr = clause.partition('=')
                key = key.strip()
                if not sep or key not in CLAUSES:
                    raise TableError(f'{where}: cannot read clause {clause!r}')
                body = exprs.read(expr.strip(), [], lambda n: str(ids.resolve(n, where)), where)
                rules.append((item, row['pass'], CLAUSES[key], body))
    return rules


def write(rules, ids, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n'
              '// PASS_RULE(id, pass, clause, read): clause 0 sets the enabled flag,\n'
              '// 1 the availability, to read `read` of the tree\'s read functions.\n')
    for item, pas, clause, body in rules:
        out.write(f'PASS_RULE({ids.enumerator(item)}, {ord(pas) - ord("A")}, {clause}, {body})\n')
