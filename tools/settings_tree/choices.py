"""Option lists and the section table: choices.tsv, sections.tsv."""

import ast
import re
from table import TableError, read, c_string

SECTION_ROWS = 91


def _evaluate(expr, v, where):
    """Integer arithmetic over v, plus tenths(x) = x / 10 with one decimal."""
    def ev(node):
        if isinstance(node, ast.Expression):
            return ev(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name) and node.id == 'v':
            return v
        if isinstance(node, ast.BinOp) and type(node.op) in (ast.Add, ast.Sub, ast.Mult):
            a, b = ev(node.left), ev(node.right)
            return {ast.Add: a + b, ast.Sub: a - b, ast.Mult: a * b}[type(node.op)]
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Name)
                and node.func.id == 'tenths' and len(node.args) == 1):
            x = ev(node.args[0])
            return f'{x // 10}.{x % 10}'
        raise TableError(f'{where}: cannot compute {expr!r}')
    return str(ev(ast.parse(expr, mode='eval')))


def _pattern(text, v, where):
    return re.sub(r'\{([^}]*)\}', lambda m: _evaluate(m.group(1), v, where), text)


class Choices:
    def __init__(self, paths):
        self.lists = {}          # name -> [(value, key, label)] in shown order
        self.files = {}          # name -> the file that defines it
        for path in paths:
            self._read(path)
        self.names = list(self.lists)

    def _read(self, path):
        for row in read(path, ('list', 'value', 'key', 'label')):
            name = row['list']
            if not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', name):
                raise TableError(f'{row.where}: bad list name {name!r}')
            if self.files.setdefault(name, path) != path:
                raise TableError(f'{row.where}: list {name} is already defined in {self.files[name]}')
            options = self.lists.setdefault(name, [])
            m = re.fullmatch(r'@range (-?\d+)\.\.(-?\d+)', row['value'])
            if m:
                for v in range(int(m.group(1)), int(m.group(2)) + 1):
                    options.append((v, _pattern(row['key'], v, row.where),
                                    _pattern(row['label'], v, row.where)))
                continue
            try:
                options.append((int(row['value']), row['key'], row['label']))
            except ValueError:
                raise TableError(f'{row.where}: value {row["value"]!r} is not a number')
        for name, options in self.lists.items():
            values = [o[0] for o in options]
            if len(set(values)) != len(values):
                raise TableError(f'{path}: list {name} offers a value twice')

    def index(self, name, where):
        if name not in self.lists:
            raise TableError(f'{where}: no option list {name}')
        return self.names.index(name)


def write_header(choices, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n'
              '#pragma once\n#include "params/tree/choice_data.h"\n\n'
              '// The static option lists, each named after the first setting using it.\n'
              'enum TreeList : int16_t {\n  TREE_LIST_NONE = -1,\n')
    for i, name in enumerate(choices.names):
        out.write(f'  TREE_LIST_{name} = {i},\n')
    out.write(f'  TREE_LIST_COUNT = {len(choices.names)}\n}};\n\n'
              'extern const ChoiceListDef kChoiceListDefs[TREE_LIST_COUNT];\n')


def write_source(choices, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n'
              '#include "params/tree/choice_lists.h"\n\nnamespace {\n\n')
    arrays = {}                    # one array per distinct option sequence
    for name in choices.names:
        options = tuple(choices.lists[name])
        if options in arrays:
            continue
        arrays[options] = f'kOptions_{name}'
        out.write(f'constexpr ChoiceOptionDef kOptions_{name}[] = {{\n')
        for v, k, l in options:
            out.write(f'    {{{v}, {c_string(k)}, {c_string(l)}}},\n')
        out.write('};\n')
    out.write('\n}  // namespace\n\nconst ChoiceListDef kChoiceListDefs[TREE_LIST_COUNT] = {\n')
    for name in choices.names:
        array = arrays[tuple(choices.lists[name])]
        out.write(f'    {{{c_string(name)}, {array}, {len(choices.lists[name])}}},\n')
    out.write('};\n')


def read_sections(path):
    rows = read(path, ('row', 'first', 'stored'))
    if [r['row'] for r in rows] != [str(i) for i in range(SECTION_ROWS)]:
        raise TableError(f'{path}: rows must be 0..{SECTION_ROWS - 1} in order')
    for r in rows:
        for column in ('first', 'stored'):
            if len(r[column].encode('utf-8')) > 100:
                raise TableError(f'{r.where}: {column} text longer than 100 bytes')
    return rows


def write_sections(rows, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n')
    for r in rows:
        out.write(f'{{{c_string(r["first"])}, {c_string(r["stored"])}}},\n')
