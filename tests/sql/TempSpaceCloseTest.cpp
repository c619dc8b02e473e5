// The last close of a big temporary file with no name left is handed away (TempSpace::keepAside
// and closeAside), so that neither a stopped statement nor the program's end waits for the
// kernel to free it; every other file is closed where it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "sql/TempSpace.h"

using engine::sql::TempSpace;

namespace {

constexpr qint64 kBig = 64 * 1024 * 1024;

int makeFile(const QString& path, qint64 size, bool removed) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    EXPECT_EQ(::pwrite(fd, "run", 3, size - 3), 3);
    if (removed) {
        EXPECT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    }
    return fd;
}

// Whether a descriptor of this process refers to the file (st_dev, st_ino).
bool held(dev_t dev, ino_t ino) {
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::Files | QDir::System)) {
        struct stat st {};
        if (::stat(QFile::encodeName("/proc/self/fd/" + fd).constData(), &st) == 0 &&
            st.st_dev == dev && st.st_ino == ino)
            return true;
    }
    return false;
}

}  // namespace

TEST(TempSpaceClose, OnlyABigFileWithNoNameIsHandedAway) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        qint64 size;
        bool removed;
        bool aside;
    };
    for (const Case& c : {Case{"big, removed", kBig, true, true},
                          Case{"just under the size, removed", kBig - 1, true, false},
                          Case{"big, still named", kBig, false, false}}) {
        SCOPED_TRACE(c.name);
        const int fd = makeFile(dir.filePath("run"), c.size, c.removed);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const int aside = TempSpace::keepAside(fd);
        EXPECT_EQ(aside >= 0, c.aside);
        EXPECT_EQ(::close(fd), 0);
        TempSpace::closeAside(aside);
        // Handed to a process of its own (or, failing that, a thread): no longer ours.
        while (held(st.st_dev, st.st_ino)) QThread::yieldCurrentThread();
        QFile::remove(dir.filePath("run"));
    }
    // A pipe is no temporary file.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    EXPECT_EQ(TempSpace::keepAside(pipe[0]), -1);
    EXPECT_EQ(TempSpace::keepAside(-1), -1);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// An owned file deleted through ClosesAside, as a stored result's spill is when its statement
// is stopped: the file is closed and no longer ours.
TEST(TempSpaceClose, TheDeleterOfAnOwnedFileHandsItAway) {
    QTemporaryDir dir;
    const int fd = makeFile(dir.filePath("spill"), kBig, true);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    auto* file = new QFile;
    ASSERT_TRUE(file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle));
    { std::unique_ptr<QFile, TempSpace::ClosesAside> owned(file); }
    while (held(st.st_dev, st.st_ino)) QThread::yieldCurrentThread();
}
