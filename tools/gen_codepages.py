#!/usr/bin/env python3
"""Writes src/engine/CodepageTables.cpp: the 256 Unicode values of each single-byte code page
the engine reads and writes, taken from Python's codecs. Run from the source root."""
pages = [437, 737, 775, 850, 852, 857, 858, 860, 861, 862, 863, 865, 866, 874, 1250, 1251, 1252,
         1253, 1254, 1255, 1256, 1257, 1258]
out = ["// Generated from Python's codec tables by tools/gen_codepages.py; do not edit by hand.\n"
       "// Byte values a code page leaves undefined read as the C1 control of the same value (0x80..0x9F),\n"
       "// as Windows does, or as U+FFFD.\n",
       '#include "engine/CodepageTables.h"\n\nnamespace engine::codepage_tables {\n']
for p in pages:
    vals = []
    for b in range(256):
        try:
            c = bytes([b]).decode('cp%d' % p)
        except UnicodeDecodeError:
            c = chr(b) if b < 0xA0 else "\ufffd"
        vals.append(ord(c))
    out.append("const char16_t cp%d[256] = {\n" % p)
    for i in range(0, 256, 12):
        out.append("    " + ", ".join("0x%04X" % v for v in vals[i:i + 12]) + ",\n")
    out.append("};\n")
out.append("\nconst Entry entries[] = {\n")
for p in pages:
    out.append("    {%d, cp%d},\n" % (p, p))
out.append("};\nconst int entryCount = %d;\n\n}  // namespace engine::codepage_tables\n" % len(pages))
open("src/engine/CodepageTables.cpp", "w").write("".join(out))
