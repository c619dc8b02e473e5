/* The peer of the Paradox-to-text benchmark: pxlib reads every record (PX_get_record,
 * PX_get_data_*) and the program writes the delimited text velloran-export writes for the same
 * table: tab between fields, CR LF after each record, no header; numbers "%.15g" with a decimal
 * comma, dates dd.mm.yyyy, times HH:MM:SS (".mmm" when there are milliseconds), logicals
 * True/False, integers as they are, a null (all-zero) field empty. Alpha fields are taken as the
 * table's Windows-1251 bytes and, for CP866 output, turned byte for byte by a 256-byte table.
 *   px_text TABLE.DB OUT.TXT [866|1251]      (default 866) */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char dos[256];

/* Windows-1251 to CP866: the Cyrillic letters and the few signs both pages share. */
static void loadDosTable(void) {
    static const unsigned char pairs[][2] = {{0xA8, 0xF0}, {0xB8, 0xF1}, {0xAA, 0xF2}, {0xBA, 0xF3},
                                             {0xAF, 0xF4}, {0xBF, 0xF5}, {0xA1, 0xF6}, {0xA2, 0xF7},
                                             {0xB0, 0xF8}, {0x95, 0xF9}, {0xB7, 0xFA}, {0xB9, 0xFC},
                                             {0xA4, 0xFD}, {0xA6, 0xB3}};
    for (int b = 0; b < 256; ++b) dos[b] = b < 0x80 ? (unsigned char)b : '?';
    for (int b = 0xC0; b <= 0xEF; ++b) dos[b] = (unsigned char)(b - 0x40);
    for (int b = 0xF0; b <= 0xFF; ++b) dos[b] = (unsigned char)(b - 0x10);
    for (size_t i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) dos[pairs[i][0]] = pairs[i][1];
}

static int allzero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return 0;
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: px_text TABLE.DB OUT.TXT [866|1251]\n");
        return 2;
    }
    const int toDos = argc < 4 || strcmp(argv[3], "1251") != 0;
    loadDosTable();
    PX_boot();
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, argv[1]) < 0) {
        fprintf(stderr, "px_text: cannot open %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "px_text: cannot create %s\n", argv[2]);
        return 1;
    }
    static char obuf[1 << 20];
    setvbuf(out, obuf, _IOFBF, sizeof obuf);

    const int n = PX_get_num_fields(doc), records = PX_get_num_records(doc);
    pxfield_t* fields = PX_get_fields(doc);
    char* rec = malloc((size_t)PX_get_recordsize(doc));
    char buf[128];
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, rec)) {
            fprintf(stderr, "px_text: cannot read record %d\n", r);
            return 1;
        }
        const char* p = rec;
        for (int i = 0; i < n; ++i) {
            const pxfield_t* f = &fields[i];
            if (i) fputc('\t', out);
            if (!allzero(p, f->px_flen)) {
                long l;
                short s;
                double d;
                char c, *str;
                int y, m, dd, len = 0;
                switch (f->px_ftype) {
                    case pxfAlpha:
                        if (PX_get_data_alpha(doc, (char*)p, f->px_flen, &str) > 0) {
                            if (toDos)
                                for (unsigned char* q = (unsigned char*)str; *q; ++q) *q = dos[*q];
                            fputs(str, out);
                            doc->free(doc, str);
                        }
                        break;
                    case pxfDate:
                        PX_get_data_long(doc, (char*)p, 4, &l);
                        PX_SdnToGregorian(l + 1721425, &y, &m, &dd);
                        len = snprintf(buf, sizeof buf, "%02d.%02d.%04d", dd, m, y);
                        break;
                    case pxfShort:
                        PX_get_data_short(doc, (char*)p, 2, &s);
                        len = snprintf(buf, sizeof buf, "%d", s);
                        break;
                    case pxfLong:
                    case pxfAutoInc:
                        PX_get_data_long(doc, (char*)p, 4, &l);
                        len = snprintf(buf, sizeof buf, "%ld", l);
                        break;
                    case pxfTime:
                        PX_get_data_long(doc, (char*)p, 4, &l);
                        len = snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", l / 3600000,
                                       l / 60000 % 60, l / 1000 % 60);
                        if (l % 1000)
                            len += snprintf(buf + len, sizeof buf - len, ".%03ld", l % 1000);
                        break;
                    case pxfCurrency:
                    case pxfNumber: {
                        PX_get_data_double(doc, (char*)p, 8, &d);
                        len = snprintf(buf, sizeof buf, "%.15g", d);
                        char* dot = strchr(buf, '.');
                        if (dot) *dot = ',';
                        break;
                    }
                    case pxfLogical:
                        PX_get_data_byte(doc, (char*)p, 1, &c);
                        len = snprintf(buf, sizeof buf, "%s", c ? "True" : "False");
                        break;
                }
                if (len > 0) fwrite(buf, 1, (size_t)len, out);
            }
            p += f->px_flen;
        }
        fputs("\r\n", out);
    }
    free(rec);
    PX_close(doc);
    if (fclose(out) != 0) {
        fprintf(stderr, "px_text: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
