// Helpers of the velloran-export process tests: the program, a run in a chosen folder with a
// changed environment, and the files of a folder.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

#include "common/Support.h"

namespace cli_test {

inline QString exporter() {
    return testing_support::binaryPath(QStringLiteral("src/cli/velloran-export"));
}

// Runs a program in `workDir` with the environment changed by `set` (an empty value removes
// the variable).
inline testing_support::ProcessResult runIn(const QString& program, const QStringList& args,
                                            const QString& workDir,
                                            const QList<std::pair<QString, QString>>& set = {},
                                            int timeoutMs = -1) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : set) {
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.start(program, args);
    testing_support::ProcessResult r;
    if (!process.waitForStarted(-1)) return r;
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return r;
}

// The files below `root` (hidden ones too), as paths relative to it, sorted.
inline QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

}  // namespace cli_test
