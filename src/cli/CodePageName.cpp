/*
 * Turns a typed code page name into its number by trying a fixed list of names first and an
 * optional prefix with digits second.
 */
#include "cli/CodePageName.h"

#include <QRegularExpression>

namespace cli {

int codePageNumber(const QString& spelling) {
    const QString s = spelling.trimmed().toLower();
    static const struct {
        const char* name;
        int number;
    } names[] = {{"utf-8", 65001}, {"utf8", 65001},   {"koi8-r", 20866},
                 {"koi8r", 20866}, {"koi8-u", 21866}, {"koi8u", 21866}};
    for (const auto& n : names)
        if (s == QLatin1String(n.name)) return n.number;
    static const QRegularExpression numbered(
        QStringLiteral("^(?:cp|ibm|windows-|win|cp-)?([0-9]{1,5})$"));
    const QRegularExpressionMatch m = numbered.match(s);
    if (!m.hasMatch()) return 0;
    // Five digits at most, so toInt cannot overflow; "cp000" gives 0, like no match.
    const int number = m.captured(1).toInt();
    return number > 0 ? number : 0;
}

}  // namespace cli
