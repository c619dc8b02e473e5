// Memory of the result viewer over a result of ROWS rows (default 1,000,000; five columns of
// numbers and Cyrillic texts): ours opens the viewer, presses Ctrl+End, then drags the scroll
// bar's thumb through a hundred places down and back; the peer, in the same run, is a grid that
// keeps every row it has shown, as a viewer reading forward does once the user has scrolled to
// the end. Each runs in a child process of its own; what counts is the resident memory it adds
// to the open query (VmRSS after, less VmRSS once the query is open), the median of three runs
// taken in turn.
//   result_viewer_bench [ROWS]
//   result_viewer_bench --ours ROWS | --peer ROWS     one run; prints "open_kb after_kb"
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QScrollBar>
#include <QStringList>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "query/Query.h"
#include "widgets/Application.h"
#include "wizard/Result.h"
#include "wizard/ResultModel.h"

extern char** environ;

namespace {

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void openResult(engine::Query& query, const QString& dir, long rows) {
    query.SetDatabaseName(dir + QLatin1Char('/'));
    query.SetSQL(
        {QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                        "WHERE x < %1)")
             .arg(rows),
         QStringLiteral("SELECT x AS N, 'Клиент №' || x AS CLIENT, x * 0.25 AS AMOUNT,"),
         QStringLiteral("  'Адрес, дом ' || (x % 500) || ', кв. ' || (x % 97) AS ADDRESS,"),
         QStringLiteral("  'Примечание к записи ' || x AS NOTE FROM c")});
    query.Open();
}

int runOnce(bool ours, long rows) {
    QTemporaryDir dir;
    engine::Query query;
    openResult(query, dir.path(), rows);
    const long open = residentKb();
    if (ours) {
        TfmResult viewer(nullptr, query);
        viewer.showNormal();
        if (!QTest::qWaitForWindowExposed(&viewer)) return 1;
        auto* grid = viewer.findChild<QTableView*>(QStringLiteral("DBGrid1"));
        grid->viewport()->repaint();
        const long shown = residentKb();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        grid->viewport()->repaint();
        if (grid->currentIndex().row() != rows - 1) return 1;
        QScrollBar* bar = grid->verticalScrollBar();
        for (int step = 0; step <= 200; ++step) {
            const int at = step <= 100 ? step : 200 - step;
            bar->setValue(int(qint64(bar->maximum()) * at / 100));
            grid->viewport()->repaint();
        }
        std::printf("%ld %ld %ld\n", open, residentKb(), shown);
        return 0;
    }
    // Every row's texts held, as the forward-reading grid held them after a full scroll.
    QList<QStringList> held;
    const int columns = query.FieldCount();
    for (query.First(); !query.Eof(); query.Next()) {
        QStringList texts;
        texts.reserve(columns);
        for (int c = 0; c < columns; ++c) texts << query.CurrentText(c);
        held << texts;
    }
    std::printf("%ld %ld %ld\n", open, residentKb(), open);
    return held.size() == rows ? 0 : 1;
}

// Runs this program with `mode` in a child; its growth in kB, or -1; `scrolled` gets what the
// scrolling added after the grid was first shown.
long childGrowth(const char* self, const char* mode, long rows, long& scrolled) {
    const std::string count = std::to_string(rows);
    const std::string out = QDir::tempPath().toStdString() + "/result_viewer_bench.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode),
                    const_cast<char*>(count.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    long open = 0, after = 0, shown = 0;
    FILE* f = std::fopen(out.c_str(), "r");
    const bool read = f && std::fscanf(f, "%ld %ld %ld", &open, &after, &shown) == 3;
    scrolled = after - shown;
    if (f) std::fclose(f);
    std::remove(out.c_str());
    return read ? after - open : -1;
}

long median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && (std::string(argv[1]) == "--ours" || std::string(argv[1]) == "--peer")) {
        widgets::Application app(argc, argv);
        return runOnce(std::string(argv[1]) == "--ours", std::atol(argv[2]));
    }
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    std::vector<long> ours, peer, scrolledBy;
    for (int run = 0; run < 3; ++run) {
        long scrolled = 0, unused = 0;
        ours.push_back(childGrowth(argv[0], "--ours", rows, scrolled));
        scrolledBy.push_back(scrolled);
        peer.push_back(childGrowth(argv[0], "--peer", rows, unused));
        if (ours.back() < 0 || peer.back() < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    }
    const long o = median(ours), p = median(peer);
    std::printf("result viewer, %ld rows: memory added to the open query, median of 3 runs\n",
                rows);
    std::printf(
        "  ours (Ctrl+End, thumb through 100 places and back): %8.1f MB  (runs %.1f %.1f %.1f)\n",
        o / 1024.0, ours[0] / 1024.0, ours[1] / 1024.0, ours[2] / 1024.0);
    std::printf(
        "  peer (every shown row kept, after a full scroll):   %8.1f MB  (runs %.1f %.1f %.1f)\n",
        p / 1024.0, peer[0] / 1024.0, peer[1] / 1024.0, peer[2] / 1024.0);
    std::printf("  of ours, what Ctrl+End and the thumb added once the grid was shown: %.1f MB\n",
                median(scrolledBy) / 1024.0);
    std::printf("  ratio peer/ours: %.1f\n", o > 0 ? double(p) / double(o) : 0.0);
    return 0;
}
