/* The peer of the table-to-workbook benchmark: pxlib reads a Paradox table and libxlsxwriter
 * (constant-memory mode) writes the cells velloran-export -x writes for it: a first row of field
 * names, then one row for each record; alpha fields, logicals (True/False) and times (HH:MM:SS)
 * as strings, numbers, currency and integers as numbers, dates as numbers formatted
 * dd.mm.yyyy, a null field as no cell. Alpha fields go from Windows-1251 to UTF-8 by a table.
 *   xlsx_text_peer TABLE.DB OUT.XLSX */
#include <iconv.h>
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xlsxwriter.h>

/* UTF-8 text of each Windows-1251 byte, up to three bytes long; static storage starts as zeros, so
   the fourth byte ends the longest text. */
static char utf8[256][4];

/* Converts each byte value once, so writing a field needs no iconv call. A byte iconv refuses
   becomes a question mark, as does every byte but 0 when the converter cannot be opened. */
static void loadUtf8Table(void) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    for (int b = 0; b < 256; ++b) {
        char in = (char)b, *pin = &in, *pout = utf8[b];
        /* Room for three bytes, not four, keeps iconv off the terminating zero. Byte 0xC0 (А)
           fills two, D0 90, and the rest stay zero. */
        size_t nin = 1, nout = 3;
        if (b == 0 || cd == (iconv_t)-1 || iconv(cd, &pin, &nin, &pout, &nout) == (size_t)-1) {
            utf8[b][0] = b ? '?' : 0;
            utf8[b][1] = 0;
        }
    }
    if (cd != (iconv_t)-1) iconv_close(cd);
}

/* Tells null from a stored value: Paradox keeps null as all zero bytes, while a stored 0 has its
   sign bit set (a short 0 is 80 00). */
static int allzero(const char* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return 0;
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xlsx_text_peer TABLE.DB OUT.XLSX\n");
        return 2;
    }
    loadUtf8Table();
    PX_boot();
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, argv[1]) < 0) {
        fprintf(stderr, "xlsx_text_peer: cannot open %s\n", argv[1]);
        return 1;
    }
    /* Constant-memory mode holds just the current row and writes it out when a later one begins,
       so cells must come in row order, as below. */
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL, .use_zip64 = 0};
    lxw_workbook* wb = workbook_new_opt(argv[2], &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Лист1");
    lxw_format* dateFormat = workbook_add_format(wb);
    format_set_num_format(dateFormat, "dd.mm.yyyy");

    const int n = PX_get_num_fields(doc), records = PX_get_num_records(doc);
    pxfield_t* fields = PX_get_fields(doc);
    for (int i = 0; i < n; ++i)
        worksheet_write_string(ws, 0, (lxw_col_t)i, fields[i].px_fname, NULL);
    char* rec = malloc((size_t)PX_get_recordsize(doc));
    char text[1024];
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, rec)) {
            fprintf(stderr, "xlsx_text_peer: cannot read record %d\n", r);
            return 1;
        }
        const lxw_row_t row = (lxw_row_t)r + 1;
        const char* p = rec;
        for (int i = 0; i < n; ++i) {
            const pxfield_t* f = &fields[i];
            const lxw_col_t col = (lxw_col_t)i;
            if (!allzero(p, f->px_flen)) {
                long l;
                short s;
                double d;
                char c;
                switch (f->px_ftype) {
                    case pxfAlpha: {
                        /* The text ends at a zero byte or at the field's full width. An alpha
                           field has at most 255 bytes, so at three UTF-8 bytes each it takes up to
                           765 of the 1024. */
                        char* o = text;
                        for (int k = 0; k < f->px_flen && p[k]; ++k)
                            for (const char* u = utf8[(unsigned char)p[k]]; *u; ++u) *o++ = *u;
                        *o = 0;
                        worksheet_write_string(ws, row, col, text, NULL);
                        break;
                    }
                    /* For example 1.1.1970 is Paradox day 719163, and 719163 - 693594 gives 25569,
                       the workbook's number for that date. */
                    case pxfDate:
                        PX_get_data_long(doc, (char*)p, 4, &l);
                        /* Paradox counts days from 1.1.0001 (day 1); workbooks from 30.12.1899. */
                        worksheet_write_number(ws, row, col, (double)(l - 693594), dateFormat);
                        break;
                    case pxfShort:
                        PX_get_data_short(doc, (char*)p, 2, &s);
                        worksheet_write_number(ws, row, col, s, NULL);
                        break;
                    case pxfLong:
                    case pxfAutoInc:
                        PX_get_data_long(doc, (char*)p, 4, &l);
                        worksheet_write_number(ws, row, col, (double)l, NULL);
                        break;
                    case pxfTime:
                        PX_get_data_long(doc, (char*)p, 4, &l);
                        /* The value is milliseconds since midnight: 45296000 gives 12 hours, 754 %
                           60 = 34 minutes and 45296 % 60 = 56 seconds. */
                        snprintf(text, sizeof text, "%02ld:%02ld:%02ld", l / 3600000,
                                 l / 60000 % 60, l / 1000 % 60);
                        worksheet_write_string(ws, row, col, text, NULL);
                        break;
                    case pxfCurrency:
                    case pxfNumber:
                        PX_get_data_double(doc, (char*)p, 8, &d);
                        worksheet_write_number(ws, row, col, d, NULL);
                        break;
                    case pxfLogical:
                        PX_get_data_byte(doc, (char*)p, 1, &c);
                        worksheet_write_string(ws, row, col, c ? "True" : "False", NULL);
                        break;
                }
            }
            /* Runs for null fields and types without a case too: the record packs its fields end
               to end, and a missed step would shift every later field. */
            p += f->px_flen;
        }
    }
    free(rec);
    PX_close(doc);
    /* The workbook is put together and saved here, so a failure to write the output shows up in
       this result. */
    const lxw_error error = workbook_close(wb);
    if (error) {
        fprintf(stderr, "xlsx_text_peer: %s\n", lxw_strerror(error));
        return 1;
    }
    return 0;
}
