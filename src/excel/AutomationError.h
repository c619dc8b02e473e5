// The automation layer's one error type: a failing late-bound call, an object that cannot be
// created, or a workbook that cannot be saved. It carries the server's description, which is
// Russian, says what failed and names the file where there is one.
#pragma once

#include <QString>
#include <stdexcept>

namespace excel {

class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString& description() const noexcept { return m_description; }

private:
    QString m_description;
};

}  // namespace excel
