#!/usr/bin/python3
"""Writes the dBase table of the scan benchmark byte by byte (independently of our writer):
   scan_dbase_make.py PATH RECORDS
dBase III layout, CP866 (language driver 0x26): NAME C(30) Cyrillic, LNG N(11,0),
NUM N(20,6), MONEY N(12,2), DAY D, FLAG L, CLOCK C(8) time as text, SHORT N(6,0) (blank in
every tenth record); every hundredth record is deleted."""
import datetime
import struct
import sys

FIELDS = [(b'NAME', b'C', 30, 0), (b'LNG', b'N', 11, 0), (b'NUM', b'N', 20, 6),
          (b'MONEY', b'N', 12, 2), (b'DAY', b'D', 8, 0), (b'FLAG', b'L', 1, 0),
          (b'CLOCK', b'C', 8, 0), (b'SHORT', b'N', 6, 0)]
WORDS = [w.encode('cp866') for w in
         ('Иванов Пётр', 'Сидорова Анна', 'Кузнецов Илья', 'Смирнова Ольга', 'Попов Юрий')]


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    header_len = 32 + 32 * len(FIELDS) + 1
    record_len = 1 + sum(f[2] for f in FIELDS)
    head = bytearray(header_len)
    head[0] = 0x03
    head[1:4] = bytes([124, 1, 1])
    struct.pack_into('<IHH', head, 4, count, header_len, record_len)
    head[29] = 0x26
    for i, (name, kind, length, decimals) in enumerate(FIELDS):
        d = 32 + 32 * i
        head[d:d + len(name)] = name
        head[d + 11] = kind[0]
        head[d + 16] = length
        head[d + 17] = decimals
    head[-1] = 0x0D
    base = datetime.date(1990, 1, 1).toordinal()
    numero = '№'.encode('cp866')
    with open(path, 'wb') as out:
        out.write(head)
        chunk = []
        for i in range(count):
            day = datetime.date.fromordinal(base + i % 10000)
            secs = i % 86400
            chunk.append(b''.join((
                b'*' if i % 100 == 99 else b' ',
                (WORDS[i % 5] + b' ' + numero + str(i).encode()).ljust(30),
                str(i * 37 - 5000).encode().rjust(11),
                ('%.6f' % (i / 7.0)).encode().rjust(20),
                ('%.2f' % ((i % 100000) / 100.0)).encode().rjust(12),
                b'%04d%02d%02d' % (day.year, day.month, day.day),
                b'T' if i % 3 == 0 else b'F',
                b'%02d:%02d:%02d' % (secs // 3600, secs // 60 % 60, secs % 60),
                b'      ' if i % 10 == 0 else str(i % 30000).encode().rjust(6),
            )))
            if len(chunk) == 10000:
                out.write(b''.join(chunk))
                chunk = []
        out.write(b''.join(chunk))
        out.write(b'\x1a')


if __name__ == '__main__':
    main()
