/*
 * Carries out late-bound calls made by name. Variant's call, get and put check that the value
 * refers to an object and pass the name, the kind of access and the arguments to invoke, which
 * looks the name up in the object's member table, checks the argument count and hands the member's
 * id to dispatch. Code behind dispatch can use intArg, boolArg and stringArg to convert an
 * argument or report a type mismatch. Failures found on this way are thrown as AutomationError.
 */
#include "excel/AutomationObject.h"

#include <cmath>

namespace excel {

namespace {

QString kindText(InvokeKind kind) {
    switch (kind) {
        case InvokeKind::Method:
            return QStringLiteral("вызов метода");
        case InvokeKind::PropertyGet:
            return QStringLiteral("чтение свойства");
        case InvokeKind::PropertyPut:
            return QStringLiteral("присваивание свойству");
    }
    return {};
}

// index counts from 0 and the message from 1, so args[0] is reported as parameter 1. The argument
// must exist, since its type is named too.
[[noreturn]] void throwTypeMismatch(const VariantList& args, int index, const char* member,
                                    const QString& expected) {
    throw AutomationError(
        QStringLiteral("Несоответствие типа: параметр %1 члена \"%2\" должен быть %3, передано: %4")
            .arg(index + 1)
            .arg(QString::fromLatin1(member), expected, Variant::typeName(args[index].type())));
}

}  // namespace

AutomationObject::MemberTable::MemberTable(std::initializer_list<Member> members) {
    for (const Member& m : members) m_members.emplace(QString::fromLatin1(m.name), m);
}

namespace {

// FNV-1a over the case-folded UTF-16 units, the same for every encoding of the same name.
std::size_t foldHash(QStringView s) {
    std::size_t h = 1469598103934665603ull;
    for (QChar c : s) {
        char16_t u = c.unicode();
        if (u < 128) {
            if (u >= 'A' && u <= 'Z') u = char16_t(u + ('a' - 'A'));
        } else {
            u = c.toCaseFolded().unicode();
        }
        h = (h ^ u) * 1099511628211ull;
    }
    return h;
}

std::size_t foldHash(QLatin1StringView s) {
    std::size_t h = 1469598103934665603ull;
    for (char ch : s) {
        // Through unsigned char, because a signed char 0xC9 would widen to 0xFFC9. This way it
        // becomes 0x00C9 and folds to 0xE9, as in the UTF-16 overload.
        char16_t u = char16_t(static_cast<unsigned char>(ch));
        if (u < 128) {
            if (u >= 'A' && u <= 'Z') u = char16_t(u + ('a' - 'A'));
        } else {
            u = QChar(u).toCaseFolded().unicode();
        }
        h = (h ^ u) * 1099511628211ull;
    }
    return h;
}

// ASCII bytes are the same in UTF-8 and Latin-1, so a pure ASCII name is hashed in place. A byte
// from 0x80 up belongs to a multi-byte character, and the name is converted to UTF-16 first.
std::size_t foldHash(QUtf8StringView s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) return foldHash(QStringView(s.toString()));
    return foldHash(QLatin1StringView(s.data(), s.size()));
}

}  // namespace

// visit passes the view in its own encoding, which selects one of the overloads above. They must
// agree, or a name stored as UTF-16 would not be found by its Latin-1 or UTF-8 spelling.
std::size_t AutomationObject::MemberTable::FoldHash::operator()(QAnyStringView s) const noexcept {
    return s.visit([](auto view) { return foldHash(view); });
}

const AutomationObject::Member* AutomationObject::MemberTable::find(QAnyStringView name) const {
    auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : &it->second;
}

Variant AutomationObject::invoke(QAnyStringView member, InvokeKind kind, const VariantList& args) {
    const Member* m = members().find(member);
    if (!m)
        throw AutomationError(QStringLiteral("Неизвестное имя: у объекта %1 нет члена \"%2\"")
                                  .arg(typeName(), member.toString()));
    const int count = int(args.size());
    const auto name = [m] { return QString::fromLatin1(m->name); };
    if (kind == InvokeKind::PropertyPut) {
        // A negative putArgs marks a member that cannot be assigned, as a negative minRead below
        // marks one that cannot be read or called.
        if (m->putArgs < 0)
            throw AutomationError(QStringLiteral("Член \"%1\" объекта %2 не допускает присваивания")
                                      .arg(name(), typeName()));
        if (count != m->putArgs)
            throw AutomationError(
                QStringLiteral("Неверное число параметров (%1) при присваивании \"%2\": нужно %3")
                    .arg(count)
                    .arg(name())
                    .arg(m->putArgs));
    } else {
        if (m->minRead < 0)
            throw AutomationError(QStringLiteral("Член \"%1\" объекта %2 не допускает: %3")
                                      .arg(name(), typeName(), kindText(kind)));
        // Methods and property reads share these limits: with minRead 1 and maxRead 2, three
        // arguments are refused.
        if (count < m->minRead || count > m->maxRead) {
            const QString expected =
                m->minRead == m->maxRead
                    ? QString::number(m->minRead)
                    : QStringLiteral("от %1 до %2").arg(m->minRead).arg(m->maxRead);
            throw AutomationError(
                QStringLiteral("Неверное число параметров (%1) при обращении к \"%2\": нужно %3")
                    .arg(count)
                    .arg(name(), expected));
        }
    }
    return dispatch(m->id, kind, args);
}

std::int32_t AutomationObject::intArg(const VariantList& args, int index, const char* member) {
    const Variant& v = args[index];
    switch (v.type()) {
        case Variant::Type::Int:
            return v.toInt();
        case Variant::Type::Double: {
            const double d = v.toDouble();
            // The range is tested before the conversion, since a value outside it does not fit in
            // 32 bits. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
            if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0)
                return std::int32_t(std::lround(d));
            break;
        }
        case Variant::Type::Boolean:
            // True is -1, all bits set, as in COM's VARIANT_BOOL.
            return v.toBool() ? -1 : 0;
        default:
            break;
    }
    throwTypeMismatch(args, index, member, QStringLiteral("целым числом"));
}

bool AutomationObject::boolArg(const VariantList& args, int index, const char* member) {
    const Variant& v = args[index];
    switch (v.type()) {
        case Variant::Type::Boolean:
            return v.toBool();
        case Variant::Type::Int:
            return v.toInt() != 0;
        case Variant::Type::Double:
            return v.toDouble() != 0;
        default:
            break;
    }
    throwTypeMismatch(args, index, member, QStringLiteral("логическим значением"));
}

// Nothing is converted: an integer 5 is refused rather than turned into "5". The result is a
// reference, so args has to outlive its use.
const QString& AutomationObject::stringArg(const VariantList& args, int index, const char* member) {
    const Variant& v = args[index];
    if (v.type() != Variant::Type::String)
        throwTypeMismatch(args, index, member, QStringLiteral("строкой"));
    return v.toString();
}

// --- Variant's late-bound forwarding ---

AutomationObject& Variant::target(QAnyStringView member) const {
    // The type is tested first, so toObject is called here only on a value of object type. A null
    // object gets the same message as a value of another type.
    if (type() != Type::Object || !toObject())
        throw AutomationError(
            QStringLiteral("Обращение к \"%1\": значение (%2) не ссылается на объект автоматизации")
                .arg(member.toString(), typeName(type())));
    return *toObject();
}

Variant Variant::call(QAnyStringView member, const VariantList& args) const {
    return target(member).invoke(member, InvokeKind::Method, args);
}

Variant Variant::get(QAnyStringView member, const VariantList& args) const {
    return target(member).invoke(member, InvokeKind::PropertyGet, args);
}

void Variant::put(QAnyStringView member, const VariantList& args) const {
    target(member).invoke(member, InvokeKind::PropertyPut, args);
}

QString Variant::typeName(Type type) {
    switch (type) {
        case Type::Empty:
            return QStringLiteral("пусто");
        case Type::Boolean:
            return QStringLiteral("логическое");
        case Type::Int:
            return QStringLiteral("целое");
        case Type::Double:
            return QStringLiteral("вещественное");
        case Type::String:
            return QStringLiteral("строка");
        case Type::Object:
            return QStringLiteral("объект");
    }
    return {};
}

}  // namespace excel
