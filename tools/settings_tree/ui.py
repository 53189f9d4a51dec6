"""What the registration does not say about the interface structure, from
data/ui.tsv: `name  key  value`, one annotation a line, written as a table
of {id, key, value} rows (ui_table.inc) that the structure generator reads."""

from table import TableError, read, c_string

UI_TABLE = 'ui.tsv'
KEYS = ('url', 'selector', 'icon', 'topbar', 'forceToTopBar', 'renderAsText', 'advanced', 'hidden', 'page',
        'listEnd', 'after', 'level')
# Keys whose value names another item: written as that item's id.
ID_VALUED = ('after',)


def write_table(path, ids, out):
    out.write('// Generated from the settings tree table; edit the table, not this file.\n')
    for row in read(path, ('name', 'key', 'value')):
        if row['key'] not in KEYS:
            raise TableError(f'{row.where}: unknown key {row["key"]!r}')
        i = ids.resolve(row['name'], row.where)
        value = row['value']
        if row['key'] in ID_VALUED:
            value = str(ids.resolve(value, row.where))
        out.write(f'{{{i}, {c_string(row["key"])}, {c_string(value)}}},\n')
