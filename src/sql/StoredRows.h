// The stored form of a query result's rows (QueryResult.h), shared by the code that stores
// them and the code that reads them back: the byte length of the whole row (u32; 0xFFFFFFFF
// and a u64 from 4 GB on), then per column a tag byte and its payload: null; int64; double;
// text and blob as u32 length + bytes (a value is never longer than sql::maxValueBytes,
// SQLite's length limit).
#pragma once

#include <QtGlobal>
#include <cstring>

namespace engine::stored_rows {

enum Tag : char { TagNull, TagInteger, TagFloat, TagText, TagBlob };

// The row length that says a u64 length follows.
constexpr quint32 longRow = 0xFFFFFFFF;

// Write and read granularity of the temporary file.
constexpr qint64 chunkSize = 1024 * 1024;

template <typename T>
T get(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace engine::stored_rows
