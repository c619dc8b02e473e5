/*
 * Interprets the version and language driver bytes of a dBase header and locates the files that
 * accompany a table. Version bytes are classified by explicit lists, and language drivers go
 * through two tables, one for reading and one for writing, because several driver bytes share a
 * code page. findCompanion() looks on disk for an existing file, while companionPath() just
 * composes a name. The functions keep no state and can be called in any order.
 */
#include "engine/dbase/DBaseFormat.h"

#include <QDir>
#include <QFileInfo>

#include "core/LocalPath.h"

namespace engine::dbase {

// A byte that is not listed is unknown. A new version needs a case here, and one in tableLevel()
// too unless level 4 suits it.
bool isKnownVersion(unsigned char version) {
    switch (version) {
        case kFoxBase:
        case kDBase3:
        case kDBase7:
        case kDBase5:
        case kVfp:
        case kVfpAutoInc:
        case kVfpVarchar:
        case kDBase4Sql:
        case kDBase4SqlSystem:
        case kDBase4Memo7B:
        case kDBase3Memo:
        case kDBase4Memo:
        case kDBase7Memo:
        case kDBase4SqlMemo:
        case kDBase4SqlMemoCB:
        case kFoxPro2Memo:
        case kFoxBaseMemo:
            return true;
        default:
            return false;
    }
}

bool isDBase7(unsigned char version) {
    return version == kDBase7 || version == kDBase7Memo;
}

bool isVisualFoxPro(unsigned char version) {
    return version == kVfp || version == kVfpAutoInc || version == kVfpVarchar;
}

bool isFoxPro(unsigned char version) {
    return isVisualFoxPro(version) || version == kFoxBase || version == kFoxPro2Memo ||
           version == kFoxBaseMemo;
}

int tableLevel(unsigned char version, unsigned char languageDriver, unsigned char mdxFlag) {
    switch (version) {
        case kDBase3:
            // Byte 0x03 is shared by several levels, so the other header bytes decide: driver 0x65
            // gives 4, while driver 0 with the low bit of mdxFlag clear gives 3.
            return (languageDriver != 0 || (mdxFlag & 1) != 0) ? 4 : 3;
        case kDBase3Memo:
            return 3;
        case kDBase5:
            return 5;
        case kDBase7:
        case kDBase7Memo:
            return 7;
        case kFoxBase:
        case kFoxPro2Memo:
        case kFoxBaseMemo:
            return 25;
        case kVfp:
        case kVfpAutoInc:
        case kVfpVarchar:
            return 30;
        // Takes in the dBase IV bytes, but unknown bytes as well, so a result of 4 does not show
        // that the version is known.
        default:
            return 4;
    }
}

namespace {

struct DriverCodePage {
    unsigned char ldid;
    int codePage;
};

// Language driver bytes as dBase, FoxPro and the data-access engines of their time wrote them.
constexpr DriverCodePage kDrivers[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x09, 437},
    {0x0A, 850},   {0x0B, 437},   {0x0D, 437},  {0x0E, 850},   {0x0F, 437},  {0x10, 850},
    {0x11, 437},   {0x12, 850},   {0x13, 932},  {0x14, 850},   {0x15, 437},  {0x16, 850},
    {0x17, 865},   {0x18, 437},   {0x19, 437},  {0x1A, 850},   {0x1B, 437},  {0x1C, 863},
    {0x1D, 850},   {0x1F, 852},   {0x22, 852},  {0x23, 852},   {0x24, 860},  {0x25, 850},
    {0x26, 866},   {0x37, 850},   {0x40, 852},  {0x4D, 936},   {0x4E, 949},  {0x4F, 950},
    {0x50, 874},   {0x57, 1252},  {0x58, 1252}, {0x59, 1252},  {0x64, 852},  {0x65, 866},
    {0x66, 865},   {0x67, 861},   {0x6A, 737},  {0x6B, 857},   {0x78, 950},  {0x79, 949},
    {0x7A, 936},   {0x7B, 932},   {0x7C, 874},  {0x7D, 1255},  {0x7E, 1256}, {0x96, 10007},
    {0x97, 10029}, {0x98, 10006}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253},
};

// The byte written for each code page: the first entry above of that code page, except 866,
// where 0x26 is the one every reader of the family knows, and the Far East code pages, where
// FoxPro's Windows drivers are.
constexpr DriverCodePage kWritten[] = {
    {0x01, 437},   {0x02, 850},   {0x03, 1252}, {0x04, 10000}, {0x08, 865},  {0x1C, 863},
    {0x24, 860},   {0x26, 866},   {0x64, 852},  {0x67, 861},   {0x6A, 737},  {0x6B, 857},
    {0x7C, 874},   {0x7D, 1255},  {0x7E, 1256}, {0xC8, 1250},  {0xC9, 1251}, {0xCA, 1254},
    {0xCB, 1253},  {0x7A, 936},   {0x7B, 932},  {0x79, 949},   {0x78, 950},  {0x96, 10007},
    {0x97, 10029}, {0x98, 10006},
};

}  // namespace

// Several bytes may give one code page: 0x26 and 0x65 both give 866.
int codePageOfLanguageDriver(unsigned char ldid) {
    for (const auto& d : kDrivers)
        if (d.ldid == ldid) return d.codePage;
    return 0;
}

// Reading a driver byte and writing its code page back need not return the same byte: 0x65 reads
// as 866, which is written as 0x26. Each code page in kDrivers has an entry in kWritten, and a new
// one needs its own.
unsigned char languageDriverOfCodePage(int codePage) {
    for (const auto& d : kWritten)
        if (d.codePage == codePage) return d.ldid;
    return 0;
}

QString findCompanion(const QString& tablePath, const QString& ext) {
    const QFileInfo info(tablePath);
    // completeBaseName() drops the last extension alone, so "a.b.dbf" with ".dbt" looks for
    // "a.b.dbt".
    const QString wanted = info.completeBaseName() + ext;
    const QString exact = info.dir().filePath(wanted);
    // The exact name wins over one that differs in case, and finding it saves listing the
    // directory.
    if (pathExists(exact)) return exact;
    const QStringList names = filesIn(info.path(), true);
    // Where several names differ just in case, the first one listed is taken.
    for (const QString& name : names)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) return info.dir().filePath(name);
    return {};
}

QString companionPath(const QString& tablePath, const QString& ext) {
    const QFileInfo info(tablePath);
    const QString suffix = info.suffix();
    // A mixed-case extension such as "Dbf", or none at all, counts as upper case: "x.Dbf" with
    // ".dbt" gives "x.DBT".
    const bool lower = !suffix.isEmpty() && suffix == suffix.toLower();
    return info.dir().filePath(info.completeBaseName() + (lower ? ext.toLower() : ext.toUpper()));
}

}  // namespace engine::dbase
