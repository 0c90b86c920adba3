// Without libFuzzer, a fuzz target is a test: it runs every file of the seed folder given on
// the command line once, so `make test` and the sanitizer build replay the corpus. A seed named
// ok-* must be read and one named bad-* refused; any other must only pass without a fault.

#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED-FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.is_regular_file()) {
            seeds.push_back(entry.path());
        }
    }
    std::sort(seeds.begin(), seeds.end());
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", argv[1]);
        return 1;
    }
    int wrong = 0;
    for (const auto& seed : seeds) {
        std::ifstream in(seed, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        const std::string name = seed.filename().string();
        std::printf("%s: ", name.c_str());
        std::fflush(stdout); // a seed that brings the run down is named before it does
        FuzzInputRead() = false;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const bool read = FuzzInputRead();
        const bool right =
            !(name.starts_with("ok-") && !read) && !(name.starts_with("bad-") && read);
        std::printf("%s, %s\n", read ? "read" : "refused", right ? "as named" : "NOT AS NAMED");
        wrong += right ? 0 : 1;
    }
    std::printf("%zu seeds, %d not as their names say\n", seeds.size(), wrong);
    return wrong == 0 ? 0 : 1;
}
