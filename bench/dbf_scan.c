/* The peer of the dBase scan benchmark: shapelib's DBFRead* over every field of every live
 * record, each turned into the same text our reader produces (strings decoded from the code page
 * to UTF-16, numbers "%.15g" with a decimal comma, dates dd.mm.yyyy, logicals True/False).
 *   dbf_scan TABLE.dbf CODEPAGE
 * Prints records, the total length of the texts, seconds and the peak resident memory in KB. */
#include <iconv.h>
#include <shapefil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Measures a full read of a table through shapelib by adding up text lengths instead of keeping
   the texts. main first has loadCodePage fill this byte-to-UTF-16 table, outside the timed span,
   then opens the file, notes the field types once and walks the records and fields in order. Each
   value adds to one running total, which can be compared with that of another reader. The span
   covers opening and closing the file as well as the walk. */
static unsigned short table[256];

/* Converts the 256 byte values one at a time, so that decoding a string later costs one array
   lookup per byte. A byte that iconv rejects becomes '?', and so does every byte when the code
   page can't be opened. */
static void loadCodePage(const char* codePage) {
    char name[32];
    snprintf(name, sizeof name, "CP%s", codePage);
    iconv_t cd = iconv_open("UTF-16LE", name);
    for (int b = 0; b < 256; ++b) {
        char in = (char)b, out[4] = {0};
        char *pin = &in, *pout = out;
        size_t nin = 1, nout = sizeof out;
        /* UTF-16LE puts the low byte first and adds no byte order mark: in code page 1251, 0xC0
           comes out as 10 04 and is joined to 0x0410. The unsigned casts stop a byte of 0x80 or
           more from sign-extending over the other half. */
        table[b] = (cd != (iconv_t)-1 && iconv(cd, &pin, &nin, &pout, &nout) != (size_t)-1)
                       ? (unsigned short)((unsigned char)out[0] | (unsigned char)out[1] << 8)
                       : '?';
    }
    if (cd != (iconv_t)-1) iconv_close(cd);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dbf_scan TABLE CODEPAGE\n");
        return 1;
    }
    loadCodePage(argv[2]);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    DBFHandle dbf = DBFOpen(argv[1], "rb");
    if (!dbf) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    const int fields = DBFGetFieldCount(dbf);
    const int count = DBFGetRecordCount(dbf);
    char types[256];
    for (int f = 0; f < fields && f < 256; ++f) types[f] = DBFGetNativeFieldType(dbf, f);
    long long records = 0, chars = 0;
    unsigned short wide[300];
    char buf[64];
    for (int r = 0; r < count; ++r) {
        if (DBFIsRecordDeleted(dbf, r)) continue;
        ++records;
        for (int f = 0; f < fields; ++f) {
            /* A null field has an empty text and adds nothing to the total. */
            if (DBFIsAttributeNULL(dbf, r, f)) continue;
            switch (types[f]) {
                case 'N':
                case 'F': {
                    int n = snprintf(buf, sizeof buf, "%.15g", DBFReadDoubleAttribute(dbf, r, f));
                    char* dot = strchr(buf, '.');
                    /* One character replaces one, so n still holds: 1234.5 becomes 1234,5 and
                       counts 6. */
                    if (dot) *dot = ',';
                    chars += n;
                    break;
                }
                case 'D': {
                    const char* s = DBFReadStringAttribute(dbf, r, f);
                    /* Eight characters are taken as year, month, day: 20240131 becomes 31.01.2024
                       and counts 10. Any other length adds nothing. */
                    if (strlen(s) == 8) {
                        chars += snprintf(buf, sizeof buf, "%.2s.%.2s.%.4s", s + 6, s + 4, s);
                    }
                    break;
                }
                case 'L': {
                    const char* s = DBFReadLogicalAttribute(dbf, r, f);
                    /* Only the length of True or False is needed. Any letter outside these four
                       counts as False. */
                    chars += (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y') ? 4 : 5;
                    break;
                }
                default: {
                    const unsigned char* s =
                        (const unsigned char*)DBFReadStringAttribute(dbf, r, f);
                    size_t n = strlen((const char*)s);
                    /* wide has room for 300 units, so a longer text is cut and counts as 300. One
                       byte gives one UTF-16 unit, which makes n the decoded length too. */
                    if (n > 300) n = 300;
                    for (size_t i = 0; i < n; ++i) wide[i] = table[s[i]];
                    chars += (long long)n + (wide[0] == 0xFFFF);
                    break;
                }
            }
        }
    }
    DBFClose(dbf);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    /* ru_maxrss is in kilobytes on Linux and is the peak of the whole process, not just of the
       timed span. */
    printf("records=%lld chars=%lld seconds=%.3f peak_kb=%ld\n", records, chars,
           (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, usage.ru_maxrss);
    return 0;
}
