// A timestamp is a wall-clock reading: the local time zone of the machine that exports it,
// and its daylight-saving gaps, must not move it.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <ctime>

#include "common/Support.h"
#include "engine/TableFile.h"

namespace {

class LocalZone {
public:
    explicit LocalZone(const char* zone)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone() {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

TEST(DBaseTimestampZone, TimesInADaylightSavingGapKeepTheirClockReading) {
    QTemporaryDir dir;
    const QString file = dir.filePath("stamps.dbf");
    // 26 March 2023, 02:30 does not exist in Berlin (clocks went from 02:00 to 03:00).
    const auto made = testing_support::python(
        "import sys, dbf, datetime\n"
        "t = dbf.Table(sys.argv[1], 'STAMP T', dbf_type='vfp', codepage='cp1251')\n"
        "t.open(dbf.READ_WRITE)\n"
        "for s in [datetime.datetime(2023, 3, 26, 2, 30, 0), datetime.datetime(2023, 10, 29, 2, "
        "30, 0),\n"
        "          datetime.datetime(1999, 12, 31, 23, 59, 59)]:\n"
        "    t.append((s,))\n"
        "t.close()\n",
        {file});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    LocalZone zone("Europe/Berlin");
    const auto table = engine::openDBaseTable(file);
    auto cursor = table->openCursor();
    QStringList texts;
    while (cursor->next()) texts.append(engine::textForm(cursor->value(0)));
    EXPECT_EQ(texts,
              (QStringList{"26.03.2023 02:30:00", "29.10.2023 02:30:00", "31.12.1999 23:59:59"}));
}

}  // namespace
