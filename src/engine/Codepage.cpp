#include "engine/Codepage.h"

#include <mutex>
#include <vector>

#include "engine/CodepageTables.h"

namespace engine {

Codec::Codec(int codePage, const char16_t* table)
    : m_codePage(codePage), m_table(table), m_reverse(new unsigned char[65536]()) {
    // Walk from the top so that, should a character appear twice, the lowest byte wins.
    for (int b = 255; b >= 1; --b) m_reverse[m_table[b]] = static_cast<unsigned char>(b);
}

const Codec* Codec::find(int codePage) {
    static std::vector<std::unique_ptr<Codec>> codecs;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < codepage_tables::entryCount; ++i)
            codecs.push_back(std::make_unique<Codec>(codepage_tables::entries[i].codePage,
                                                     codepage_tables::entries[i].table));
    });
    for (const auto& c : codecs)
        if (c->codePage() == codePage) return c.get();
    return nullptr;
}

const Codec& Codec::forCodePage(int codePage) {
    if (const Codec* c = find(codePage)) return *c;
    return *find(1251);
}

QString Codec::decode(const char* data, qsizetype size) const {
    QString result(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < size; ++i) out[i] = m_table[in[i]];
    return result;
}

char Codec::encodeChar(char16_t c) const {
    if (c == 0) return 0;
    unsigned char b = m_reverse[c];
    return b ? static_cast<char>(b) : '?';
}

void Codec::encodeAppend(QStringView text, QByteArray& out) const {
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char* p = out.data() + start;
    for (qsizetype i = 0; i < text.size(); ++i) p[i] = encodeChar(text[i].unicode());
}

QByteArray Codec::encode(const QString& text) const {
    QByteArray out;
    encodeAppend(text, out);
    return out;
}

bool Codec::canEncode(QStringView text) const {
    for (QChar c : text)
        if (c.unicode() != 0 && m_reverse[c.unicode()] == 0) return false;
    return true;
}

}  // namespace engine
