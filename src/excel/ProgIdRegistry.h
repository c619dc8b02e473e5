// The registry of program identifiers: which automation server answers a name such as
// "Excel.Application". The process-wide registry starts with the built-in workbook server;
// a server is made unavailable by unregistering it (tests do so to play a machine without
// the spreadsheet program). Identifiers are matched without regard to case.
#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "excel/AutomationObject.h"

namespace excel {

class ProgIdRegistry {
public:
    using Factory = std::function<std::shared_ptr<AutomationObject>()>;

    // The process-wide registry, with "Excel.Application" registered.
    static ProgIdRegistry& instance();

    // Registers or replaces the server of progId.
    void registerServer(const QString& progId, Factory factory);
    // Removes progId; nothing happens when it is not registered.
    void unregister(const QString& progId);
    bool isRegistered(const QString& progId) const;

    // Creates a new object of the server of progId; AutomationError when the identifier is not
    // registered or the server fails to start (its description is kept).
    Variant createOleObject(const QString& progId) const;

private:
    QHash<QString, Factory> m_servers;  // keyed by the case-folded identifier
};

// The built-in servers' identifiers and the factory of the workbook server, for restoring it.
inline constexpr const char* kExcelProgId = "Excel.Application";

// Creates an object through the process-wide registry.
Variant createOleObject(const QString& progId);

}  // namespace excel
