"""The generator's at(KEY, [..], OTHERWISE) lookups of the rule expressions.

Run by ctest (label params) with python3 -m unittest; the generator's
modules come from tools/settings_tree.
"""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools',
                                'settings_tree'))

from held import Held  # noqa: E402
from ids import Ids  # noqa: E402
from passes import Rules  # noqa: E402
from rows import Expressions  # noqa: E402
from table import TableError  # noqa: E402


def rules_and_ids(folder):
    with open(os.path.join(folder, 'ids.tsv'), 'w', encoding='utf-8') as f:
        f.write('id\tname\taliases\n0\tPARAM_place\t-\n1\tPARAM_count\t-\n')
    with open(os.path.join(folder, 'held.tsv'), 'w', encoding='utf-8') as f:
        f.write('name\twriter\tmeaning\n')
    return Rules(Held(os.path.join(folder, 'held.tsv'))), Ids(os.path.join(folder, 'ids.tsv'))


class ListLookups(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.rules, self.ids = rules_and_ids(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def translate(self, text):
        return self.rules.translate(text, self.ids, 'test')

    def test_numbers_become_one_constant_list(self):
        body = self.translate('at(fld(PARAM_place), [17, 21, 0.5, -3], 16)')
        self.assertEqual(body, 'listAt(r.field(0), kPassList0, 16)')
        self.assertEqual(self.rules.lists, ['17, 21, double(0.5f), -3'])
        # The same list again is the same array.
        self.assertEqual(self.translate('at(i, [17, 21, 0.5, -3], 0)'), 'listAt(i, kPassList0, 0)')
        self.assertEqual(len(self.rules.lists), 1)

    def test_expressions_become_a_chain_that_evaluates_one_entry(self):
        body = self.translate('at(i, [v(PARAM_count) > 1, 1], v(PARAM_count) > i)')
        self.assertEqual(body, '((i) == 0 ? (r.v(1) > 1) : (i) == 1 ? (1) : (r.v(1) > i))')
        self.assertEqual(self.rules.lists, [])

    def test_nested_lookups_and_commas_inside_the_parts(self):
        body = self.translate('at(max(i, 1), [1, 2], at(i, [3], 4))')
        self.assertEqual(body, 'listAt(std::fmax ( i , 1 ), kPassList0, listAt(i, kPassList1, 4))')

    def test_builder_expressions_take_lookups_as_chains(self):
        exprs = Expressions()
        index = exprs.read('at(i, [v(PARAM_count) > 1, 1], v(PARAM_count) > i)', ['i'],
                           lambda name: str(self.ids.resolve(name, 'test')), 'test')
        self.assertEqual(exprs.reads[index],
                         '((v[0]) == 0 ? (r.value(1) > 1) : (v[0]) == 1 ? (1) : (r.value(1) > v[0]))')

    def test_rejected_lookups(self):
        cases = [
            ('no list', 'at(i, 1, 2)', 'write at(KEY, [A, B, ...], OTHERWISE)'),
            ('no default', 'at(i, [1, 2])', 'write at(KEY, [A, B, ...], OTHERWISE)'),
            ('an empty entry', 'at(i, [1, , 2], 0)', 'an empty entry'),
            ('unclosed', 'at(i, [1, 2], 0', 'unclosed'),
            ('a change mark in the key', 'at(chg(PARAM_place), [1, 2], 0)', 'read no change marks'),
            ('a change mark in the default', 'at(i, [1, 2], chg(PARAM_place))', 'read no change marks'),
            ('a list outside at()', '[1, 2]', 'cannot read'),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                with self.assertRaises(TableError) as caught:
                    self.translate(text)
                self.assertIn(message, str(caught.exception))


if __name__ == '__main__':
    unittest.main()
