/*
 * Blocks of copied rows travel in a circle: add fills m_filling on the caller's thread, send
 * queues it in m_waiting, run writes it and lays it, emptied, on m_spare, from where send takes it
 * again. The mutex guards the queue, the spares, the failure and the flags, and m_changed wakes
 * either side. A finish has to follow the last add, since the destructor drops the blocks still
 * waiting.
 */
#include "excel/xlsx/RowThread.h"

#include <utility>

#include "excel/SaveProgress.h"
#include "excel/xlsx/XlsxWriter.h"

namespace excel {

RowThread::RowThread(XlsxSheetWriter& writer)
    : m_writer(writer), m_filling(std::make_unique<Block>()), m_thread([this] { run(); }) {}

RowThread::~RowThread() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_dropping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void RowThread::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_dropping || m_closing || !m_waiting.empty(); });
        // Closing alone does not end the loop while blocks wait, so finish gets the queued ones
        // handled.
        if (m_dropping || m_waiting.empty()) return;
        std::unique_ptr<Block> block = std::move(m_waiting.front());
        m_waiting.pop_front();
        const bool failed = bool(m_failure);
        lock.unlock();
        m_changed.notify_all();
        std::exception_ptr failure;
        // After a failure blocks are still taken and emptied, so a send waiting for a free place
        // does not hang.
        if (!failed) {
            try {
                for (std::size_t i = 0; i < block->used; ++i)
                    m_writer.writeRow(block->rows[i], block->texts);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The rows stay in the vector, so their cells' memory serves the next filling.
        block->used = 0;
        block->bytes = 0;
        block->texts.clear();
        lock.lock();
        if (failure) m_failure = failure;
        m_spare.push_back(std::move(block));
    }
}

void RowThread::raiseFailure() {
    // Under the lock.
    if (m_failure && !std::exchange(m_failureRaised, true)) std::rethrow_exception(m_failure);
}

void RowThread::add(const SheetRow& row, const CellTexts& texts) {
    saveProgressTick();
    Block& b = *m_filling;
    if (b.used == b.rows.size()) b.rows.emplace_back();
    SheetRow& copy = b.rows[b.used++];
    copy.row = row.row;
    copy.cells.assign(row.cells.begin(), row.cells.end());
    for (Cell& cell : copy.cells) {
        if (cell.kind != CellKind::Text) continue;
        const std::string_view text = texts.of(cell);
        cell.text = b.texts.append(text);
    }
    b.bytes += sizeof(Cell) * row.cells.size();
    // The test follows the copy, so a block may pass kBlockBytes by its last row.
    if (b.used >= kBlockRows || b.bytes + b.texts.bytes() >= kBlockBytes) send();
}

void RowThread::send() {
    std::unique_lock lock(m_mutex);
    raiseFailure();
    m_changed.wait(lock, [this] { return m_waiting.size() < kBlocksWaiting; });
    m_waiting.push_back(std::move(m_filling));
    if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        m_filling = std::make_unique<Block>();
    }
    lock.unlock();
    m_changed.notify_all();
}

void RowThread::finish() {
    if (m_filling->used) send();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    // Joined without the lock, which run needs in order to end.
    runKeepingProgress([this] { m_thread.join(); });
    std::lock_guard lock(m_mutex);
    raiseFailure();
}

}  // namespace excel
