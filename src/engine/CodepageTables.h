/*
 * Pairs code page numbers with tables of UTF-16 units.
 */
#pragma once

namespace engine::codepage_tables {
struct Entry {
    int codePage;
    const char16_t* table;  // 256 values
};
extern const Entry entries[];
// Bounds loops over entries, declared without a size.
extern const int entryCount;
}  // namespace engine::codepage_tables
