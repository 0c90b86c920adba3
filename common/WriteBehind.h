#pragma once

// Writes to a descriptor from a thread of its own, in the order the bytes are handed over, so
// that whoever makes the bytes goes on with the next ones while the system takes these. Small
// outputs never start the thread: until a megabyte has been handed over, each hand-over is
// written at once on the caller's thread.
//
// What is written is also handed on to the disk as it comes (on Linux, a writeback hint every
// 8 MiB), so that the final fsync finds little left to do.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class WriteBehind {
public:
    explicit WriteBehind(int fd);
    // Waits for what was handed over to be written.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes the bytes and leaves `bytes` empty, with room for the next ones. False once a
    // write has failed: nothing handed over after that is written.
    bool Hand(std::vector<char>& bytes);
    // Waits until everything handed over is written; false when a write failed.
    bool Settle();
    // The system's error number of the write that failed, else 0.
    int error();

private:
    bool WriteNow(const std::vector<char>& bytes);
    void Run();

    int fd_;
    long long handed_ = 0;
    long long writtenFrom_ = -1; // where the descriptor stood at the start
    long long written_ = 0;
    long long writebackFrom_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_; // the front one is being written while `busy_`
    std::vector<std::vector<char>> spare_;
    bool busy_ = false;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Writes all of `bytes` to the descriptor, retrying short writes; false with errno set.
bool WriteAll(int fd, const char* data, size_t size);
