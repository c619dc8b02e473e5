/*
 * Runs other programs as child processes and wraps the Python checks and file helpers of the tests
 * around that. run() feeds the child's input and collects both outputs in one poll loop, then
 * reaps the child; python() calls it, and the encoding, dBase, workbook, removal and listing
 * helpers pass their scripts to python(). The file helpers come in two kinds: those taking a
 * QString use Qt and throw on failure, and those taking bytes call the system directly, for names
 * that Qt cannot carry.
 */
#include "Support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace testing_support {

// The root is fixed when the tests are compiled, so the result does not depend on the current
// folder. A path that is already absolute comes back unchanged.
QString sourcePath(const QString& relative) {
    return QDir(QStringLiteral(VELLORAN_SOURCE_DIR)).absoluteFilePath(relative);
}

QString binaryPath(const QString& relative) {
    return QDir(QStringLiteral(VELLORAN_BINARY_DIR)).absoluteFilePath(relative);
}

// The child is started by posix_spawn, not by fork (as QProcess does): ThreadSanitizer cannot
// follow a fork of a process whose threads have run, and glibc's posix_spawn runs the child
// apart from the parent's state until it execs.
ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input,
                  int timeoutMs) {
    ProcessResult result;
    // argv points into the bytes held by words, so words is filled before the pointers are taken
    // and outlives the spawn.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : args) words.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 makes as
    // 0, 1 and 2 stay open. A child that inherited the write end of its own input would never see
    // that input end.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent now drops its copies of the child's ends. If it kept a write end of an output
    // pipe, reading that pipe would never reach end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawnp returns the error number itself. The exit code stays -1.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        result.err = ("cannot start " + program).toUtf8();
        return result;
    }

    // A child that ends without reading all its input must not end this process by SIGPIPE:
    // the signal is held while writing, and one that came is taken before it is let through.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool brokenPipe = false;
    qsizetype written = 0;
    int toChild = in[1];
    // With no input the pipe is closed at once, so the child reads end of file. Otherwise writing
    // must not block: a child stuck on a full output pipe would stop reading, and both sides would
    // wait for each other.
    if (input.isEmpty()) {
        ::close(toChild);
        toChild = -1;
    } else {
        ::fcntl(toChild, F_SETFL, ::fcntl(toChild, F_GETFL) | O_NONBLOCK);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    int fromOut = out[0], fromErr = err[0];
    // Runs until both outputs have ended and the input is delivered or refused. A descriptor that
    // is finished becomes -1 and is left out of the next poll.
    while (fromOut >= 0 || fromErr >= 0 || toChild >= 0) {
        pollfd fds[3];
        int n = 0;
        if (fromOut >= 0) fds[n++] = {fromOut, POLLIN, 0};
        if (fromErr >= 0) fds[n++] = {fromErr, POLLIN, 0};
        if (toChild >= 0) fds[n++] = {toChild, POLLOUT, 0};
        // -1 makes poll wait without limit, which is what a negative timeoutMs asks for.
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Held at 0 or more, since a negative wait would mean forever: with a timeout of 200
            // ms and 250 ms gone, left is -50 and poll gets 0.
            wait = int(std::max<qint64>(0, left.count()));
        }
        const int ready = ::poll(fds, nfds_t(n), wait);
        // The next round works out the remaining time afresh, so signals do not lengthen the
        // deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // revents can also report a hang-up or an error that was not asked for. Those go on to
            // the read or write below, which finds the end or the failure.
            if (!fds[i].revents) continue;
            if (fds[i].fd == toChild) {
                // A write may take only part: if 65536 of 100000 bytes are accepted, the next
                // round offers the remaining 34464.
                const ssize_t w =
                    ::write(toChild, input.constData() + written, size_t(input.size() - written));
                if (w > 0) written += w;
                // Closing after the last byte is how the child learns that its input has ended. A
                // full pipe or an interrupted write is tried again instead.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    brokenPipe = brokenPipe || (w < 0 && errno == EPIPE);
                    ::close(toChild);
                    toChild = -1;
                }
                continue;
            }
            char buffer[65536];
            const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            QByteArray& sink = fds[i].fd == fromOut ? result.out : result.err;
            // Zero bytes mean end of file; that and a real read error both fall through to the
            // close.
            if (r > 0) {
                sink.append(buffer, r);
                continue;
            }
            ::close(fds[i].fd);
            (fds[i].fd == fromOut ? fromOut : fromErr) = -1;
        }
    }
    for (const int fd : {toChild, fromOut, fromErr})
        if (fd >= 0) ::close(fd);
    // Only a write that failed with EPIPE left a SIGPIPE pending. The zero timeout takes it
    // without waiting, and it must be gone before the old mask returns, or it would be delivered
    // then.
    if (brokenPipe) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A child killed here is still reaped by the waitpid below, so no zombie remains.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        // Partial output is dropped so that it cannot pass for a complete answer; the exit code
        // stays -1.
        result.out.clear();
        result.err = ("timed out: " + program).toUtf8();
        return result;
    }
    // A child ended by a signal has no exit status and reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessResult python(const QString& script, const QStringList& args) {
    return run(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
}

// The script writes to the binary stdout, so the encoded bytes arrive without a second encoding. A
// refusal marks the test failed but does not stop it: the caller still gets whatever was output.
QByteArray pythonEncode(const QString& text, const QString& codec) {
    const auto r = python(
        QStringLiteral("import sys; sys.stdout.buffer.write(sys.argv[1].encode(sys.argv[2]))"),
        {text, codec});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

ProcessResult dbfread(const QString& path, const QString& script, const QString& options,
                      const QStringList& args) {
    // The options are pasted into the script as source text: encoding='cp1251' gives t =
    // dbfread.DBF(sys.argv[1], encoding='cp1251'). The path takes sys.argv[1], which is why args
    // begin at sys.argv[2].
    const QString open = options.isEmpty() ? QStringLiteral("t = dbfread.DBF(sys.argv[1])\n")
                                           : "t = dbfread.DBF(sys.argv[1], " + options + ")\n";
    return python(QStringLiteral("import sys, datetime, dbfread\n"
                                 "sys.stdout.reconfigure(encoding='utf-8')\n") +
                      open + script,
                  QStringList{path} + args);
}

// sys.exit with a text prints it to standard error and exits with 1, and that text becomes the
// result. The minimum of five members keeps two equally incomplete packages from counting as a
// match.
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
    // Throwing keeps a missing file distinct from an empty one.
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
    // A marker instead of an exception lets a test compare absence like any other content.
    if (fd < 0) return "(missing)";
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    ::close(fd);
    return data;
}

// The ASSERT macros need a function returning void, and they leave only this helper: the calling
// test runs on after the failure.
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
    // ignore_errors makes a folder that is already gone no failure.
    const ProcessResult r =
        python(QStringLiteral("import shutil, sys\n"
                              "shutil.rmtree(bytes.fromhex(sys.argv[1]), ignore_errors=True)\n"),
               {QString::fromLatin1(folder.toHex())});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

QList<QByteArray> openFilesBeginningWith(const QByteArray& prefix) {
    QList<QByteArray> found;
    for (int fd = 0; fd < 4096; ++fd) {
        // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is
        // never offered. Numbers that are not open make readlink fail and are skipped.
        char link[4096] = {};
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        if (::readlink(path.constData(), link, sizeof link - 1) > 0 &&
            QByteArray(link).startsWith(prefix))
            found.append(link);
    }
    return found;
}

QList<QByteArray> pythonListing(const QByteArray& folder) {
    // Each name is printed as hex on its own line, so a name holding a line break or bytes that
    // are not UTF-8 survives: "a", newline, "b" travels as 610a62.
    const ProcessResult r =
        python(QStringLiteral("import os, sys\n"
                              "d = bytes.fromhex(sys.argv[1])\n"
                              "if not os.path.isdir(d): print('(missing)'.encode().hex())\n"
                              "for n in sorted(os.listdir(d)) if os.path.isdir(d) else []:\n"
                              "    print(n.hex())\n"),
               {QString::fromLatin1(folder.toHex())});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<QByteArray> names;
    // The split leaves an empty piece after the last line break, which is not a name.
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty()) names.append(QByteArray::fromHex(line));
    return names;
}

}  // namespace testing_support
