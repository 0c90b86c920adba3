#pragma once

// What the fuzz targets share: libFuzzer's entry point, a note of whether the parser took the
// last input as sound (the corpus replay holds it against the seed's name), and a stop for a
// parser that breaks a promise of its own, which libFuzzer then reports as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

inline bool& FuzzInputRead() {
    static bool read = false;
    return read;
}

[[noreturn]] inline void FuzzBroken(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}
