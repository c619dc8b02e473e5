// Replacing files: the one way every output of the program (the text file, the workbook, a new
// table with its companion files) takes the place of the file the user named.
//
// - New content is built under a temporary name in the folder of the target's file, flushed to
//   the disk (file and folder), then moved over the target. Every temporary file and folder
//   starts with kTempPrefix, so that what an export killed outright left behind is easy to find.
// - A set of files (a table, its .MB/.DBT/.FPT, its .PX) moves as a set: when one move fails,
//   the ones already made are undone, and the old files are all as they were.
// - A symbolic link (or a chain of them) is followed: the file it names is replaced and the
//   link stays. A replaced file keeps its permission bits, and its owner where allowed; a new
//   companion of an existing table takes the table's.
// - An existing pipe, device or socket is written into in place, never replaced; so is whatever
//   a descriptor names (/dev/stdout, /dev/fd/N), and standard output itself.
// - Every failure is an IoError naming the user's file, the action and the system's reason.
//
// While commit() moves files, SIGINT, SIGTERM and SIGHUP wait; a program that wants its
// temporary files removed when it is interrupted calls removeTemporaryFilesOnSignals().
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace io {

// The prefix of every temporary file and folder: ".velloran-".
inline constexpr char kTempPrefix[] = ".velloran-";

// Where a name the user chose leads.
struct Target {
    QString chosen;  // the name as given: what messages show
    QString real;    // absolute, after following every symbolic link; may not exist yet
    bool exists = false;
    bool inPlace = false;  // an existing pipe, device or socket: written into, never replaced
    // A regular file that a descriptor of a process holds (/dev/stdout redirected to a file):
    // written into in place too, at its end, as its holder writes it.
    bool appended = false;
    mode_t mode = 0;  // of the existing file
    uid_t uid = 0;
    gid_t gid = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// Follows `path` through its symbolic links (at most 40) to the file they name. Throws IoError
// (`action`) for a loop of links, a folder, or an existing file that cannot be written.
Target resolveTarget(const QString& path, const QString& action);

// True when both names lead to one existing file (same device and inode).
bool sameFile(const QString& a, const QString& b);

class Replacement {
public:
    // `action` opens every error message of the set: "Не могу создать файл", ...
    explicit Replacement(QString action = QStringLiteral("Не могу создать файл"));
    // Without commit(), every temporary file and folder of the set is removed and the targets
    // stay as they were.
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // A file written in one stream.
    class Output {
    public:
        void write(const char* data, qsizetype size);

    private:
        friend class Replacement;
        explicit Output(std::size_t member) : m_member(member) {}
        Replacement* m_set = nullptr;
        std::size_t m_member;
    };

    // The new content of `target`: a temporary file beside the file target names, or, for a
    // pipe or a device, the target itself, opened for writing.
    Output& create(const QString& target);
    // Standard output, written into as the records come; its errors name "стандартный вывод".
    // Nothing of it can be taken back: a failed export has written what it wrote.
    Output& createStandardOutput();
    // A new folder beside the file `target` names (in the temporary folder when it is a pipe
    // or a device), for writers that make their files by name under the final names. Removed
    // with what is left in it.
    QString stagingFolder(const QString& target);
    // `built`, a file in a staging folder of this set, takes the place of `target`. Where
    // `target` does not exist yet and `like` (the main file of a table, for a new companion)
    // does, the new file gets the mode and owner of `like`'s file, as a replaced one keeps its
    // own.
    void adopt(const QString& built, const QString& target, const QString& like = {});
    // An existing file that goes away with the set (a companion the new table no longer has).
    void remove(const QString& target);
    // The targets the set holds, resolved: what they name after their links.
    std::vector<Target> targets() const;

    // Flushes every new file, then moves all of them into place; a failure undoes the moves
    // made and throws IoError. An error of a write before commit comes from write().
    void commit();

private:
    struct Member;
    std::size_t addMember(const QString& target);
    void discard() noexcept;
    // The steps of commit().
    void prepare(Member& m);
    std::vector<std::size_t> moveOrder() const;
    int moveIntoPlace(Member& m);
    [[noreturn]] void undoMoves(const std::vector<std::size_t>& moved, const Member& failed,
                                int err);
    void syncFolders(const std::vector<std::size_t>& moved);
    void dropOldContents();

    QString m_action;
    std::vector<std::unique_ptr<Member>> m_members;
    std::vector<std::unique_ptr<Output>> m_outputs;
    std::vector<QByteArray> m_staging;  // folders, local encoding
    std::vector<int> m_stagingSlots;
    bool m_committed = false;
};

// Installs handlers of SIGINT, SIGTERM and SIGHUP that remove every temporary file and folder
// of the sets alive, then end the program by that signal (its usual exit status). SIGPIPE and
// SIGXFSZ are ignored, so that a closed pipe or a file-size limit fails the write with an error
// instead of ending the program with its temporary files left behind.
void removeTemporaryFilesOnSignals();
// What the handlers do: removes the temporary files and folders of the sets alive. Safe to call
// from a signal handler.
void removeTemporaryFiles() noexcept;

// Test seam: called before every move commit() makes over a target (from, to, local
// encoding); answering an errno value makes that move fail with it, 0 lets it happen. nullptr
// removes the hook. Returns the previous one.
using MoveHook = int (*)(const char* from, const char* to);
MoveHook setMoveHook(MoveHook hook);

}  // namespace io
