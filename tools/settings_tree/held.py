"""The held values of the passes, from data/held.tsv: `name  writer  meaning`.

A held value is latched once in a pass and read by the rows after it
(held(NAME) in the rule expressions). Each one is named here, once, with
what latches it:

    hold         one value rule `hold NAME EXPR` of the value passes
    hook NAME    the hand-written hook NAME (a state rule's hook=NAME or a
                 value rule's hook NAME), which writes
                 PassReads::held[kHeldNAME]

The slots of PassReads::held are given in the order of the table. A name is
latched by one group only: a second `hold` of a name, a `hold` of a name a
hook latches, a read or a hold of an undeclared name, and a declared `hold`
that no rule latches are errors.
"""
import re

from table import TableError, read

COLUMNS = ('name', 'writer', 'meaning')
SLOTS = 16  # PassReads::held


class Held:
    def __init__(self, path):
        self.slots = {}    # name -> slot
        self.writers = {}  # name -> ('hold', None) or ('hook', hook name)
        self.where = {}    # name -> where it is declared
        self.holds = {}    # name -> where the hold rule latching it stands
        for row in read(path, COLUMNS):
            name, writer = row['name'], row['writer'].split()
            if not re.fullmatch(r'[A-Z][A-Za-z0-9]*', name):
                raise TableError(f'{row.where}: a held name is one capitalised word, not {name!r}')
            if name in self.slots:
                raise TableError(f'{row.where}: held {name} is declared twice (first at {self.where[name]})')
            if writer == ['hold']:
                self.writers[name] = ('hold', None)
            elif len(writer) == 2 and writer[0] == 'hook' and writer[1].isidentifier():
                self.writers[name] = ('hook', writer[1])
            else:
                raise TableError(f'{row.where}: the writer of held {name} is `hold` or `hook NAME`')
            if len(self.slots) == SLOTS:
                raise TableError(f'{row.where}: more than {SLOTS} held values')
            self.slots[name] = len(self.slots)
            self.where[name] = row.where

    def _declared(self, name, where):
        if name not in self.slots:
            raise TableError(f'{where}: no held value {name} in held.tsv')

    def read(self, name, where):
        """The C++ slot of a held(NAME) read."""
        self._declared(name, where)
        return enumerator(name)

    def hold(self, name, where):
        """Slot of a `hold NAME EXPR` rule; the name's one writer."""
        self._declared(name, where)
        kind, hook = self.writers[name]
        if kind == 'hook':
            raise TableError(f'{where}: held {name} is latched by hook {hook} '
                             f'({self.where[name]}); name a held value of its own')
        if name in self.holds and self.holds[name] != where:
            raise TableError(f'{where}: held {name} is already latched by the group at '
                             f'{self.holds[name]}; each group names a held value of its own')
        self.holds[name] = where
        return self.slots[name]

    def check(self, hooks):
        """Every declared writer exists: a hold rule, or a hook in `hooks`."""
        for name, (kind, hook) in self.writers.items():
            if kind == 'hold' and name not in self.holds:
                raise TableError(f'{self.where[name]}: no value rule holds {name}')
            if kind == 'hook' and hook not in hooks:
                raise TableError(f'{self.where[name]}: no rule names the hook {hook} latching {name}')

    def header(self):
        lines = ['// Generated from the settings tree table; edit the table, not this file.',
                 '#pragma once', '#include <cstdint>', '',
                 '// The slots of PassReads::held, one per held value of held.tsv.',
                 'enum HeldSlot : int32_t {']
        lines += [f'  {enumerator(n)} = {s},' for n, s in self.slots.items()]
        lines += ['};', '']
        return '\n'.join(lines)


def enumerator(name):
    return 'kHeld' + name
