/* The peer of the table-to-workbook benchmark: the plain dBase reader of dbf_plain.h (linear
 * time) and libxlsxwriter (constant-memory mode, as velloran-export uses it) writing the cells
 * velloran-export -x writes for a dBase table: a first row of field names, then one row for
 * each live record; character fields (CP866 to UTF-8 by a table, trailing spaces dropped) and
 * logicals (True/False) as strings, numbers as numbers, dates as numbers formatted dd.mm.yyyy,
 * a blank field as no cell.
 *   dbf_xlsx_peer TABLE.DBF OUT.XLSX */
#include <iconv.h>
#include <xlsxwriter.h>

#include "dbf_plain.h"

static char utf8[256][4];

static void loadUtf8Table(void) {
    iconv_t cd = iconv_open("UTF-8", "CP866");
    for (int b = 0; b < 256; ++b) {
        char in = (char)b, *pin = &in, *pout = utf8[b];
        size_t nin = 1, nout = 3;
        if (b == 0 || cd == (iconv_t)-1 || iconv(cd, &pin, &nin, &pout, &nout) == (size_t)-1) {
            utf8[b][0] = b ? '?' : 0;
            utf8[b][1] = 0;
        }
    }
    if (cd != (iconv_t)-1) iconv_close(cd);
}

/* Days from 30.12.1899 to a civil date (proleptic Gregorian). */
static double serial(int y, int m, int d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (double)(era * 146097 + doe - 719468 + 25569);
}

static int digits(const unsigned char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dbf_xlsx_peer TABLE.DBF OUT.XLSX\n");
        return 2;
    }
    loadUtf8Table();
    dbf_plain t;
    if (dbf_open(&t, argv[1]) != 0) return 1;
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL, .use_zip64 = 0};
    lxw_workbook* wb = workbook_new_opt(argv[2], &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Лист1");
    lxw_format* dateFormat = workbook_add_format(wb);
    format_set_num_format(dateFormat, "dd.mm.yyyy");
    for (int i = 0; i < t.fieldCount; ++i)
        worksheet_write_string(ws, 0, (lxw_col_t)i, t.fields[i].name, NULL);

    char text[4 * 256];
    lxw_row_t row = 0;
    const unsigned char* rec;
    while ((rec = dbf_next(&t))) {
        if (rec[0] == '*') continue;
        ++row;
        for (int i = 0; i < t.fieldCount; ++i) {
            const dbf_field* f = &t.fields[i];
            const lxw_col_t col = (lxw_col_t)i;
            int n = f->length;
            const unsigned char* p = dbf_trim(rec + f->offset, &n, f->type != 'C');
            if (n == 0) continue;
            switch (f->type) {
                case 'N':
                case 'F':
                    memcpy(text, p, (size_t)n);
                    text[n] = 0;
                    worksheet_write_number(ws, row, col, strtod(text, NULL), NULL);
                    break;
                case 'D':
                    if (n == 8)
                        worksheet_write_number(
                            ws, row, col, serial(digits(p, 4), digits(p + 4, 2), digits(p + 6, 2)),
                            dateFormat);
                    break;
                case 'L':
                    if (strchr("TtYy", p[0]))
                        worksheet_write_string(ws, row, col, "True", NULL);
                    else if (strchr("FfNn", p[0]))
                        worksheet_write_string(ws, row, col, "False", NULL);
                    break;
                default: {
                    char* o = text;
                    for (int k = 0; k < n; ++k)
                        for (const char* u = utf8[p[k]]; *u; ++u) *o++ = *u;
                    *o = 0;
                    worksheet_write_string(ws, row, col, text, NULL);
                    break;
                }
            }
        }
    }
    dbf_close(&t);
    const lxw_error error = workbook_close(wb);
    if (error) {
        fprintf(stderr, "dbf_xlsx_peer: %s\n", lxw_strerror(error));
        return 1;
    }
    return 0;
}
