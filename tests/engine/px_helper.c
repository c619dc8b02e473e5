/* Test-only oracle over pxlib: creates Paradox tables from a text description and prints the
 * values of a table, independently of Velloran's own codec.
 *
 *   px_helper create OUT.DB CODEPAGE [keys N] [password PW] [level7] [text CP] < description
 *   px_helper dump TABLE.DB CODEPAGE
 *
 * Description (UTF-8): the first line lists the fields, tab-separated, as NAME:TYPE:LEN[:DEC]
 * with TYPE one of the Paradox letters A D S I $ N L M B F O G T @ + # Y. Every further line is
 * one record, values tab-separated, "\N" for null; or "delete N" to delete record N (from 0).
 * Values: A M F text; D YYYY-MM-DD; S I + integers; $ N doubles; L 0/1; T milliseconds since
 * midnight; @ YYYY-MM-DD:MS (milliseconds into the day); # decimal text; Y B O G hexadecimal.
 * Text is converted from UTF-8 to the table's code page with iconv, or to CP when "text CP" is
 * given (a header that names another code page than the text is in).
 *
 * dump prints "fields=F records=R recsize=S codepage=C" and then one line per record with the
 * same notation (blob fields print "<blob>": the packaged pxlib cannot open .MB files). Null
 * numbers are recognised from their all-zero bytes, since pxlib's own test reads 8 bytes for a
 * 4-byte value on 64-bit systems. */
#include <iconv.h>
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A description line with its newline must fit here, 1048575 bytes at most, because fgets would
   hand over the rest as if it were the next record. create() cuts the text up in place, so nothing
   taken from one line may be used after the next is read. */
static char line[1 << 20];

/* Ends the process with status 2, so callers need no path for the case where it returns. Status 3
   comes from errorhandler and 1 from the usage message. */
static void die(const char* msg) {
    fprintf(stderr, "px_helper: %s\n", msg);
    exit(2);
}

/* Warnings are printed and the run goes on. Any other message ends the process with status 3 at
   once, before the caller gets to test the return value of its pxlib call. */
static void errorhandler(pxdoc_t* p, int type, const char* msg, void* data) {
    (void)p;
    (void)data;
    fprintf(stderr, "pxlib (%d): %s\n", type, msg);
    if (type != PX_Warning) exit(3);
}

/* The caller owns the result. The input ends at its first zero byte, and the output is
   zero-terminated because the buffer starts as zeros and has one byte that iconv is not told
   about. A character that is invalid or has no place in the target code page ends the program. */
static char* convert(const char* from, const char* to, const char* in, size_t* outlen) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) die("iconv_open");
    /* Four output bytes for each input byte cover the growth from a single-byte code page to
       UTF-8. Three bytes of input get room for 16. */
    size_t inleft = strlen(in), outleft = inleft * 4 + 4;
    char *out = calloc(1, outleft + 1), *op = out;
    char* ip = (char*)in;
    if (iconv(cd, &ip, &inleft, &op, &outleft) == (size_t)-1) die("iconv");
    iconv_close(cd);
    *outlen = (size_t)(op - out);
    return out;
}

/* Two digits make one byte, and a single digit left at the end is dropped: "4A4" gives the one
   byte 4A. The result may hold zero bytes and has no terminator, so it is usable only together
   with len. */
static char* unhex(const char* s, size_t* len) {
    size_t n = strlen(s) / 2;
    char* out = malloc(n + 1);
    for (size_t i = 0; i < n; ++i) {
        unsigned v;
        sscanf(s + 2 * i, "%2x", &v);
        out[i] = (char)v;
    }
    *len = n;
    return out;
}

/* Types whose values live in the .MB file. create() makes that file when a field has one of them,
   and dump() prints a placeholder for them. */
static int isblob(char t) {
    return t == pxfMemoBLOb || t == pxfBLOb || t == pxfFmtMemoBLOb || t == pxfOLE ||
           t == pxfGraphic;
}

static char typecode(char letter) {
    switch (letter) {
        case 'A':
            return pxfAlpha;
        case 'D':
            return pxfDate;
        case 'S':
            return pxfShort;
        case 'I':
            return pxfLong;
        case '$':
            return pxfCurrency;
        case 'N':
            return pxfNumber;
        case 'L':
            return pxfLogical;
        case 'M':
            return pxfMemoBLOb;
        case 'B':
            return pxfBLOb;
        case 'F':
            return pxfFmtMemoBLOb;
        case 'O':
            return pxfOLE;
        case 'G':
            return pxfGraphic;
        case 'T':
            return pxfTime;
        case '@':
            return pxfTimestamp;
        case '+':
            return pxfAutoInc;
        case '#':
            return pxfBCD;
        case 'Y':
            return pxfBytes;
    }
    /* die does not return; the return below only gives the function a value on every path. */
    die("unknown field type");
    return 0;
}

/* Takes off line ends only, LF or CRLF. Tabs stay, so empty values at the end of a record keep
   their columns. */
static void chomp(char* s) {
    size_t n = strlen(s);
    while (n && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = 0;
}

/* The order matters: the table is created from the field line, then its header values are set,
   then the blob file is attached, and only then are records written. The index comes last because
   it is built from the finished table. */
static int create(int argc, char** argv) {
    const char* out = argv[2];
    /* codepage goes into the header and textcodepage steers the conversion. With 1251 and "text
       866" the header says 1251 while the text bytes are CP866. */
    int codepage = atoi(argv[3]), textcodepage = codepage, keys = 0, level7 = 0;
    const char* password = NULL;
    /* An option that takes a value counts only when a word follows it. Unknown words are skipped
       without a message. */
    for (int i = 4; i < argc; ++i) {
        if (!strcmp(argv[i], "keys") && i + 1 < argc)
            keys = atoi(argv[++i]);
        else if (!strcmp(argv[i], "password") && i + 1 < argc)
            password = argv[++i];
        else if (!strcmp(argv[i], "level7"))
            level7 = 1;
        else if (!strcmp(argv[i], "text") && i + 1 < argc)
            textcodepage = atoi(argv[++i]);
    }
    char cpname[32];
    snprintf(cpname, sizeof cpname, "CP%d", textcodepage);

    if (!fgets(line, sizeof line, stdin)) die("no field line");
    chomp(line);
    pxfield_t* fields = calloc(256, sizeof(pxfield_t));
    int n = 0, hasblob = 0;
    for (char* tok = strtok(line, "\t"); tok; tok = strtok(NULL, "\t")) {
        char* c1 = strchr(tok, ':');
        if (!c1) die("bad field");
        *c1 = 0;
        size_t nl;
        fields[n].px_fname = convert("UTF-8", cpname, tok, &nl);
        /* The type is a single letter, so the length starts three characters after the first
           colon. In "SUM:#:17:2" c1[1] is '#', atoi reads 17 and stops at the next colon, and c3
           leads to the 2 decimals. */
        fields[n].px_ftype = typecode(c1[1]);
        fields[n].px_flen = atoi(c1 + 3);
        char* c3 = strchr(c1 + 3, ':');
        fields[n].px_fdc = c3 ? atoi(c3 + 1) : 0;
        /* A BCD value takes 17 bytes in the record whatever length the description gives. The
           steps of rp below rely on this width. */
        if (fields[n].px_ftype == pxfBCD) fields[n].px_flen = 17;
        hasblob |= isblob(fields[n].px_ftype);
        ++n;
    }
    pxdoc_t* doc = PX_new2(errorhandler, NULL, NULL, NULL);
    if (PX_create_file(doc, fields, n, out, keys ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
        die("create");
    /* PX_set_value takes a float, which holds numbers of this size exactly. */
    PX_set_value(doc, "codepage", (float)codepage);
    if (keys) PX_set_value(doc, "numprimkeys", (float)keys);
    if (password) PX_set_parameter(doc, "password", password);
    if (level7) doc->px_head->px_fileversion = 70;
    if (hasblob) {
        char mb[4096];
        snprintf(mb, sizeof mb, "%s", out);
        size_t l = strlen(mb);
        /* Replaces the last two characters, so OUT.DB becomes OUT.MB. The name needs an extension
           of two letters, and its length stays the same. */
        strcpy(mb + l - 2, "MB");
        pxblob_t* blob = PX_new_blob(doc);
        if (PX_create_blob_file(blob, mb) < 0) die("create blob");
        /* PX_put_data_blob is given only the document, so the blob file has to be attached before
           the first record. The same pointer decides at the end whether there is a blob file to
           close. */
        doc->px_blob = blob;
    }
    int recsize = PX_get_recordsize(doc);
    char* rec = malloc((size_t)recsize);
    while (fgets(line, sizeof line, stdin)) {
        chomp(line);
        /* Deletions run in the order of the lines, between the records around them. A record whose
           first value begins with "delete " cannot be written, since it would be taken for a
           deletion. */
        if (!strncmp(line, "delete ", 7)) {
            if (PX_delete_record(doc, atoi(line + 7)) < 0) die("delete");
            continue;
        }
        /* Zero bytes are Paradox's null, so the cases below write nothing for "\N". Zeros also pad
           short texts, and without this step values of the previous record would show through. */
        memset(rec, 0, (size_t)recsize);
        char *p = line, *rp = rec;
        for (int i = 0; i < n; ++i) {
            /* strchr keeps empty values, where strtok would merge neighbouring tabs and shift the
               columns: "a", tab, tab, "b" must give three values. */
            char* tab = strchr(p, '\t');
            if (tab) *tab = 0;
            pxfield_t* f = &fields[i];
            int null = !strcmp(p, "\\N");
            size_t len;
            char* s;
            switch (f->px_ftype) {
                case pxfAlpha:
                    if (!null) {
                        s = convert("UTF-8", cpname, p, &len);
                        /* Text longer than the field is cut to its length, and no terminator is
                           stored. */
                        memcpy(rp, s, len < (size_t)f->px_flen ? len : (size_t)f->px_flen);
                    }
                    break;
                case pxfDate: {
                    int y, m, d;
                    /* The offset makes 0001-01-01 day 1; 2000-01-01 has the serial number 2451545
                       and is stored as 730120. Text that does not parse leaves the field null. */
                    if (!null && sscanf(p, "%d-%d-%d", &y, &m, &d) == 3)
                        PX_put_data_long(doc, rp, 4, PX_GregorianToSdn(y, m, d) - 1721425);
                    break;
                }
                case pxfShort:
                    if (!null) PX_put_data_short(doc, rp, 2, (short)atoi(p));
                    break;
                case pxfLong:
                case pxfAutoInc:
                case pxfTime:
                    if (!null) PX_put_data_long(doc, rp, 4, atoi(p));
                    break;
                case pxfCurrency:
                case pxfNumber:
                    if (!null) PX_put_data_double(doc, rp, 8, strtod(p, NULL));
                    break;
                case pxfTimestamp: {
                    int y, m, d;
                    double ms;
                    /* Whole days are turned into milliseconds and the time of day is added:
                       2000-01-01:43200000 gives 730120 * 86400000 + 43200000 = 63082411200000,
                       which a double holds exactly. */
                    if (!null && sscanf(p, "%d-%d-%d:%lf", &y, &m, &d, &ms) == 4)
                        PX_put_data_double(
                            doc, rp, 8,
                            (double)(PX_GregorianToSdn(y, m, d) - 1721425) * 86400000.0 + ms);
                    break;
                }
                case pxfLogical:
                    if (!null) PX_put_data_byte(doc, rp, 1, (char)atoi(p));
                    break;
                case pxfBCD:
                    if (!null) PX_put_data_bcd(doc, rp, f->px_fdc, p);
                    break;
                case pxfBytes:
                    if (!null) {
                        s = unhex(p, &len);
                        memcpy(rp, s, len < (size_t)f->px_flen ? len : (size_t)f->px_flen);
                    }
                    break;
                /* Only the blob types get here, since typecode() admits no others. Memos are text
                   and go through the code page; the rest are given as hexadecimal. */
                default:
                    if (!null) {
                        if (f->px_ftype == pxfMemoBLOb || f->px_ftype == pxfFmtMemoBLOb)
                            s = convert("UTF-8", cpname, p, &len);
                        else
                            s = unhex(p, &len);
                        /* An empty value writes no blob and leaves the field's bytes zero, the
                           same as null. */
                        if (len && PX_put_data_blob(doc, rp, f->px_flen, s, (int)len) < 0)
                            die("blob");
                    }
            }
            rp += f->px_flen;
            /* When the line has run out, p stays on its end, so missing values are read as empty
               text: zero for a number, null for a date. */
            p = tab ? tab + 1 : p + strlen(p);
        }
        if (PX_put_record(doc, rec) < 0) die("put record");
    }
    /* The first N fields form the key, so the description must list them first. The index takes
       the table's name with the extension PX. */
    if (keys) {
        char px[4096];
        snprintf(px, sizeof px, "%s", out);
        size_t l = strlen(px);
        strcpy(px + l - 2, "PX");
        pxdoc_t* index = PX_new2(errorhandler, NULL, NULL, NULL);
        if (PX_create_file(index, fields, keys, px, pxfFileTypPrimIndex) < 0) die("create index");
        if (PX_write_primary_index(doc, index) < 0) die("write index");
        PX_close(index);
    }
    if (doc->px_blob) PX_close_blob(doc->px_blob);
    PX_close(doc);
    return 0;
}

/* The cast keeps bytes from 80 up from being sign-extended, which would print FF as FFFFFFFF. */
static void printhex(const char* p, int n) {
    for (int i = 0; i < n; ++i) printf("%02X", (unsigned char)p[i]);
}

/* A stored number 0 is not taken for null, because Paradox flips the sign bit: a short 0 is the
   bytes 80 00. An empty text is all zeros, so dump() shows it as "\N" too. */
static int allzero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return 0;
    return 1;
}

static int dump(char** argv) {
    char cpname[32];
    /* Text is decoded with the code page from the command line. The one in the header is only
       printed, so a table whose header names another page can still be read. */
    snprintf(cpname, sizeof cpname, "CP%d", atoi(argv[3]));
    pxdoc_t* doc = PX_new2(errorhandler, NULL, NULL, NULL);
    if (PX_open_file(doc, argv[2]) < 0) die("open");
    int n = PX_get_num_fields(doc), records = PX_get_num_records(doc),
        recsize = PX_get_recordsize(doc);
    printf("fields=%d records=%d recsize=%d codepage=%d\n", n, records, recsize,
           doc->px_head->px_doscodepage);
    pxfield_t* fields = PX_get_fields(doc);
    char* rec = malloc((size_t)recsize);
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, rec)) die("get record");
        char* rp = rec;
        for (int i = 0; i < n; ++i) {
            pxfield_t* f = &fields[i];
            if (i) putchar('\t');
            /* This test comes before the one for null, so a null blob prints "<blob>" as well. */
            if (isblob(f->px_ftype)) {
                printf("<blob>");
            } else if (allzero(rp, f->px_flen)) {
                printf("\\N");
            } else {
                long l;
                short s;
                double d;
                char c, *str;
                int y, m, dd;
                size_t len;
                switch (f->px_ftype) {
                    case pxfAlpha: {
                        /* A text that fills its field has no terminator in the record, so it is
                           copied to a zeroed buffer one byte longer before convert() measures it. */
                        char* buf = calloc(1, (size_t)f->px_flen + 1);
                        memcpy(buf, rp, (size_t)f->px_flen);
                        str = convert(cpname, "UTF-8", buf, &len);
                        fwrite(str, 1, len, stdout);
                        break;
                    }
                    case pxfDate:
                        PX_get_data_long(doc, rp, 4, &l);
                        PX_SdnToGregorian(l + 1721425, &y, &m, &dd);
                        printf("%04d-%02d-%02d", y, m, dd);
                        break;
                    case pxfShort:
                        PX_get_data_short(doc, rp, 2, &s);
                        printf("%d", s);
                        break;
                    case pxfLong:
                    case pxfAutoInc:
                    case pxfTime:
                        PX_get_data_long(doc, rp, 4, &l);
                        printf("%ld", l);
                        break;
                    case pxfCurrency:
                    case pxfNumber:
                        PX_get_data_double(doc, rp, 8, &d);
                        /* 17 significant digits are enough to read the same double back; 0.1
                           prints as 0.10000000000000001. */
                        printf("%.17g", d);
                        break;
                    case pxfTimestamp: {
                        PX_get_data_double(doc, rp, 8, &d);
                        /* Undoes the sum made in create(): 63082411200000 / 86400000 is 730120.5,
                           cut to day 730120, and the remainder is 43200000 ms. */
                        long days = (long)(d / 86400000.0);
                        PX_SdnToGregorian(days + 1721425, &y, &m, &dd);
                        printf("%04d-%02d-%02d:%.0f", y, m, dd, d - (double)days * 86400000.0);
                        break;
                    }
                    case pxfLogical:
                        PX_get_data_byte(doc, rp, 1, &c);
                        printf("%d", c);
                        break;
                    case pxfBCD:
                        if (PX_get_data_bcd(doc, (unsigned char*)rp, f->px_fdc, &str) > 0)
                            printf("%s", str);
                        break;
                    case pxfBytes:
                        printhex(rp, f->px_flen);
                        break;
                }
            }
            rp += f->px_flen;
        }
        putchar('\n');
    }
    PX_close(doc);
    return 0;
}

int main(int argc, char** argv) {
    /* pxlib has to be set up before create() or dump() uses it. Both read argv[2] and argv[3]
       unchecked, which is why argc must be at least 4. */
    PX_boot();
    if (argc >= 4 && !strcmp(argv[1], "create")) return create(argc, argv);
    if (argc >= 4 && !strcmp(argv[1], "dump")) return dump(argv);
    fprintf(stderr,
            "usage: px_helper create OUT.DB CODEPAGE [keys N] [password PW] [level7] | dump "
            "TABLE.DB CODEPAGE\n");
    return 1;
}
