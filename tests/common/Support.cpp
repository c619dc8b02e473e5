#include "Support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace testing_support {

QString sourcePath(const QString& relative) {
    return QDir(QStringLiteral(VELLORAN_SOURCE_DIR)).absoluteFilePath(relative);
}

QString binaryPath(const QString& relative) {
    return QDir(QStringLiteral(VELLORAN_BINARY_DIR)).absoluteFilePath(relative);
}

ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input,
                  int timeoutMs) {
    ProcessResult result;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(-1)) {
        result.err = ("cannot start " + program).toUtf8();
        return result;
    }
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.err = ("timed out: " + program).toUtf8();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

ProcessResult python(const QString& script, const QStringList& args) {
    return run(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
}

QByteArray pythonEncode(const QString& text, const QString& codec) {
    const auto r = python(
        QStringLiteral("import sys; sys.stdout.buffer.write(sys.argv[1].encode(sys.argv[2]))"),
        {text, codec});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

ProcessResult dbfread(const QString& path, const QString& script, const QString& options,
                      const QStringList& args) {
    const QString open = options.isEmpty() ? QStringLiteral("t = dbfread.DBF(sys.argv[1])\n")
                                           : "t = dbfread.DBF(sys.argv[1], " + options + ")\n";
    return python(QStringLiteral("import sys, datetime, dbfread\n"
                                 "sys.stdout.reconfigure(encoding='utf-8')\n") +
                      open + script,
                  QStringList{path} + args);
}

QString workbookPackageDifference(const QString& left, const QString& right) {
    const ProcessResult r =
        python(QStringLiteral(
                   "import re, sys, zipfile\n"
                   "a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])\n"
                   "if a.namelist() != b.namelist():\n"
                   "    sys.exit('members differ: %r against %r' % (a.namelist(), b.namelist()))\n"
                   "if len(a.namelist()) < 5:\n"
                   "    sys.exit('not a whole workbook: %r' % a.namelist())\n"
                   "for n in a.namelist():\n"
                   "    x, y = a.read(n), b.read(n)\n"
                   "    if n == 'docProps/core.xml':\n"
                   "        x, y = (re.sub(rb'<dcterms:(created|modified)[^<]*<', b'', v) for v in "
                   "(x, y))\n"
                   "    if x != y:\n"
                   "        sys.exit('member %s differs' % n)\n"),
               {left, right});
    if (r.exitCode == 0) return {};
    return QString::fromUtf8(r.err).trimmed();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readRaw(const QByteArray& path) {
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    ::close(fd);
    return data;
}

void writeRaw(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

void makeRawFolder(const QByteArray& path) {
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << path.toStdString();
}

// The arguments of a Python script go as text: a name of bytes goes as its hex digits.
void removeRawTree(const QByteArray& folder) {
    const ProcessResult r =
        python(QStringLiteral("import shutil, sys\n"
                              "shutil.rmtree(bytes.fromhex(sys.argv[1]), ignore_errors=True)\n"),
               {QString::fromLatin1(folder.toHex())});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

QList<QByteArray> openFilesBeginningWith(const QByteArray& prefix) {
    QList<QByteArray> found;
    for (int fd = 0; fd < 4096; ++fd) {
        char link[4096] = {};
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        if (::readlink(path.constData(), link, sizeof link - 1) > 0 &&
            QByteArray(link).startsWith(prefix))
            found.append(link);
    }
    return found;
}

QList<QByteArray> pythonListing(const QByteArray& folder) {
    const ProcessResult r =
        python(QStringLiteral("import os, sys\n"
                              "d = bytes.fromhex(sys.argv[1])\n"
                              "if not os.path.isdir(d): print('(missing)'.encode().hex())\n"
                              "for n in sorted(os.listdir(d)) if os.path.isdir(d) else []:\n"
                              "    print(n.hex())\n"),
               {QString::fromLatin1(folder.toHex())});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<QByteArray> names;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty()) names.append(QByteArray::fromHex(line));
    return names;
}

}  // namespace testing_support
