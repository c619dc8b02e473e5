// velloran-export: see ExportCommand.h. Needs no display.
#include <unistd.h>

#include <QCoreApplication>
#include <QIODevice>
#include <QTextStream>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/ExportCommand.h"
#include "core/LocalPath.h"
#include "io/Replacement.h"

namespace {

// Standard error as the user reads it: a byte of a file name that is not UTF-8 shows as \xHH.
class ReadableStderr : public QIODevice {
public:
    ReadableStderr() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const QByteArray shown = engine::readableBytes(QByteArray(data, size), &m_carry);
        for (qsizetype done = 0; done < shown.size();) {
            const ssize_t n = ::write(2, shown.constData() + done, size_t(shown.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
        }
        return size;
    }

private:
    QByteArray m_carry;  // the start of a character the next write completes
};

}  // namespace

int main(int argc, char** argv) {
    // Ctrl-C, kill and a closed terminal remove the export's temporary files, then end the
    // program by their signal.
    io::removeTemporaryFilesOnSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velloran-export"));
    QTextStream out(stdout);
    ReadableStderr readableStderr;
    QTextStream err(&readableStderr);
    out.setEncoding(QStringConverter::Utf8);
    err.setEncoding(QStringConverter::Utf8);
    // The arguments as the system gave them: a file name that is not UTF-8 keeps its bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(engine::pathFromLocal(argv[i]));
    const int code = cli::runExportCommand(arguments, out, err);
    out.flush();
    err.flush();
    if (code == cli::ExitReaderGone) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return code;
}
