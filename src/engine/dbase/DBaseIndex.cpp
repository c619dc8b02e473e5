#include "engine/dbase/DBaseIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/ReadableFile.h"

namespace engine::dbase {

namespace {

// An index that cannot be read counts no tags; one that is not a file at all (a pipe, a device)
// is refused, so that nobody takes it for the table's index.
bool openIndex(QFile& file, const QString& path) {
    if (!isRegularFile(path))
        throw Error(
            QStringLiteral("Индекс «%1»: это не обычный файл").arg(QDir::toNativeSeparators(path)));
    QString reason;
    return openRegularFile(file, path, reason);
}

}  // namespace

int countCdxTags(const QString& path) {
    QFile file;
    if (!openIndex(file, path)) return 0;
    const qint64 size = file.size();
    const QByteArray header = file.read(512);
    if (header.size() < 512) return 0;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    const int keyLength = le16(h + 12);
    if (keyLength <= 0 || keyLength > 240) return 0;
    std::vector<quint32> pending{le32(h)};
    int tags = 0;
    int visited = 0;
    while (!pending.empty() && visited < 256) {
        const quint32 node = pending.back();
        pending.pop_back();
        ++visited;
        if (node < 512 || qint64(node) + 512 > size || !file.seek(node)) return 0;
        const QByteArray page = file.read(512);
        if (page.size() < 512) return 0;
        const auto* n = reinterpret_cast<const unsigned char*>(page.constData());
        const int keys = le16(n + 2);
        if (le16(n) & 2) {
            tags += keys;
            continue;
        }
        const int entry = keyLength + 8;
        if (keys * entry > 500) return 0;
        for (int k = 0; k < keys; ++k) {
            const unsigned char* e = n + 12 + k * entry + keyLength + 4;
            pending.push_back(be32(e));
        }
    }
    return tags;
}

int countMdxTags(const QString& path) {
    QFile file;
    if (!openIndex(file, path)) return 0;
    const QByteArray header = file.read(32);
    if (header.size() < 32) return 0;
    const int tags = le16(reinterpret_cast<const unsigned char*>(header.constData()) + 28);
    return tags <= 47 ? tags : 0;  // a production index holds at most 47 tags
}

}  // namespace engine::dbase
