// The value that passes through late-bound automation calls: empty, a Boolean, a 32-bit
// integer, a double, a Unicode string or a reference to an automation object. A Variant that
// holds an object forwards call/get/put to it, so that chains read like the automation client
// they stand for: app.get("Workbooks").call("Add").
#pragma once

#include <QAnyStringView>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

namespace excel {

class AutomationObject;
class Variant;
using VariantList = QList<Variant>;

class Variant {
public:
    enum class Type { Empty, Boolean, Int, Double, String, Object };

    Variant() = default;
    Variant(bool v) : m_data(v) {}
    Variant(std::int32_t v) : m_data(v) {}
    Variant(double v) : m_data(v) {}
    Variant(QString v) : m_data(std::move(v)) {}
    Variant(const char* utf8) : m_data(QString::fromUtf8(utf8)) {}
    Variant(std::shared_ptr<AutomationObject> object) : m_data(std::move(object)) {}
    template <typename T, typename = std::enable_if_t<std::is_base_of_v<AutomationObject, T>>>
    Variant(std::shared_ptr<T> object)
        : m_data(std::shared_ptr<AutomationObject>(std::move(object))) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isEmpty() const { return m_data.index() == 0; }
    bool isObject() const { return type() == Type::Object; }

    // Accessors require the matching type.
    bool toBool() const { return std::get<1>(m_data); }
    std::int32_t toInt() const { return std::get<2>(m_data); }
    double toDouble() const { return std::get<3>(m_data); }
    const QString& toString() const { return std::get<4>(m_data); }
    const std::shared_ptr<AutomationObject>& toObject() const { return std::get<5>(m_data); }

    // Sets the variant empty, giving up an object it holds.
    void clear() { m_data = std::monostate{}; }

    // Late-bound calls on the object held; AutomationError when the variant holds no object.
    Variant call(QAnyStringView member, const VariantList& args = {}) const;
    Variant get(QAnyStringView member, const VariantList& args = {}) const;
    void put(QAnyStringView member, const VariantList& args) const;

    // A short name of the type for error descriptions ("строка", "целое", ...).
    static QString typeName(Type type);

private:
    AutomationObject& target(QAnyStringView member) const;

    std::variant<std::monostate, bool, std::int32_t, double, QString,
                 std::shared_ptr<AutomationObject>>
        m_data;
};

}  // namespace excel
