// What `Table` and `Query` share as record sources: a forward walk over records and fields
// found by index or by name. `BatchMove` and the writers read any DataSet.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <string_view>

#include "core/ByteBuffer.h"
#include "engine/FieldType.h"
#include "engine/Value.h"

namespace engine {

class DataSet;

// The bytes a writer makes of text: its code page, and what becomes of the characters that
// code page lacks.
class OutputEncoding {
public:
    virtual ~OutputEncoding() = default;
    // Appends the bytes of `text` to `out`. Each character is encoded on its own, whatever
    // stands around it (but for the two halves of a surrogate pair), so that a data set may
    // encode the characters of its table's code page once for a whole walk.
    virtual void append(QStringView text, ByteBuffer& out) const = 0;
    // The same for a text given in UTF-8 (as SQLite hands text back): the bytes append makes
    // of QString::fromUtf8 of it. An encoding may make them straight from the UTF-8 bytes.
    virtual void appendUtf8(const char* text, qsizetype size, ByteBuffer& out) const;
};

// The text forms of the current record's fields, straight into a writer's bytes.
class TextForms {
public:
    virtual ~TextForms() = default;
    // Appends to `out` what the encoding makes of the text form of field `index` of the
    // current record (DataSet::CurrentText). Throws what CurrentValue would throw.
    virtual void append(int index, ByteBuffer& out) = 0;
    // A line of them: the text forms of fields fields[0..count) as append makes each,
    // `separator` between them, with starts[i] set to where the i-th begins in `out`. Stops
    // after the first field at which the forms written (the separators not counted) come to more
    // than `limit` bytes and returns false; true when every field is written. By default field
    // by field through append; a data set that plans its line once per field does it itself.
    virtual bool appendLine(const int* fields, int count, std::string_view separator, qint64 limit,
                            ByteBuffer& out, qsizetype* starts);
};

// A field of an open data set, bound to its current record.
class Field {
public:
    Field(const DataSet* owner, int index, FieldDef def)
        : m_owner(owner), m_index(index), m_def(std::move(def)) {}
    const QString& FieldName() const { return m_def.name; }
    TFieldType DataType() const { return m_def.type; }
    const FieldDef& Def() const { return m_def; }
    int Index() const { return m_index; }
    // The value of the current record; requires !Eof().
    Value AsValue() const;
    // The text form of the current value (see textForm); null gives "".
    QString AsString() const;

private:
    const DataSet* m_owner;
    int m_index;
    FieldDef m_def;
};

// Field definitions that can also be built up, as a new table's are.
class FieldDefList : public QList<FieldDef> {
public:
    void Clear() { clear(); }
    void Add(const QString& name, TFieldType type, int size, bool required) {
        append(FieldDef{static_cast<int>(size_t(this->size()) + 1), name, type, size, required});
    }
};

class DataSet {
public:
    virtual ~DataSet() = default;

    virtual void Open() = 0;
    virtual void Close() = 0;
    bool Active() const { return m_active; }
    void SetActive(bool active) { active ? Open() : Close(); }

    // Cursor: requires Active(). After Open the cursor stands on the first record (Eof when
    // there is none); First starts the walk again, also after a full walk.
    virtual void First() = 0;
    virtual void Next() = 0;
    virtual bool Eof() const = 0;
    // -1 only when the count cannot be known. Requires Active().
    virtual qint64 RecordCount() const = 0;
    // Moves the cursor to record `row` (0-based; past the last: Eof). This walks from the first
    // record; a data set with random access reaches any row at about the same cost.
    virtual void Seek(qint64 row) {
        First();
        for (qint64 i = 0; i < row && !Eof(); ++i) Next();
    }

    // Field definitions of the open data set (for a Table also before Open, once known).
    virtual const FieldDefList& FieldDefs() const = 0;

    int FieldCount() const { return int(m_fields.size()); }
    Field& Fields(int index) { return *m_fields[index]; }
    // Fields are matched without regard to case; a name the data set lacks throws the
    // field-not-found error naming it.
    Field& FieldByName(const QString& name);
    Field* FindField(const QString& name);

    // The value of field `index` of the current record; requires !Eof().
    virtual Value CurrentValue(int index) const = 0;
    // Its text form (textForm of CurrentValue); a data set may have it ready.
    virtual QString CurrentText(int index) const { return textForm(CurrentValue(index)); }
    // The text forms in `encoding`, for a walk that writes them: byte for byte what
    // `encoding` makes of CurrentText, made without an intermediate Value or string where
    // the data set can. Requires Active(); lasts while the data set stays open and `encoding`
    // lives. Fields the walk does not ask for are not decoded at all.
    virtual std::unique_ptr<TextForms> MakeTextForms(const OutputEncoding& encoding);

protected:
    // Called by Open in subclasses once the field definitions are known; Close clears them.
    void bindFields(const FieldDefList& defs);
    void unbindFields();
    bool m_active = false;

private:
    QList<std::shared_ptr<Field>> m_fields;
    QHash<QString, int> m_byName;  // upper-cased name → index
};

}  // namespace engine
