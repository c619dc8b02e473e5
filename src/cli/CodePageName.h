// The spellings of a code page that velloran-export's --codepage and --source-codepage take:
// its number (866, 1251, 65001, 20866), "cp866", "ibm866", "windows-1251", "win1251",
// "utf-8", "utf8", "koi8-r", "koi8-u", without regard to case.
#pragma once

#include <QString>

namespace cli {

// The code page's number, or 0 for a spelling that names none.
int codePageNumber(const QString& spelling);

}  // namespace cli
