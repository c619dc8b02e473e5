// Helpers every test area shares: paths of the source and build trees, scratch directories,
// and running the independent oracles (Debian's Python modules, helper programs) as processes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testing_support {

// Absolute path of a file in the source tree, e.g. sourcePath("samples/CLIENTS.DB").
QString sourcePath(const QString& relative);
// Absolute path of a file in the build tree (helper programs built with the tests).
QString binaryPath(const QString& relative);

struct ProcessResult {
    int exitCode = -1;  // -1 when the program could not be started or crashed
    QByteArray out;
    QByteArray err;
};

// Runs a program with arguments and optional standard input; waits at most timeoutMs (by
// default until it ends: a slow machine is no failure, the test's own timeout is the bound).
ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input = {},
                  int timeoutMs = -1);
// Runs /usr/bin/python3 -c script with arguments (sys.argv[1:]); Debian's modules live there.
ProcessResult python(const QString& script, const QStringList& args = {});
// Python's encoding of `text` in a code page ("cp866", "cp936", "koi8_r", ...): the independent
// bytes our codecs are checked against. Fails the test when Python refuses.
QByteArray pythonEncode(const QString& text, const QString& codec);
// dbfread's reading of the dBase table at `path`, the independent reader tables are checked
// against: runs `script` with `t` the table as dbfread.DBF(path, <options>) opens it, `sys`,
// `datetime` and `dbfread` imported, standard output in UTF-8 and `args` in sys.argv[2:].
// `options` are DBF's keyword arguments as written in Python ("encoding='cp1251'").
ProcessResult dbfread(const QString& path, const QString& script, const QString& options = {},
                      const QStringList& args = {});
// Compares two .xlsx packages member by member, read by Python's zipfile: the same members in
// the same order with the same bytes, but for the creation and change times of docProps/core.xml
// (a workbook records when it was made). Empty when they match, else what differs.
QString workbookPackageDifference(const QString& left, const QString& right);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);

// Files and folders named by the system's bytes, for names that are not UTF-8 (Qt's file classes
// read such names lossily). readRaw gives "(missing)" for a file it cannot open; writeRaw and
// makeRawFolder fail the test when they cannot do it.
QByteArray readRaw(const QByteArray& path);
void writeRaw(const QByteArray& path, const QByteArray& data);
void makeRawFolder(const QByteArray& path);
// Removes `folder` and everything in it (Python's shutil.rmtree, given the name as bytes).
void removeRawTree(const QByteArray& folder);
// The entries of `folder` as Python's os.listdir gives them for a name in bytes, sorted: the
// listing of another program than ours. {"(missing)"} when there is no such folder.
QList<QByteArray> pythonListing(const QByteArray& folder);
// The files this process has open whose names begin with `prefix`, as the kernel names them
// (/proc/self/fd): where a file already gone from its folder was made (" (deleted)" after it).
QList<QByteArray> openFilesBeginningWith(const QByteArray& prefix);

}  // namespace testing_support
