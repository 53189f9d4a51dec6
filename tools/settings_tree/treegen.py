"""Build-time generator of the settings tree.

Reads only the committed table under src/params/tree/data and writes the
generated C++ files into the build folder: the settings record's field list
into the settings folder, everything else into the tree folder, the rule
expressions in <read parts> files of their own (pass_reads_<k>.cpp):

    treegen.py <table folder> <tree output folder> <settings output folder> <read parts>
"""

import os
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from table import TableError  # noqa: E402
import ids as ids_stage  # noqa: E402
import choices as choices_stage  # noqa: E402
import rows as rows_stage  # noqa: E402
import passes as passes_stage  # noqa: E402
import value_rules as value_stage  # noqa: E402
import ui as ui_stage  # noqa: E402

TABLES = ('ids.tsv', 'sections.tsv', 'choices.tsv', passes_stage.HELD_TABLE, ui_stage.UI_TABLE)


def choice_files(data):
    """choices.tsv, then the further option-list files choices_<area>.tsv."""
    extra = sorted(f for f in os.listdir(data) if f.startswith('choices_') and f.endswith('.tsv'))
    return [os.path.join(data, f) for f in ['choices.tsv'] + extra]


def write_if_changed(path, text):
    """Keep the file's time stamp when nothing changed, so nothing rebuilds."""
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class Collect:
    def __init__(self):
        self.parts = []

    def write(self, text):
        self.parts.append(text)

    def text(self):
        return ''.join(self.parts)


def load_builders(data, ids, choices):
    """Every builder file; the frame, which calls the others, comes first."""
    names = sorted(f[:-4] for f in os.listdir(data) if f.endswith('.tsv') and f not in TABLES
                   and not f.startswith('choices_')
                   and not passes_stage.is_rule_file(f))
    if 'frame' not in names:
        raise TableError(f'{data}: no frame.tsv')
    names.remove('frame')
    exprs = rows_stage.Expressions()
    builders = []
    for name in ['frame'] + names:
        b = rows_stage.Builder(name, os.path.join(data, name + '.tsv'), ids, choices, exprs)
        b.exprs = exprs
        builders.append(b)
    for b in builders:
        for callee, where in b.calls:
            if callee not in names + ['frame']:
                raise TableError(f'{where}: no builder {callee}')
    return builders


def load_rules(data, ids, exprs=None):
    """The state rules and the value rules, with the held values they share checked."""
    rules = passes_stage.load(data, ids, exprs)
    values = value_stage.ValueRules(data, ids, rules)
    rules.held.check(set(rules.hooks) | set(values.hooks))
    return rules, values


# Generated files that belong to the settings library, not to params.
SETTINGS_OUTPUTS = ('settings_fields.inc',)


def in_namespace(text):
    """A generated header or source with its code in the project's
    namespace. The parts of one file are written one after another, each
    with its own includes: those go first, once each; the rest keeps its
    order. Included .inc lists are data and stay where they are."""
    head, body = [], []
    for line in text.splitlines(keepends=True):
        top = line.startswith('#pragma once') or (
            line.startswith('#include') and not line.rstrip().endswith('.inc"'))
        if top:
            if line not in head:
                head.append(line)
        else:
            body.append(line)
    return (''.join(head) + '\nnamespace quillon {\n' + ''.join(body).rstrip('\n') +
            '\n\n}  // namespace quillon\n')


def generate(data, out, settings_out, read_parts):
    outputs = {}

    def emit(name, writer, *args):
        c = Collect()
        writer(*args, c)
        outputs[name] = c.text()

    ids = ids_stage.Ids(os.path.join(data, 'ids.tsv'))
    emit('param_ids.h', ids_stage.write_enum, ids)
    emit('id_table.inc', ids_stage.write_names, ids)
    choices = choices_stage.Choices(choice_files(data))
    emit('choice_lists.h', choices_stage.write_header, choices)
    emit('choice_lists.cpp', choices_stage.write_source, choices)
    sections = choices_stage.read_sections(os.path.join(data, 'sections.tsv'))
    emit('section_table.inc', choices_stage.write_sections, sections)
    emit('ui_table.inc', ui_stage.write_table, os.path.join(data, ui_stage.UI_TABLE), ids)
    builders = load_builders(data, ids, choices)
    hooks = sorted(set().union(*(b.hooks for b in builders)))
    exprs = builders[0].exprs
    rules, values = load_rules(data, ids, exprs)
    outputs['held_slots.h'] = rules.held.header()
    outputs['pass_hooks.h'] = passes_stage.write_hooks_header(rules, values)
    emit('tree_rows.h', rows_stage.write_rows_header, builders, hooks)
    emit('tree_rows.cpp', rows_stage.write_rows, builders, exprs, ids, choices, hooks)
    emit('settings_fields.inc', rows_stage.write_fields, builders, ids)
    outputs['tree_rows.h'] += passes_stage.HEADER + passes_stage.write_read_parts_header(read_parts)
    outputs['tree_rows.cpp'] += passes_stage.write_source(rules, ids, read_parts)
    for k, text in enumerate(passes_stage.write_read_parts(rules, read_parts)):
        outputs[f'pass_reads_{k}.cpp'] = text
    outputs['settings_fields.inc'] += value_stage.extra_fields(values, ids, outputs['settings_fields.inc'])
    outputs['tree_rows.h'] += values.header()
    outputs['tree_rows.cpp'] += values.source(ids)
    rows_stage.check_read_order(builders, ids)
    for name, text in outputs.items():
        if not name.endswith('.inc'):
            text = in_namespace(text)
        folder = settings_out if name in SETTINGS_OUTPUTS else out
        os.makedirs(folder, exist_ok=True)
        write_if_changed(os.path.join(folder, name), text)


def main(argv):
    if len(argv) != 5 or not argv[4].isdigit() or int(argv[4]) < 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        generate(argv[1], argv[2], argv[3], int(argv[4]))
    except (TableError, OSError) as e:
        print(f'settings tree: error: {e}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
