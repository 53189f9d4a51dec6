"""The identifier numbering: ids.tsv -> ParamId and the name table."""

import re
from table import TableError, read, warn, c_string

FIRST_ID = -1
LAST_ID = 100715          # ID_IDCOUNT closes the numbering


class Ids:
    def __init__(self, path):
        self.by_id = {}
        self.by_name = {}
        self.alias = {}
        for row in read(path, ('id', 'name', 'aliases')):
            try:
                i = int(row['id'])
            except ValueError:
                raise TableError(f'{row.where}: id {row["id"]!r} is not a number')
            name = row['name']
            if not re.fullmatch(r'[A-Za-z0-9_]+', name):
                raise TableError(f'{row.where}: bad identifier {name!r}')
            if not FIRST_ID <= i <= LAST_ID:
                raise TableError(f'{row.where}: id {i} outside {FIRST_ID}..{LAST_ID}')
            if i in self.by_id or name in self.by_name:
                raise TableError(f'{row.where}: {i} {name} named twice')
            self.by_id[i] = name
            self.by_name[name] = i
            for a in filter(None, row['aliases'].split(',')):
                if a in self.alias:
                    raise TableError(f'{row.where}: alias {a} given twice')
                self.alias[a] = i
        for a in self.alias:
            if a in self.by_name:
                raise TableError(f'{path}: alias {a} is also a canonical name')

    def resolve(self, name, where):
        """Id of a name; an alias resolves with a warning naming the canonical form."""
        if name in self.by_name:
            return self.by_name[name]
        if name in self.alias:
            i = self.alias[name]
            warn(f'{where}: {name} is written {self.by_id[i]}')
            return i
        raise TableError(f'{where}: unknown identifier {name}')

    def enumerator(self, i):
        # Runs of underscores are reserved in C++ names; the text stays exact.
        return re.sub(r'_+', '_', self.by_id[i])


def write_enum(ids, out):
    names = [ids.enumerator(i) for i in sorted(ids.by_id)]
    if len(set(names)) != len(names):
        raise TableError('two identifiers give the same enumerator')
    lines = ['// Generated from the settings tree table; edit the table, not this file.',
             '#pragma once', '#include <cstdint>', '',
             '// Every named item of the settings tree, numbered as files, views and',
             '// the web interface number them.',
             'enum ParamId : int32_t {']
    lines += [f'  {ids.enumerator(i)} = {i},' for i in sorted(ids.by_id)]
    lines += ['};', '',
              f'constexpr int32_t kFirstParamId = {FIRST_ID};',
              f'constexpr int32_t kLastParamId = {LAST_ID};', '']
    out.write('\n'.join(lines))


def write_names(ids, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n')
    for i in sorted(ids.by_id):
        out.write(f'{{{i}, {c_string(ids.by_id[i])}}},\n')
