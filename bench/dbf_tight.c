/* The floor of the dBase-to-text benchmark: a tight loop over the table's bytes that writes the
 * very text velloran-export writes for it (tab between fields, CR LF after each live record, no
 * header; character fields as their bytes without trailing spaces, the table's code page being
 * the output's; numbers from their digits, trailing fraction zeros dropped, a decimal comma;
 * dates dd.mm.yyyy; logicals True/False; a blank field empty). No conversion through a number,
 * no library: the least work that makes these bytes.
 *   dbf_tight TABLE.DBF OUT.TXT */
#include "dbf_plain.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dbf_tight TABLE.DBF OUT.TXT\n");
        return 2;
    }
    dbf_plain t;
    if (dbf_open(&t, argv[1]) != 0) return 1;
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "dbf_tight: cannot create %s\n", argv[2]);
        return 1;
    }
    enum { kOut = 1 << 20 };
    static unsigned char buffer[kOut + 3 * 65536]; /* room for one more record */
    unsigned char* o = buffer;
    const unsigned char* rec;
    while ((rec = dbf_next(&t))) {
        if (rec[0] == '*') continue;
        for (int i = 0; i < t.fieldCount; ++i) {
            const dbf_field* f = &t.fields[i];
            if (i) *o++ = '\t';
            int n = f->length;
            const unsigned char* p = dbf_trim(rec + f->offset, &n, f->type != 'C');
            switch (f->type) {
                case 'N':
                case 'F': {
                    const unsigned char* dot = n > 0 ? memchr(p, '.', (size_t)n) : NULL;
                    if (dot) {
                        while (p[n - 1] == '0') --n;
                        if (p + n - 1 == dot) --n;
                    }
                    for (int k = 0; k < n; ++k) *o++ = p[k] == '.' ? ',' : p[k];
                    break;
                }
                case 'D':
                    if (n == 8) {
                        o[0] = p[6], o[1] = p[7], o[2] = '.', o[3] = p[4], o[4] = p[5], o[5] = '.';
                        memcpy(o + 6, p, 4);
                        o += 10;
                    }
                    break;
                case 'L':
                    if (n == 1 && strchr("TtYy", p[0]))
                        memcpy(o, "True", 4), o += 4;
                    else if (n == 1 && strchr("FfNn", p[0]))
                        memcpy(o, "False", 5), o += 5;
                    break;
                default:
                    memcpy(o, p, (size_t)n);
                    o += n;
                    break;
            }
        }
        *o++ = '\r';
        *o++ = '\n';
        if (o - buffer >= kOut) {
            if (fwrite(buffer, 1, (size_t)(o - buffer), out) != (size_t)(o - buffer)) return 1;
            o = buffer;
        }
    }
    const size_t rest = (size_t)(o - buffer);
    if (fwrite(buffer, 1, rest, out) != rest || fclose(out) != 0) {
        fprintf(stderr, "dbf_tight: cannot write %s\n", argv[2]);
        return 1;
    }
    dbf_close(&t);
    return 0;
}
