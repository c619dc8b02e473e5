/* A plain dBase reader for the benchmark's C peers: the header's field descriptors, then every
 * record in file order through one large buffer, in linear time (no seek per record).
 *   dbf_plain t; if (dbf_open(&t, path)) ...; while ((rec = dbf_next(&t))) ...; dbf_close(&t); */
#ifndef DBF_PLAIN_H
#define DBF_PLAIN_H
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    char name[12];
    char type;
    int length;
    int offset; /* from the start of the record (its deletion flag is byte 0) */
} dbf_field;

typedef struct {
    FILE* file;
    long count;
    long seen;
    int recordLength;
    int fieldCount;
    dbf_field fields[255];
    unsigned char* buffer;
    size_t held; /* records in the buffer */
    size_t next; /* the next of them */
} dbf_plain;

enum { kDbfBufferRecords = 8192 };

/* Opens PATH and reads its header; 0 on success, else -1 (with a message). */
static int dbf_open(dbf_plain* t, const char* path) {
    memset(t, 0, sizeof *t);
    t->file = fopen(path, "rb");
    unsigned char head[32];
    if (!t->file || fread(head, 1, 32, t->file) != 32) {
        fprintf(stderr, "cannot read %s\n", path);
        return -1;
    }
    t->count = head[4] | head[5] << 8 | head[6] << 16 | (long)head[7] << 24;
    const int headerLength = head[8] | head[9] << 8;
    t->recordLength = head[10] | head[11] << 8;
    int offset = 1;
    unsigned char d[32];
    while (t->fieldCount < 255 && fread(d, 1, 1, t->file) == 1 && d[0] != 0x0D) {
        if (fread(d + 1, 1, 31, t->file) != 31) return -1;
        dbf_field* f = &t->fields[t->fieldCount++];
        memcpy(f->name, d, 11);
        f->name[11] = 0;
        f->type = (char)d[11];
        f->length = d[16];
        f->offset = offset;
        offset += f->length;
    }
    if (fseek(t->file, headerLength, SEEK_SET) != 0) return -1;
    t->buffer = malloc((size_t)t->recordLength * kDbfBufferRecords);
    return t->buffer ? 0 : -1;
}

/* The next record, deleted or not (its byte 0 is '*' when deleted); NULL after the last. */
static const unsigned char* dbf_next(dbf_plain* t) {
    if (t->next == t->held) {
        if (t->seen == t->count) return NULL;
        size_t want = (size_t)(t->count - t->seen);
        if (want > kDbfBufferRecords) want = kDbfBufferRecords;
        t->held = fread(t->buffer, (size_t)t->recordLength, want, t->file);
        t->next = 0;
        if (t->held == 0) return NULL;
    }
    ++t->seen;
    return t->buffer + (size_t)t->recordLength * t->next++;
}

static void dbf_close(dbf_plain* t) {
    if (t->file) fclose(t->file);
    free(t->buffer);
}

/* The field's bytes without trailing spaces, and without leading ones too when LEADING: sets
 * *length, returns the first byte. */
static const unsigned char* dbf_trim(const unsigned char* p, int* length, int leading) {
    int n = *length;
    while (n > 0 && p[n - 1] == ' ') --n;
    while (leading && n > 0 && p[0] == ' ') ++p, --n;
    *length = n;
    return p;
}
#endif
