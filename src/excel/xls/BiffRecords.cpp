#include "excel/xls/BiffRecords.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/ByteOrder.h"

namespace excel::biff {

namespace {

enum RecordId : std::uint16_t {
    kEof = 0x000A,
    kDate1904 = 0x0022,
    kFont = 0x0031,
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kCodepage = 0x0042,
    kBoundSheet = 0x0085,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kNumber = 0x0203,
    kRow = 0x0208,
    kWindow2 = 0x023E,
    kStyle = 0x0293,
    kFormat = 0x041E,
    kBof = 0x0809,
};

constexpr std::uint16_t kDefaultCellXf = 15;

}  // namespace

void BiffBuffer::u16(std::uint16_t v) {
    m_data.push_back(char(v & 0xFF));
    m_data.push_back(char(v >> 8));
}

void BiffBuffer::u32(std::uint32_t v) {
    u16(std::uint16_t(v & 0xFFFF));
    u16(std::uint16_t(v >> 16));
}

void BiffBuffer::f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(std::uint32_t(bits & 0xFFFFFFFFu));
    u32(std::uint32_t(bits >> 32));
}

void BiffBuffer::chars(QStringView s, bool compressed) {
    const std::size_t start = m_data.size();
    if (compressed) {
        m_data.resize(start + std::size_t(s.size()));
        char* p = m_data.data() + start;
        for (QChar c : s) *p++ = char(c.unicode());
    } else {
        m_data.resize(start + 2 * std::size_t(s.size()));
        char* p = m_data.data() + start;
        for (QChar c : s) {
            *p++ = char(c.unicode() & 0xFF);
            *p++ = char(c.unicode() >> 8);
        }
    }
}

std::size_t BiffBuffer::begin(std::uint16_t id) {
    const std::size_t at = m_data.size();
    u16(id);
    u16(0);
    return at;
}

void BiffBuffer::end(std::size_t record) {
    const std::size_t length = dataSize(record);
    assert(length <= kMaxRecordData);
    engine::putLe16(m_data.data() + record + 2, std::uint32_t(length));
}

void BiffBuffer::patchU32(std::size_t offset, std::uint32_t v) {
    engine::putLe32(m_data.data() + offset, v);
}

void BiffBuffer::flush() {
    if (!m_sink || m_data.empty()) return;
    m_sink(m_data.data(), m_data.size());
    m_flushed += m_data.size();
    m_data.clear();
}

bool fitsCompressed(QStringView s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 256; });
}

void writeBof(BiffBuffer& out, SubstreamType type) {
    const auto r = out.begin(kBof);
    out.u16(0x0600);  // BIFF8
    out.u16(std::uint16_t(type));
    out.u16(0x0DBB);      // build
    out.u16(0x07CC);      // year
    out.u32(0);           // file history
    out.u32(0x00000006);  // lowest version that reads every record
    out.end(r);
}

void writeEof(BiffBuffer& out) {
    out.end(out.begin(kEof));
}

void writeCodepage(BiffBuffer& out) {
    const auto r = out.begin(kCodepage);
    out.u16(1200);  // UTF-16: BIFF8 strings are Unicode
    out.end(r);
}

void writeWindow1(BiffBuffer& out) {
    const auto r = out.begin(kWindow1);
    out.u16(0);       // left, twips
    out.u16(0);       // top
    out.u16(0x3FCF);  // width
    out.u16(0x2A4E);  // height
    out.u16(0x0038);  // scroll bars and tab bar shown
    out.u16(0);       // active sheet
    out.u16(0);       // first visible tab
    out.u16(1);       // selected sheets
    out.u16(600);     // tab bar width, 1/1000 of the window
    out.end(r);
}

void writeDate1904(BiffBuffer& out) {
    const auto r = out.begin(kDate1904);
    out.u16(0);  // the 1900 date system
    out.end(r);
}

void writeFont(BiffBuffer& out, const QString& name, std::uint16_t heightTwips) {
    const auto r = out.begin(kFont);
    out.u16(heightTwips);
    out.u16(0);       // no bold, italic, underline, strike-out
    out.u16(0x7FFF);  // window text colour
    out.u16(400);     // normal weight
    out.u16(0);       // no escapement
    out.u8(0);        // no underline
    out.u8(2);        // swiss family
    out.u8(1);        // default character set
    out.u8(0);
    const bool compressed = fitsCompressed(name);
    out.u8(std::uint8_t(name.size()));
    out.u8(compressed ? 0 : 1);
    out.chars(name, compressed);
    out.end(r);
}

void writeFormat(BiffBuffer& out, std::uint16_t index, const QString& format) {
    const auto r = out.begin(kFormat);
    out.u16(index);
    const bool compressed = fitsCompressed(format);
    out.u16(std::uint16_t(format.size()));
    out.u8(compressed ? 0 : 1);
    out.chars(format, compressed);
    out.end(r);
}

namespace {

void writeXf(BiffBuffer& out, std::uint16_t formatIndex, std::uint16_t typeAndParent,
             std::uint8_t usedAttributes) {
    const auto r = out.begin(kXf);
    out.u16(0);  // font 0
    out.u16(formatIndex);
    out.u16(typeAndParent);
    out.u8(0x20);  // general alignment, bottom
    out.u8(0);     // no rotation
    out.u8(0);     // no indent
    out.u8(usedAttributes);
    out.u32(0);  // no borders
    out.u32(0);
    out.u16(0x20C0);  // pattern colours: window text, window background
    out.end(r);
}

}  // namespace

void writeStyleXf(BiffBuffer& out, bool normalStyle) {
    // Style XF, locked, parent 0xFFF; the Normal style validates every attribute.
    writeXf(out, 0, 0xFFF5, normalStyle ? 0x00 : 0xF4);
}

void writeCellXf(BiffBuffer& out, std::uint16_t formatIndex) {
    // Cell XF, locked, parent style XF 0; the number format is its own.
    writeXf(out, formatIndex, 0x0001, formatIndex ? 0x04 : 0x00);
}

void writeStyleNormal(BiffBuffer& out) {
    const auto r = out.begin(kStyle);
    out.u16(0x8000);  // built-in style on XF 0
    out.u8(0);        // Normal
    out.u8(0xFF);
    out.end(r);
}

std::size_t writeBoundSheet(BiffBuffer& out, const QString& name) {
    const auto r = out.begin(kBoundSheet);
    const std::size_t positionField = out.size();
    out.u32(0);  // patched with the stream position of the sheet's BOF
    out.u8(0);   // visible
    out.u8(0);   // worksheet
    const bool compressed = fitsCompressed(name);
    out.u8(std::uint8_t(name.size()));
    out.u8(compressed ? 0 : 1);
    out.chars(name, compressed);
    out.end(r);
    return positionField;
}

std::uint16_t sstBucketSize(std::size_t count) {
    // At most 128 buckets, at least 8 strings to a bucket.
    return std::uint16_t(std::max<std::size_t>(8, (count + 127) / 128));
}

std::vector<SstBucket> writeSst(BiffBuffer& out, const std::vector<QString>& strings,
                                std::uint32_t totalReferences, std::uint16_t bucketSize) {
    std::vector<SstBucket> buckets;
    std::size_t record = out.begin(kSst);
    out.u32(totalReferences);
    out.u32(std::uint32_t(strings.size()));
    const auto room = [&] { return kMaxRecordData - out.dataSize(record); };
    const auto nextRecord = [&] {
        out.end(record);
        record = out.begin(kContinue);
    };

    for (std::size_t i = 0; i < strings.size(); ++i) {
        const QString& s = strings[i];
        const bool compressed = fitsCompressed(s);
        const std::size_t unit = compressed ? 1 : 2;
        const std::size_t length = std::size_t(s.size());
        // The header (length and flags) goes with the first character.
        if (room() < 3 + (length ? unit : 0)) nextRecord();
        if (i % bucketSize == 0)
            buckets.push_back({std::uint32_t(out.position()), std::uint16_t(out.size() - record)});
        out.u16(std::uint16_t(length));
        out.u8(compressed ? 0 : 1);
        std::size_t done = 0;
        while (done < length) {
            const std::size_t fit = room() / unit;
            if (fit == 0) {
                nextRecord();
                out.u8(compressed ? 0 : 1);  // the character size, repeated in the CONTINUE
                continue;
            }
            std::size_t take = std::min(fit, length - done);
            // The two halves of a surrogate pair stay in one record: a reader decodes each
            // record's characters apart.
            if (done + take < length && s[qsizetype(done + take - 1)].isHighSurrogate()) {
                if (take == 1) {
                    nextRecord();
                    out.u8(compressed ? 0 : 1);
                    continue;
                }
                --take;
            }
            out.chars(QStringView(s).mid(qsizetype(done), qsizetype(take)), compressed);
            done += take;
        }
    }
    out.end(record);
    return buckets;
}

void writeExtSst(BiffBuffer& out, std::uint16_t bucketSize, const std::vector<SstBucket>& buckets) {
    const auto r = out.begin(kExtSst);
    out.u16(bucketSize);
    for (const SstBucket& b : buckets) {
        out.u32(b.streamPosition);
        out.u16(b.recordOffset);
        out.u16(0);
    }
    out.end(r);
}

void writeDimensions(BiffBuffer& out, std::uint32_t firstRow, std::uint32_t lastRowPlus1,
                     std::uint16_t firstColumn, std::uint16_t lastColumnPlus1) {
    const auto r = out.begin(kDimensions);
    out.u32(firstRow);
    out.u32(lastRowPlus1);
    out.u16(firstColumn);
    out.u16(lastColumnPlus1);
    out.u16(0);
    out.end(r);
}

void writeRow(BiffBuffer& out, std::uint16_t row, std::uint16_t firstColumn,
              std::uint16_t lastColumnPlus1) {
    const auto r = out.begin(kRow);
    out.u16(row);
    out.u16(firstColumn);
    out.u16(lastColumnPlus1);
    out.u16(0x00FF);  // default height
    out.u16(0);
    out.u16(0);
    out.u32(0x00000100u | (std::uint32_t(kDefaultCellXf) << 16));
    out.end(r);
}

void writeLabelSst(BiffBuffer& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                   std::uint32_t sstIndex) {
    const auto r = out.begin(kLabelSst);
    out.u16(row);
    out.u16(column);
    out.u16(xf);
    out.u32(sstIndex);
    out.end(r);
}

void writeNumber(BiffBuffer& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf,
                 double value) {
    const auto r = out.begin(kNumber);
    out.u16(row);
    out.u16(column);
    out.u16(xf);
    out.f64(value);
    out.end(r);
}

void writeWindow2(BiffBuffer& out) {
    const auto r = out.begin(kWindow2);
    out.u16(0x06B6);  // grid, headers, zeros, automatic grid colour, outline; selected, shown
    out.u16(0);       // first visible row
    out.u16(0);       // first visible column
    out.u16(0x40);    // grid colour: window text
    out.u16(0);
    out.u16(0);  // page break preview magnification: default
    out.u16(0);  // normal magnification: default
    out.u32(0);
    out.end(r);
}

}  // namespace excel::biff
