/*
 * Writes buffers to a descriptor in the order handed over. The first megabyte goes out on the
 * caller's thread; after that buffers go on a queue that a worker thread empties, writing outside
 * the lock and returning each emptied buffer to `spare_` for the next Hand. `mutex_` guards the
 * queue, the spares, `busy_`, `stopping_` and `error_`, and `changed_` wakes either side. After
 * the first failed write, nothing later is written.
 */
#include "common/WriteBehind.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr long long kThreadFrom = 1 << 20; // bytes handed over before the thread starts
constexpr size_t kMostWaiting = 2;         // buffers waiting while the caller fills another
constexpr long long kWritebackStep = 8 << 20;

} // namespace

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (done == 0) {
            // A write that takes nothing would loop forever, so it ends the loop with EIO set as
            // the errno the caller reports.
            errno = EIO;
            return false;
        }
        data += done;
        size -= size_t(done);
    }
    return true;
}

// lseek answers -1 on a pipe, which turns off the writeback hint.
WriteBehind::WriteBehind(int fd) : fd_(fd), writtenFrom_(::lseek(fd, 0, SEEK_CUR)) {}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(mutex_);
        // Run returns only once its queue is empty, so the join below waits for every queued
        // buffer.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool WriteBehind::Hand(std::vector<char>& bytes) {
    if (bytes.empty()) {
        return error() == 0;
    }
    handed_ += static_cast<long long>(bytes.size());
    // `handed_` already includes these bytes: a first hand-over of 2 MiB is queued and starts the
    // thread. Once the thread runs, every buffer is queued so the order holds.
    if (!thread_.joinable() && handed_ < kThreadFrom) {
        const bool written = error() == 0 && WriteNow(bytes);
        bytes.clear();
        return written;
    }
    {
        std::unique_lock lock(mutex_);
        // Back-pressure: the caller can get no further ahead than two waiting buffers plus the one
        // being written.
        changed_.wait(lock, [this] { return error_ != 0 || queue_.size() < kMostWaiting; });
        if (error_ != 0) {
            bytes.clear();
            return false;
        }
        queue_.push_back(std::move(bytes));
        bytes = std::vector<char>();
        // A recycled buffer keeps its capacity, so the caller fills it without growing a new one.
        if (!spare_.empty()) {
            bytes.swap(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
    return true;
}

bool WriteBehind::Settle() {
    std::unique_lock lock(mutex_);
    // `busy_` matters because Run pops a buffer before writing it, so an empty queue alone does
    // not mean written.
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return error_ == 0;
}

int WriteBehind::error() {
    std::lock_guard lock(mutex_);
    return error_;
}

bool WriteBehind::WriteNow(const std::vector<char>& bytes) {
    if (!WriteAll(fd_, bytes.data(), bytes.size())) {
        std::lock_guard lock(mutex_);
        error_ = errno;
        return false;
    }
    written_ += static_cast<long long>(bytes.size());
#ifdef __linux__
    // Only a hint: a failure is not an error. A descriptor that cannot seek has no ranges.
    if (writtenFrom_ >= 0 && written_ - writebackFrom_ >= kWritebackStep) {
        ::sync_file_range(fd_, writtenFrom_ + writebackFrom_, written_ - writebackFrom_,
                          SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = written_;
    }
#endif
    return true;
}

void WriteBehind::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;
        }
        busy_ = true;
        std::vector<char> bytes = std::move(queue_.front());
        queue_.pop_front();
        // After a failure, queued buffers are dropped unwritten but still recycled, and waiters
        // are woken.
        if (error_ == 0) {
            lock.unlock();
            WriteNow(bytes);
            lock.lock();
        }
        bytes.clear();
        spare_.push_back(std::move(bytes));
        busy_ = false;
        changed_.notify_all();
    }
}
