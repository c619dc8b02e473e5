#!/usr/bin/python3
"""Compares the rows two programs wrote for the same statement, each a tab-separated UTF-8 text
(CR LF or LF), whatever the forms each writes its values in:
   same_rows.py [--any-order] A B
A value is compared by what it says: a number by its value (a decimal comma or point, to six
decimals), a date dd.mm.yyyy as yyyy-mm-dd, True/False in any case, an empty field as null.
With --any-order the rows are compared as sets (a statement without ORDER BY). Prints one
line: the row counts and whether the rows (and their order) are the same, or the first row
that differs."""
import re
import sys

NUMBER = re.compile(r'^-?\d+([.,]\d+)?([eE][-+]?\d+)?$')
DATE = re.compile(r'^(\d\d)\.(\d\d)\.(\d{4})$')


def value(text):
    if NUMBER.match(text):
        v = round(float(text.replace(',', '.')), 6)
        return repr(v + 0.0)
    m = DATE.match(text)
    if m:
        return f'{m.group(3)}-{m.group(2)}-{m.group(1)}'
    if text.lower() in ('true', 'false'):
        return text.lower()
    return text


def rows(path):
    with open(path, encoding='utf-8', newline='') as f:
        return [tuple(value(v) for v in line.rstrip('\r\n').split('\t')) for line in f]


def main():
    args = sys.argv[1:]
    any_order = args[:1] == ['--any-order']
    if any_order:
        args = args[1:]
    a, b = rows(args[0]), rows(args[1])
    if any_order:
        a.sort()
        b.sort()
    counts = f'{len(a)} rows ours, {len(b)} the peer\'s'
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            print(f'{counts}; DIFFERENT rows, the first at {i + 1}: {x} against {y}')
            return 1
    if len(a) != len(b):
        print(f'{counts}; DIFFERENT row counts')
        return 1
    print(f'{counts}; the same rows' + ('' if any_order else ', in the same order'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
