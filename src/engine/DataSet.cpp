/*
 * Gives record sources their field lookup and a default path from the current record to a writer's
 * bytes. bindFields fills the list and name index that FindField reads, and a Field keeps only its
 * owner and position, so its value follows the cursor. Text goes from CurrentText through the
 * encoding into the caller's buffer.
 */
#include "engine/DataSet.h"

#include "core/Error.h"
#include "core/Utf8Text.h"

namespace engine {

void throwFieldNotFound(const QString& fieldName) {
    throw Error(QStringLiteral("Поле '%1' не найдено").arg(fieldName));
}

Value Field::AsValue() const {
    return m_owner->CurrentValue(m_index);
}

QString Field::AsString() const {
    return m_owner->CurrentText(m_index);
}

void OutputEncoding::appendUtf8(const char* text, qsizetype size, ByteBuffer& out) const {
    append(core::textFromUtf8(text, size), out);
}

// On false the bytes already appended stay in `out`, and later entries of `starts` are not set.
// With limit 10, forms of 6 and 5 bytes stop at 11, while a total of exactly 10 passes.
bool TextForms::appendLine(const int* fields, int count, std::string_view separator, qint64 limit,
                           ByteBuffer& out, qsizetype* starts) {
    qint64 written = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out.append(separator.data(), qsizetype(separator.size()));
        starts[i] = out.size();
        append(fields[i], out);
        written += out.size() - starts[i];
        if (written > limit) return false;
    }
    return true;
}

namespace {

class TextFormsOfText : public TextForms {
public:
    TextFormsOfText(const DataSet& data, const OutputEncoding& encoding)
        : m_data(data), m_encoding(encoding) {}
    void append(int index, ByteBuffer& out) override {
        m_encoding.append(m_data.CurrentText(index), out);
    }

private:
    // Both are references, so the data set and the encoding must outlive this object.
    const DataSet& m_data;
    const OutputEncoding& m_encoding;
};

}  // namespace

std::unique_ptr<TextForms> DataSet::MakeTextForms(const OutputEncoding& encoding) {
    return std::make_unique<TextFormsOfText>(*this, encoding);
}

void DataSet::bindFields(const FieldDefList& defs) {
    m_fields.clear();
    m_byName.clear();
    for (int i = 0; i < defs.size(); ++i) {
        m_fields.append(std::make_shared<Field>(this, i, defs[i]));
        m_byName.insert(defs[i].name.toUpper(), i);  // the first of equal names wins
    }
    // insert overwrites, so the loop above leaves the last index of a repeated name; going
    // backwards, index 0 is written after index 2 and stays.
    for (int i = defs.size() - 1; i >= 0; --i) m_byName[defs[i].name.toUpper()] = i;
}

void DataSet::unbindFields() {
    // Destroys the Field objects, so pointers from FindField do not survive this.
    m_fields.clear();
    m_byName.clear();
}

Field* DataSet::FindField(const QString& name) {
    auto it = m_byName.constFind(name.toUpper());
    return it == m_byName.constEnd() ? nullptr : m_fields[*it].get();
}

Field& DataSet::FieldByName(const QString& name) {
    if (Field* f = FindField(name)) return *f;
    throwFieldNotFound(name);
}

}  // namespace engine
