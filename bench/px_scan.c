/* The peer of scan_engine for Paradox: pxlib reads every record and turns every field into
 * the same text form (decimal comma, dd.MM.yyyy, HH:mm:ss, True/False, UTF-8 text).
 *   px_scan TABLE.DB CODEPAGE
 * Prints records, the total length of the texts in characters, seconds and peak memory. */
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Times a complete pass over a Paradox table with pxlib, forming each value's text and keeping
   only its length. main sets the encodings before the first record is read, loads one record at a
   time into a single buffer and moves a pointer through it field by field. allzero picks out the
   blank fields, which add nothing. Alpha text is counted here, by UTF-8 characters; the other
   types are formatted into a small ASCII buffer whose byte length is already the character count. */
static long utf8chars(const char* s) {
    long n = 0;
    /* Continuation bytes have the form 10xxxxxx and are skipped, so only the first byte of each
       character counts: D0 96 is one character. */
    for (; *s; ++s)
        if ((*s & 0xC0) != 0x80) ++n;
    return n;
}

/* Tells a blank field from a stored zero. Paradox flips the sign bit of its numbers, so an integer
   0 is stored as 80 00 00 00 and isn't taken for blank. */
static int allzero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return 0;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: px_scan TABLE.DB CODEPAGE\n");
        return 1;
    }
    struct timespec t0, t1;
    /* The clock starts before pxlib is set up, so its start-up and the opening of the table are
       part of the result. It stops before PX_close. */
    clock_gettime(CLOCK_MONOTONIC, &t0);
    PX_boot();
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, argv[1]) < 0) return 2;
    PX_set_targetencoding(doc, "UTF-8");
    char cp[32];
    snprintf(cp, sizeof cp, "CP%s", argv[2]);
    PX_set_inputencoding(doc, cp);
    int n = PX_get_num_fields(doc), records = PX_get_num_records(doc);
    pxfield_t* fields = PX_get_fields(doc);
    char* rec = malloc((size_t)PX_get_recordsize(doc));
    char buf[128];
    long long chars = 0;
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, rec)) return 3;
        char* p = rec;
        for (int i = 0; i < n; ++i) {
            pxfield_t* f = &fields[i];
            /* Emptied for each field because the strlen below runs for every type: an alpha field,
               counted separately, or a type with no case then adds 0. */
            buf[0] = 0;
            if (!allzero(p, f->px_flen)) {
                long l;
                short s;
                double d;
                char c, *str;
                int y, m, dd;
                switch (f->px_ftype) {
                    case pxfAlpha:
                        if (PX_get_data_alpha(doc, p, f->px_flen, &str) > 0) {
                            chars += utf8chars(str);
                            /* pxlib allocated the string, so it goes back through the document's
                               own free function, once per alpha field. */
                            doc->free(doc, str);
                        }
                        break;
                    case pxfDate:
                        PX_get_data_long(doc, p, 4, &l);
                        /* Paradox counts days from 1 January of year 1 as day 1, while the
                           calendar function wants a serial day number. The constant joins the two:
                           1 + 1721425 = 1721426, which gives 01.01.0001. */
                        PX_SdnToGregorian(l + 1721425, &y, &m, &dd);
                        snprintf(buf, sizeof buf, "%02d.%02d.%04d", dd, m, y);
                        break;
                    case pxfShort:
                        PX_get_data_short(doc, p, 2, &s);
                        snprintf(buf, sizeof buf, "%d", s);
                        break;
                    case pxfLong:
                    case pxfAutoInc:
                        PX_get_data_long(doc, p, 4, &l);
                        snprintf(buf, sizeof buf, "%ld", l);
                        break;
                    case pxfTime:
                        PX_get_data_long(doc, p, 4, &l);
                        /* The value is milliseconds since midnight: 45296789 gives 12, 34 and 56,
                           and the remainder 789 is added below as .789. */
                        snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", l / 3600000, l / 60000 % 60,
                                 l / 1000 % 60);
                        /* hh:mm:ss takes 8 characters, so the fraction starts at buf + 8, over the
                           terminating zero. Whole seconds get no fraction. */
                        if (l % 1000) snprintf(buf + 8, sizeof buf - 8, ".%03ld", l % 1000);
                        break;
                    case pxfCurrency:
                    case pxfNumber: {
                        PX_get_data_double(doc, p, 8, &d);
                        snprintf(buf, sizeof buf, "%.15g", d);
                        char* dot = strchr(buf, '.');
                        if (dot) *dot = ',';
                        break;
                    }
                    case pxfLogical:
                        PX_get_data_byte(doc, p, 1, &c);
                        strcpy(buf, c ? "True" : "False");
                        break;
                }
                chars += (long long)strlen(buf);
            }
            /* Fields lie back to back in the record, so the pointer must advance past blank and
               unhandled ones too, or every later field would be read from the wrong place. */
            p += f->px_flen;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("records=%d chars=%lld seconds=%.3f peak_kb=%ld\n", records, chars,
           (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9,
           usage.ru_maxrss);
    PX_close(doc);
    return 0;
}
