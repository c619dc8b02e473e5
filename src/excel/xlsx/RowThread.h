// The rows of a streaming sheet written on a thread of their own: while the caller fills the
// sheet (reads its table, types the cells), the library writes the rows handed over before.
// A row handed over is copied into a block; a full block goes to the thread. At most
// kBlocksWaiting blocks wait for it (the caller waits when they do), each of at most
// kBlockRows rows and about kBlockBytes bytes, so the memory stays that of a few blocks however
// long the sheet is.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "excel/Sheet.h"

namespace excel {

class XlsxSheetWriter;

class RowThread {
public:
    static constexpr std::size_t kBlockRows = 512;
    static constexpr std::size_t kBlockBytes = 1 << 20;
    static constexpr std::size_t kBlocksWaiting = 2;

    // Starts the thread, which writes to `writer` (kept for the thread's life).
    explicit RowThread(XlsxSheetWriter& writer);
    // Stops the thread; rows not yet written are dropped.
    ~RowThread();
    RowThread(const RowThread&) = delete;
    RowThread& operator=(const RowThread&) = delete;

    // Copies a row and its texts for the thread. The writer's failure on an earlier row is
    // raised here, once; rows after it are dropped.
    void add(const SheetRow& row, const CellTexts& texts);
    // Has every row written and ends the thread (the save-progress hook runs meanwhile); raises
    // the writer's failure if it has not been raised yet. The writer is the caller's again.
    void finish();

private:
    struct Block {
        std::vector<SheetRow> rows;  // the first `used` are this block's; the rest keep room
        std::size_t used = 0;
        std::size_t bytes = 0;
        CellTexts texts;
    };

    void run();
    void send();  // the block being filled to the thread
    void raiseFailure();

    XlsxSheetWriter& m_writer;
    std::unique_ptr<Block> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Block>> m_waiting;  // for the thread, in order
    std::vector<std::unique_ptr<Block>> m_spare;   // written, for reuse
    std::exception_ptr m_failure;
    bool m_failureRaised = false;
    bool m_closing = false;   // no block comes after those waiting
    bool m_dropping = false;  // stop without writing what waits
    std::thread m_thread;
};

}  // namespace excel
