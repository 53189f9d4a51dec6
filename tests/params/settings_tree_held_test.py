"""The generator's checks of the held values, on small tables of their own.

Run by ctest (label params) as `python3 -m unittest` over this file; the
generator's modules come from tools/settings_tree.
"""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools',
                                'settings_tree'))

from ids import Ids  # noqa: E402
from table import TableError  # noqa: E402
import treegen  # noqa: E402

IDS = ['ID_GATE_ONE', 'PARAM_gate_one', 'ID_GATE_TWO', 'PARAM_gate_two', 'ID_SECTION']
# Two gate groups of the value passes and a section whose state hook latches
# a value; each case below replaces some of these files.
BASE = {
    'held.tsv': [('GateOneInUse', 'hold'), ('GateTwoInUse', 'hold'),
                 ('SectionLatch', 'hook latchSection')],
    'passes_values_one.tsv': [('ID_GATE_ONE', 'AB', 'hold', 'GateOneInUse rng(PARAM_gate_one)'),
                              ('PARAM_gate_one', 'AB', 'avail', 'held(GateOneInUse) != 0')],
    'passes_values_two.tsv': [('ID_GATE_TWO', 'AB', 'hold', 'GateTwoInUse rng(PARAM_gate_two)'),
                              ('PARAM_gate_two', 'AB', 'avail', 'held(GateTwoInUse) != 0')],
    'passes_section.tsv': [('ID_SECTION', 'C', 'hook=latchSection'),
                           ('PARAM_gate_one', 'C', 'en=held(SectionLatch)')],
}
HEADERS = {'held.tsv': ('name', 'writer', 'meaning'), 'ids.tsv': ('id', 'name', 'aliases'),
           'passes_section.tsv': ('id', 'pass', 'rule')}
VALUE_HEADER = ('id', 'pass', 'op', 'arg')


def write_tables(folder, tables):
    rows = dict(tables)
    rows['ids.tsv'] = [(str(i), name, '-') for i, name in enumerate(IDS)]
    for name, lines in rows.items():
        header = HEADERS.get(name, VALUE_HEADER)
        if name == 'held.tsv':
            lines = [line + ('-',) for line in lines]
        with open(os.path.join(folder, name), 'w', encoding='utf-8') as f:
            f.write('\t'.join(header) + '\n')
            for line in lines:
                f.write('\t'.join(line) + '\n')


def load(tables):
    with tempfile.TemporaryDirectory() as folder:
        write_tables(folder, tables)
        rules, _ = treegen.load_rules(folder, Ids(os.path.join(folder, 'ids.tsv')))
        return rules


class HeldValues(unittest.TestCase):
    def test_names_take_slots_in_table_order(self):
        rules = load(BASE)
        self.assertEqual(rules.held.slots, {'GateOneInUse': 0, 'GateTwoInUse': 1, 'SectionLatch': 2})
        self.assertIn('kHeldSectionLatch = 2,', rules.held.header())
        self.assertIn('r.held[kHeldGateTwoInUse] != 0', rules.reads)

    def test_rejected_tables(self):
        # (what is wrong, the files replaced, a part of the message)
        gate_two_holds_gate_one = [('ID_GATE_TWO', 'AB', 'hold', 'GateOneInUse rng(PARAM_gate_two)')]
        cases = [
            ('two groups hold one name',
             {'passes_values_two.tsv': gate_two_holds_gate_one,
              'held.tsv': [('GateOneInUse', 'hold'), ('SectionLatch', 'hook latchSection')]},
             'held GateOneInUse is already latched by the group at'),
            ('a group holds the name a hook latches',
             {'passes_values_two.tsv': [('ID_GATE_TWO', 'AB', 'hold', 'SectionLatch rng(PARAM_gate_two)')],
              'held.tsv': [('GateOneInUse', 'hold'), ('SectionLatch', 'hook latchSection')]},
             'held SectionLatch is latched by hook latchSection'),
            ('a hold of an undeclared name',
             {'held.tsv': [('GateOneInUse', 'hold'), ('SectionLatch', 'hook latchSection')]},
             'no held value GateTwoInUse in held.tsv'),
            ('a read of an undeclared name',
             {'passes_section.tsv': [('ID_SECTION', 'C', 'hook=latchSection'),
                                     ('PARAM_gate_one', 'C', 'en=held(Elsewhere)')]},
             'no held value Elsewhere in held.tsv'),
            ('a slot number instead of a name',
             {'passes_section.tsv': [('ID_SECTION', 'C', 'hook=latchSection'),
                                     ('PARAM_gate_one', 'C', 'en=held(3)')]},
             'no held value 3 in held.tsv'),
            ('a name declared twice',
             {'held.tsv': BASE['held.tsv'] + [('GateOneInUse', 'hold')]},
             'held GateOneInUse is declared twice'),
            ('a declared hold no rule makes',
             {'held.tsv': BASE['held.tsv'] + [('Unused', 'hold')]},
             'no value rule holds Unused'),
            ('a hook no rule names',
             {'held.tsv': BASE['held.tsv'] + [('Other', 'hook latchOther')]},
             'no rule names the hook latchOther latching Other'),
            ('more names than slots',
             {'held.tsv': BASE['held.tsv'] + [(f'Spare{k}', 'hold') for k in range(14)]},
             'more than 16 held values'),
        ]
        for what, replaced, message in cases:
            with self.subTest(what):
                with self.assertRaises(TableError) as caught:
                    load({**BASE, **replaced})
                self.assertIn(message, str(caught.exception))


if __name__ == '__main__':
    unittest.main()
