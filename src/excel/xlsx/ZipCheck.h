// Reading back a written .xlsx package to prove it complete: every part of the zip inflates to
// the size its directory states and ends its XML, the sheet with "</worksheet>". Used when
// libxlsxwriter, which does not report failed writes of its temporary files, may have run out
// of room. Answers an empty string when complete, else what is wrong (Russian).
#pragma once

#include <QString>

namespace excel {

QString checkXlsxPackage(const QString& path);

}  // namespace excel
