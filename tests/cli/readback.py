#!/usr/bin/python3
"""Reads velloran-export's CSV and JSON lines back with other programs and compares every value
with the source table as an independent reader sees it (dbfread for dBase, pxlib's dump for
Paradox). Prints one line per difference; prints nothing when all agree.

  readback.py python   SOURCE PXHELPER CSV JSONL
  readback.py csvkit   SOURCE PXHELPER CSV
  readback.py sqlite   SOURCE PXHELPER CSV WORKDIR
  readback.py calc     SOURCE PXHELPER CSV WORKDIR
"""
import csv
import datetime
import decimal
import io
import json
import os
import subprocess
import sys


def source_rows(path, helper):
    """The field names and the records of the source, as (name, kind, value) lists; kind is
    'text', 'number', 'date', 'bool' or 'blob' (a value not read by the oracle)."""
    if path.lower().endswith('.dbf'):
        import dbfread
        table = dbfread.DBF(path, char_decode_errors='strict')
        kinds = {'C': 'text', 'M': 'text', 'N': 'number', 'F': 'number', 'I': 'number',
                 'D': 'date', 'L': 'bool'}
        fields = [(f.name, kinds.get(f.type, 'blob')) for f in table.fields]
        rows = []
        for rec in table.records:
            row = []
            for name, kind in fields:
                v = rec[name]
                if kind == 'text' and v == '':
                    v = None  # an empty field: null or "" alike
                row.append(v)
            rows.append(row)
        return [f[0] for f in fields], [f[1] for f in fields], rows
    # Paradox: the field list from velloran-export (names and types only), the values from
    # pxlib's dump.
    listed = subprocess.run([os.environ['VELLORAN_EXPORT'], '--list-fields', '--json', path],
                            capture_output=True, check=True).stdout
    # pxlib's dump shows no memo text: memos are compared by the fixtures that give them.
    kinds = {'ftString': 'text', 'ftSmallint': 'number',
             'ftInteger': 'number', 'ftWord': 'number', 'ftAutoInc': 'number', 'ftFloat': 'number',
             'ftCurrency': 'number', 'ftBCD': 'number', 'ftDate': 'date', 'ftTime': 'time',
             'ftDateTime': 'timestamp', 'ftBoolean': 'bool', 'ftBytes': 'hex'}
    fields = [(f['name'], kinds.get(f['type'], 'blob')) for f in json.loads(listed)]
    info = subprocess.run([os.environ['VELLORAN_EXPORT'], '--info', '--json', path],
                          capture_output=True, check=True).stdout
    page = str(json.loads(info)['textCodePage'])
    out = subprocess.run([helper, 'dump', path, page], capture_output=True, check=True).stdout
    rows = []
    for line in out.decode('utf-8').split('\n')[1:]:
        if not line:
            continue
        row = []
        for (name, kind), v in zip(fields, line.split('\t')):
            if v == '\\N' or kind == 'blob':
                row.append(None if v == '\\N' else v)
            elif kind == 'date':
                row.append(datetime.date.fromisoformat(v))
            elif kind == 'number':
                row.append(decimal.Decimal(v))
            elif kind == 'bool':
                row.append(v != '0')
            elif kind == 'time':
                ms = int(v)
                row.append(datetime.time(ms // 3600000, ms // 60000 % 60, ms // 1000 % 60,
                                         ms % 1000 * 1000))
            elif kind == 'timestamp':
                day, _, ms = v.partition(':')
                row.append(datetime.datetime.fromisoformat(day) +
                           datetime.timedelta(milliseconds=float(ms)))
            else:
                row.append(v if v != '' else None)
        rows.append(row)
    return [f[0] for f in fields], [f[1] for f in fields], rows


def iso(v):
    """The ISO form velloran-export writes: milliseconds only when there are any."""
    text = v.isoformat(timespec='milliseconds')
    return text[:-4] if text.endswith('.000') else text


SIGNIFICANT = None  # a spreadsheet keeps 15 significant digits of a number


def same_number(a, b):
    """Equal as numbers, to the double the source value is (the source's decimal text or the
    double an oracle read)."""
    x, y = float(decimal.Decimal(str(a))), float(decimal.Decimal(str(b)))
    if SIGNIFICANT:
        return f'{x:.{SIGNIFICANT}g}' == f'{y:.{SIGNIFICANT}g}'
    return x == y


def compare(label, names, kinds, expected, got, text_of=lambda v: v):
    problems = []
    if len(got) != len(expected):
        problems.append(f'{label}: {len(got)} records, the source has {len(expected)}')
    for i, (want_row, got_row) in enumerate(zip(expected, got)):
        for name, kind, want, value in zip(names, kinds, want_row, got_row):
            ok = True
            if kind == 'blob':
                continue
            if want is None:
                ok = value in (None, '')
            elif kind == 'text':
                ok = text_of(value) == text_of(want)
            elif kind == 'number':
                try:
                    ok = not isinstance(value, str) or value != ''
                    ok = ok and not isinstance(value, bool) and same_number(value, want)
                except (decimal.InvalidOperation, ValueError, TypeError):
                    ok = False
            elif kind == 'date':
                if isinstance(value, datetime.datetime):
                    ok = value.date() == want and value.time() == datetime.time(0)
                elif isinstance(value, datetime.date):
                    ok = value == want
                else:
                    ok = value == want.isoformat()
            elif kind == 'bool':
                ok = value in (want, 'true' if want else 'false')
            elif kind in ('time', 'timestamp'):
                ok = value == want if not isinstance(value, str) else value == iso(want)
            elif kind == 'hex':
                ok = value == want
            if not ok:
                problems.append(f'{label}: record {i + 1} {name}: {value!r}, the source has {want!r}')
    return problems


def main():
    mode, source, helper = sys.argv[1:4]
    names, kinds, expected = source_rows(source, helper)
    problems = []
    if mode == 'python':
        with open(sys.argv[4], newline='', encoding='utf-8') as f:
            rows = list(csv.reader(f))
        if rows[0] != names:
            problems.append(f'csv header {rows[0]}, the source has {names}')
        problems += compare('csv', names, kinds, expected, rows[1:])
        with open(sys.argv[5], encoding='utf-8') as f:
            objects = [json.loads(line) for line in f]
        for o in objects:
            if list(o) != names:
                problems.append(f'json keys {list(o)}')
                break
        got = [[o.get(n) for n in names] for o in objects]
        for row, want_row in zip(got, expected):
            for name, kind, v, want in zip(names, kinds, row, want_row):
                if want is not None and kind == 'number' and not isinstance(v, (int, float)):
                    problems.append(f'json {name}: {v!r} is not a number')
                if want is not None and kind == 'bool' and not isinstance(v, bool):
                    problems.append(f'json {name}: {v!r} is not true/false')
        problems += compare('json', names, kinds, expected, got)
    elif mode == 'csvkit':
        # csvjson with its type guessing on: numbers, dates and Booleans as it infers them
        # (its dialect sniffing off: a memo of HTML can mislead it). Text is compared as csvkit
        # reads it without guessing, which would make "1332" a number and "Apr" a date.
        def csvjson(*options):
            out = subprocess.run(['csvjson', '-d', ',', *options, sys.argv[4]],
                                 capture_output=True, check=True).stdout
            return [[o.get(n) for n in names] for o in json.loads(out.decode('utf-8'))]
        typed, plain = csvjson(), csvjson('-I')
        for row, want_row in zip(typed, expected):
            for name, kind, v, want in zip(names, kinds, row, want_row):
                if want is not None and kind == 'number' and not isinstance(v, (int, float)):
                    problems.append(f'csvkit {name}: {v!r} is not a number')
        got = [[p if kind == 'text' else t for kind, t, p in zip(kinds, trow, prow)]
               for trow, prow in zip(typed, plain)]
        # csvkit reads with universal newlines: a CR LF in a memo reaches it as LF.
        problems += compare('csvkit', names, kinds, expected, got,
                            lambda v: str(v).replace('\r\n', '\n') if v is not None else v)
    elif mode == 'sqlite':
        db = os.path.join(sys.argv[5], 'readback.sqlite')
        if os.path.exists(db):
            os.remove(db)
        subprocess.run(['sqlite3', db, '.mode csv', f'.import {sys.argv[4]} t'], check=True)
        for name, kind in zip(names, kinds):
            if kind != 'number':
                continue
            column = [row[names.index(name)] for row in expected]
            want = sum(decimal.Decimal(str(v)) for v in column if v is not None)
            # .import makes every column TEXT; sum() reads each value's number from its
            # text, which a decimal comma would cut at the comma.
            q = f'SELECT printf(\'%.6f\', total("{name}")) FROM t;'
            out = subprocess.run(['sqlite3', db, q], capture_output=True, check=True,
                                 text=True).stdout.split()
            if decimal.Decimal(out[0]).quantize(decimal.Decimal('0.01')) != \
                    want.quantize(decimal.Decimal('0.01')):
                problems.append(f'sqlite sum of {name}: {out[0]}, the source has {want}')
    elif mode == 'calc':
        global SIGNIFICANT
        SIGNIFICANT = 15
        # LibreOffice with its own profile, so that runs in parallel do not meet; English
        # locale, special numbers (dates) detected.
        work = sys.argv[5]
        profile = 'file://' + os.path.join(work, 'lo-profile')
        subprocess.run(['soffice', '--headless', '-env:UserInstallation=' + profile,
                        '--convert-to', 'xlsx', '--infilter=CSV:44,34,76,1,,1033,false,true',
                        '--outdir', work, sys.argv[4]], capture_output=True, check=True)
        import openpyxl
        book = os.path.join(work, os.path.splitext(os.path.basename(sys.argv[4]))[0] + '.xlsx')
        sheet = openpyxl.load_workbook(book).active
        rows = list(sheet.iter_rows(values_only=True))
        if list(rows[0]) != names:
            problems.append(f'calc header {rows[0]}')
        for row, want_row in zip(rows[1:], expected):
            for name, kind, v, want in zip(names, kinds, row, want_row):
                if want is None:
                    continue
                if kind == 'number' and not isinstance(v, (int, float)):
                    problems.append(f'calc {name}: {v!r} is not a number')
                if kind == 'date' and not isinstance(v, datetime.datetime):
                    problems.append(f'calc {name}: {v!r} is not a date')
        # A cell holds LF for a line break. Text of digits alone ("02146") a spreadsheet takes
        # for a number, as it takes any such text it imports: compared as that number.
        def calc_text(v):
            if v is None:
                return v
            text = str(v).replace('\r\n', '\n').replace('\r', '\n')
            try:
                return str(float(text)) if text.strip() and text.strip()[0] in '0123456789' \
                    else text
            except ValueError:
                return text
        problems += compare('calc', names, kinds, expected, [list(r) for r in rows[1:]],
                            calc_text)
    for p in problems[:50]:
        print(p)


if __name__ == '__main__':
    main()
