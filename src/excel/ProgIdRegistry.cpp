/*
 * Maps program identifiers to factories and turns a creation request into a new automation object.
 * Keys are case-folded on each way in, so "excel.application" finds the built-in entry. A creation
 * ends in an AutomationError when the name is unknown, the factory throws a standard exception or
 * it returns null.
 */
#include "excel/ProgIdRegistry.h"

#include <exception>

#include "excel/ExcelApplication.h"

namespace excel {

ProgIdRegistry& ProgIdRegistry::instance() {
    // Built on the first call, and once even when several threads make it.
    static ProgIdRegistry registry = [] {
        ProgIdRegistry r;
        r.registerServer(QString::fromLatin1(kExcelProgId), &createExcelApplication);
        return r;
    }();
    return registry;
}

void ProgIdRegistry::registerServer(const QString& progId, Factory factory) {
    m_servers.insert(progId.toCaseFolded(), std::move(factory));
}

void ProgIdRegistry::unregister(const QString& progId) {
    m_servers.remove(progId.toCaseFolded());
}

bool ProgIdRegistry::isRegistered(const QString& progId) const {
    return m_servers.contains(progId.toCaseFolded());
}

Variant ProgIdRegistry::createOleObject(const QString& progId) const {
    const auto it = m_servers.constFind(progId.toCaseFolded());
    // An entry with an empty factory counts as not registered, since it could not be called.
    if (it == m_servers.constEnd() || !*it)
        throw AutomationError(
            QStringLiteral(
                "Недопустимая строка с указанием класса: сервер \"%1\" не зарегистрирован")
                .arg(progId));
    std::shared_ptr<AutomationObject> object;
    try {
        object = (*it)();
    } catch (const AutomationError&) {
        throw;
    } catch (const std::exception& e) {
        throw AutomationError(QStringLiteral("Сервер \"%1\" не запустился: %2")
                                  .arg(progId, QString::fromUtf8(e.what())));
    }
    if (!object)
        throw AutomationError(QStringLiteral("Сервер \"%1\" не создал объект").arg(progId));
    return Variant(std::move(object));
}

Variant createOleObject(const QString& progId) {
    return ProgIdRegistry::instance().createOleObject(progId);
}

}  // namespace excel
