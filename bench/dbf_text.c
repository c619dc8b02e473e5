/* The shapelib peer of the dBase-to-text benchmark: DBFRead*Attribute over every field of every
 * live record, written as the delimited text velloran-export writes for the same table: tab
 * between fields, CR LF after each record, no header; numbers "%.15g" with a decimal comma,
 * dates dd.mm.yyyy, logicals True/False, a null field empty, character fields as their bytes
 * (the table's code page is the output's, so they need no conversion).
 *   dbf_text TABLE.DBF OUT.TXT */
#include <shapefil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dbf_text TABLE.DBF OUT.TXT\n");
        return 2;
    }
    DBFHandle dbf = DBFOpen(argv[1], "rb");
    if (!dbf) {
        fprintf(stderr, "dbf_text: cannot open %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "dbf_text: cannot create %s\n", argv[2]);
        return 1;
    }
    static char obuf[1 << 20];
    setvbuf(out, obuf, _IOFBF, sizeof obuf);

    const int fields = DBFGetFieldCount(dbf);
    const int count = DBFGetRecordCount(dbf);
    char* types = malloc((size_t)fields + 1);
    for (int f = 0; f < fields; ++f) types[f] = DBFGetNativeFieldType(dbf, f);
    char buf[64];
    for (int r = 0; r < count; ++r) {
        if (DBFIsRecordDeleted(dbf, r)) continue;
        for (int f = 0; f < fields; ++f) {
            if (f) fputc('\t', out);
            if (DBFIsAttributeNULL(dbf, r, f)) continue;
            switch (types[f]) {
                case 'N':
                case 'F': {
                    const int n =
                        snprintf(buf, sizeof buf, "%.15g", DBFReadDoubleAttribute(dbf, r, f));
                    char* dot = strchr(buf, '.');
                    if (dot) *dot = ',';
                    fwrite(buf, 1, (size_t)n, out);
                    break;
                }
                case 'D': {
                    const char* s = DBFReadStringAttribute(dbf, r, f);
                    if (strlen(s) == 8) fprintf(out, "%.2s.%.2s.%.4s", s + 6, s + 4, s);
                    break;
                }
                case 'L': {
                    const char c = DBFReadLogicalAttribute(dbf, r, f)[0];
                    fputs(c == 'T' || c == 't' || c == 'Y' || c == 'y' ? "True" : "False", out);
                    break;
                }
                default:
                    fputs(DBFReadStringAttribute(dbf, r, f), out);
                    break;
            }
        }
        fputs("\r\n", out);
    }
    free(types);
    DBFClose(dbf);
    if (fclose(out) != 0) {
        fprintf(stderr, "dbf_text: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
