#pragma once

// What the fuzz targets share: libFuzzer's entry point, a note of whether the parser took the
// last input as sound (the corpus replay holds it against the seed's name), and a stop for a
// parser that breaks a promise of its own, which libFuzzer then reports as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

inline bool& FuzzInputRead() {
    static bool read = false;
    return read;
}

[[noreturn]] inline void FuzzBroken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// The bytes in a file in memory that /proc/self/fd names: parsers that open files by name read
// it, and nothing touches the disk between runs.
inline int FuzzMemoryFile(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) {
        FuzzBroken("memfd_create failed");
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            FuzzBroken("cannot write the memory file");
        }
        written += std::size_t(n);
    }
    return fd;
}
