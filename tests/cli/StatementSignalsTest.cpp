// velloran-export stopped by a signal while its statement runs: the statement ends, the command
// exits with its failure status and leaves no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "common/Support.h"

using namespace testing_support;

namespace {

TEST(CliStatementSignals, ASignalStopsTheRunningStatementWithExitOne) {
    // The stored result spilling, and SQLite's sort runs spilling; wide rows make sort runs
    // big enough to be closed by a process of their own.
    const struct {
        int signal;
        const char* tail;
    } cases[] = {{SIGINT, "SELECT x FROM c"},
                 {SIGTERM, "SELECT x FROM c"},
                 {SIGINT, "SELECT x FROM c ORDER BY x DESC"},
                 {SIGTERM, "SELECT x, zeroblob(500) || x FROM c ORDER BY x DESC"}};
    for (const auto& [signal, tail] : cases) {
        SCOPED_TRACE(QString("%1, %2").arg(signal).arg(tail).toStdString());
        QTemporaryDir dir, temp;
        QFile::copy(sourcePath("samples/CLIENTS.DB"), dir.filePath("CLIENTS.DB"));
        writeFile(dir.filePath("endless.sql"),
                  QByteArray("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) ") +
                      tail + "\n");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp.path());
        p.setProcessEnvironment(env);
        p.start(binaryPath("src/cli/velloran-export"),
                {"-q", dir.filePath("endless.sql"), "-t", dir.filePath("out.txt"),
                 dir.filePath("CLIENTS.DB")});
        ASSERT_TRUE(p.waitForStarted());
        // Long enough for the rows to spill to the temporary folder (SQLite's too: TMPDIR).
        EXPECT_FALSE(p.waitForFinished(1500));
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(-1));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.startsWith("velloran-export: Ошибка выполнения SQL-оператора!\n"))
            << err.toStdString();
        EXPECT_TRUE(err.contains("выполнение запроса прервано пользователем")) << err.toStdString();
        EXPECT_EQ(
            QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"CLIENTS.DB", "endless.sql"}));
    }
}

}  // namespace
