/*
 * Checks a zip package starting from its end: the end-of-directory record leads to the central
 * directory, whose records become entries, and each entry's data is then read through from its
 * local header on. Sizes are taken from the directory, and the data passes through fixed 64 KiB
 * buffers, so a large sheet costs little memory. The first problem found ends the check and is
 * returned as text.
 */
#include "excel/xlsx/ZipCheck.h"

#include <zlib.h>

#include <QFile>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ByteOrder.h"
#include "core/IoError.h"

namespace excel {

namespace {

using engine::le16;
using engine::le32;

// One record of the central directory. size is the length after inflating, localHeader the offset
// of the part's own header from the start of the file.
struct Entry {
    std::string name;
    std::uint16_t method;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint32_t localHeader;
};

// A short read counts as a failure, so after true the whole buffer is filled.
bool readAt(QFile& file, qint64 offset, void* into, qint64 size) {
    return file.seek(offset) && file.read(static_cast<char*>(into), size) == size;
}

// Inflates one entry, counting its bytes and keeping its last ones.
QString checkEntry(QFile& file, const Entry& e) {
    unsigned char local[30];
    if (!readAt(file, e.localHeader, local, 30) || le32(local) != 0x04034b50)
        return QStringLiteral("повреждён заголовок части %1").arg(QString::fromStdString(e.name));
    // The name and extra field lengths are read from the local header, because its extra field may
    // differ in length from the directory's. A header at 100 with a 19-byte name and no extra
    // field puts the data at 100 + 30 + 19 = 149.
    qint64 offset = qint64(e.localHeader) + 30 + le16(local + 26) + le16(local + 28);
    if (!file.seek(offset))
        return QStringLiteral("часть %1 обрывается").arg(QString::fromStdString(e.name));

    std::string tail;
    std::uint64_t produced = 0;
    const auto keep = [&](const unsigned char* data, std::size_t n) {
        produced += n;
        tail.append(reinterpret_cast<const char*>(data), n);
        // 64 bytes hold the 12 of "</worksheet>" and up to 52 blanks or line ends after it.
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    };
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    std::uint64_t left = e.compressedSize;
    if (e.method == 0) {
        while (left) {
            const qint64 n = file.read(reinterpret_cast<char*>(in.data()),
                                       qint64(std::min<std::uint64_t>(left, in.size())));
            // A short read just ends the loop; the count in produced then falls short of the
            // stated size below.
            if (n <= 0) break;
            keep(in.data(), std::size_t(n));
            left -= std::uint64_t(n);
        }
    } else if (e.method == 8) {
        z_stream z{};
        // Negative window bits mean raw deflate: zip stores the data without the zlib header and
        // checksum, which inflate would otherwise expect.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return QStringLiteral("нет памяти для проверки");
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (z.avail_in == 0) {
                const qint64 n = file.read(reinterpret_cast<char*>(in.data()),
                                           qint64(std::min<std::uint64_t>(left, in.size())));
                if (n <= 0) break;
                left -= std::uint64_t(n);
                z.next_in = in.data();
                z.avail_in = uInt(n);
            }
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) break;
            // What inflate left of the output room tells how much it made: with 60000 of 65536
            // bytes still free, 5536 are kept.
            keep(out.data(), out.size() - z.avail_out);
        }
        inflateEnd(&z);
        // Z_STREAM_END comes from the stream's own end mark, so input that ran out earlier and an
        // inflate error both end here.
        if (rc != Z_STREAM_END)
            return QStringLiteral("часть %1 повреждена").arg(QString::fromStdString(e.name));
    } else {
        return QStringLiteral("часть %1 сжата неизвестным способом")
            .arg(QString::fromStdString(e.name));
    }
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
        tail.pop_back();
    const bool isSheet = e.name.rfind("xl/worksheets/", 0) == 0;
    const bool closed =
        isSheet ? tail.size() >= 12 && tail.compare(tail.size() - 12, 12, "</worksheet>") == 0
                : !tail.empty() && tail.back() == '>';
    // The byte count is compared for every part, the ending just for names in .xml or .rels;
    // another part, such as a picture, is judged by its size alone.
    if (produced != e.size ||
        (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".xml") == 0 && !closed) ||
        (e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, ".rels") == 0 && !closed))
        return QStringLiteral("часть %1 записана не полностью").arg(QString::fromStdString(e.name));
    return {};
}

}  // namespace

QString checkXlsxPackage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("файл не читается: %1").arg(engine::fileErrorText(file));
    const qint64 size = file.size();
    // The end-of-directory record takes 22 bytes even without a comment.
    if (size < 22) return QStringLiteral("файл пуст или обрезан");

    // The end-of-directory record, within the last 64 KiB (its comment at most that long).
    const qint64 span = std::min<qint64>(size, 65557);
    // 65557 is that record plus the longest comment, 22 + 65535; a smaller file is read whole.
    std::vector<unsigned char> end(std::size_t(span), 0);
    if (!readAt(file, size - span, end.data(), span)) return QStringLiteral("файл не читается");
    qint64 eocd = -1;
    // Searched backwards from the last place where a whole record fits, so the one nearest the end
    // of the file is taken.
    for (qint64 i = span - 22; i >= 0; --i)
        if (le32(&end[std::size_t(i)]) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0) return QStringLiteral("нет каталога zip: файл обрезан");
    const unsigned char* d = &end[std::size_t(eocd)];
    const std::uint16_t count = le16(d + 10);
    const std::uint32_t dirSize = le32(d + 12), dirOffset = le32(d + 16);
    // Added in 64 bits, since two 32-bit values could wrap round to a small sum. The test also
    // keeps the buffer allocated next within the size of the file.
    if (qint64(dirOffset) + dirSize > size) return QStringLiteral("каталог zip вне файла");

    std::vector<unsigned char> dir(dirSize);
    if (!readAt(file, dirOffset, dir.data(), dirSize))
        return QStringLiteral("каталог zip не читается");
    std::vector<Entry> entries;
    std::size_t p = 0;
    for (int i = 0; i < count; ++i) {
        // The 46 fixed bytes must be there before the signature and the lengths are read from
        // them.
        if (p + 46 > dir.size() || le32(&dir[p]) != 0x02014b50)
            return QStringLiteral("каталог zip повреждён");
        const std::uint16_t nameLength = le16(&dir[p + 28]);
        // The name, the extra field and the comment follow the fixed part: a record at 0 with a
        // 19-byte name and neither of the others ends at 65. Checking next also covers the copy of
        // the name.
        const std::size_t next = p + 46 + nameLength + le16(&dir[p + 30]) + le16(&dir[p + 32]);
        if (next > dir.size()) return QStringLiteral("каталог zip повреждён");
        entries.push_back(
            Entry{std::string(reinterpret_cast<const char*>(&dir[p + 46]), nameLength),
                  le16(&dir[p + 10]), le32(&dir[p + 20]), le32(&dir[p + 24]), le32(&dir[p + 42])});
        p = next;
    }
    for (const Entry& e : entries)
        if (QString problem = checkEntry(file, e); !problem.isEmpty()) return problem;
    return {};
}

}  // namespace excel
