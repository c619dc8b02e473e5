// The BIFF8 records of an Excel 97-2003 workbook stream, one function per record, each
// appending the record (header and data) to a BiffBuffer. Only what a workbook of ours holds:
// one worksheet of text, number and date cells.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace excel::biff {

// The largest data part of one record; longer data goes on in CONTINUE records.
inline constexpr std::size_t kMaxRecordData = 8224;

// A growing byte buffer of little-endian record data that knows its absolute position in
// the stream; flush() hands the bytes so far to a sink and keeps counting from there.
class BiffBuffer {
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;
    explicit BiffBuffer(Sink sink = {}) : m_sink(std::move(sink)) {}

    void u8(std::uint8_t v) { m_data.push_back(char(v)); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void f64(double v);
    // The characters of s, one byte each when compressed (all below 256), else UTF-16LE.
    void chars(QStringView s, bool compressed);

    // Starts a record and answers the offset of its header in the buffer; end() writes the
    // data length into the header.
    std::size_t begin(std::uint16_t id);
    void end(std::size_t record);
    // Data bytes written so far into the record begun at offset record.
    std::size_t dataSize(std::size_t record) const { return m_data.size() - record - 4; }

    std::size_t size() const { return m_data.size(); }
    std::uint64_t position() const { return m_flushed + m_data.size(); }
    void patchU32(std::size_t offset, std::uint32_t v);
    const std::string& data() const { return m_data; }

    // Hands the buffered bytes to the sink (when there is one) and empties the buffer.
    void flush();

private:
    Sink m_sink;
    std::string m_data;
    std::uint64_t m_flushed = 0;
};

// True when every character of s is below 256, so that it is stored one byte a character.
bool fitsCompressed(QStringView s);

enum class SubstreamType : std::uint16_t { Globals = 0x0005, Worksheet = 0x0010 };

void writeBof(BiffBuffer& out, SubstreamType type);
void writeEof(BiffBuffer& out);
void writeCodepage(BiffBuffer& out);
void writeWindow1(BiffBuffer& out);
void writeDate1904(BiffBuffer& out);
void writeFont(BiffBuffer& out, const QString& name, std::uint16_t heightTwips);
void writeFormat(BiffBuffer& out, std::uint16_t index, const QString& format);
// A style XF (the 16 standard ones before the cell XFs) or a cell XF with a number format.
void writeStyleXf(BiffBuffer& out, bool normalStyle);
void writeCellXf(BiffBuffer& out, std::uint16_t formatIndex);
void writeStyleNormal(BiffBuffer& out);
// Answers the buffer offset of the stream position field, patched once the sheet's BOF is known.
std::size_t writeBoundSheet(BiffBuffer& out, const QString& name);

// Where a bucket of the shared string table starts, for EXTSST.
struct SstBucket {
    std::uint32_t streamPosition;
    std::uint16_t recordOffset;  // from the start of the record, its header included
};
// SST with its CONTINUE records: strings longer than a record's room are split with the
// character-size flag repeated, a string's header and first character are never split.
// Answers a bucket for every bucketSize-th string.
std::vector<SstBucket> writeSst(BiffBuffer& out, const std::vector<QString>& strings,
                                std::uint32_t totalReferences, std::uint16_t bucketSize);
void writeExtSst(BiffBuffer& out, std::uint16_t bucketSize, const std::vector<SstBucket>& buckets);
// The number of strings per EXTSST bucket for a table of count strings.
std::uint16_t sstBucketSize(std::size_t count);

// Zero-based row and column indexes.
void writeDimensions(BiffBuffer& out, std::uint32_t firstRow, std::uint32_t lastRowPlus1,
                     std::uint16_t firstColumn, std::uint16_t lastColumnPlus1);
void writeRow(BiffBuffer& out, std::uint16_t row, std::uint16_t firstColumn,
              std::uint16_t lastColumnPlus1);
void writeLabelSst(BiffBuffer& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                   std::uint32_t sstIndex);
void writeNumber(BiffBuffer& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                 double value);
void writeWindow2(BiffBuffer& out);

}  // namespace excel::biff
