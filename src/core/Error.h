// The engine's one error type. Messages are Russian, say what failed and name the file.
#pragma once

#include <QString>
#include <stdexcept>

namespace engine {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The data-access layer's field-not-found error: "Поле 'NAME' не найдено".
[[noreturn]] void throwFieldNotFound(const QString& fieldName);

}  // namespace engine
