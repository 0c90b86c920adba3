/*
 * Computes the Ogg page checksum, a CRC-32 on polynomial 0x04c11db7 that shifts most-significant
 * bit first, starts from 0 and has no final xor. The table path consumes 16 bytes per round using
 * sixteen tables built at compile time. On x86-64 under GCC or Clang, on a CPU with PCLMUL and
 * SSSE3, inputs of 128 bytes or more are folded instead with carry-less multiplies down to 16
 * bytes, which the tables then finish. OggPageCrc checksums a page with its four stored checksum
 * bytes taken as zero. SetOggPageCrc writes that value and OggPageCrcMatches compares against it.
 */
#include "ogg/OggCrc.h"

#include "common/ByteOrder.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define OGG_CRC_FOLDING 1
#endif

namespace {

constexpr int kSlices = 16;
constexpr std::uint32_t kPolynomial = 0x04c11db7;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// tables[k][b]: the checksum of byte b followed by k zero bytes.
constexpr Tables MakeTables() {
    // tables[0] is the plain byte table: the byte is shifted to the top, then eight
    // shift-and-reduce steps. Each next table appends one zero byte to the previous one.
    Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        tables[0][b] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t prev = tables[size_t(k - 1)][b];
            tables[size_t(k)][b] = (prev << 8) ^ tables[0][prev >> 24];
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

// Advances the checksum by one byte.
constexpr std::uint32_t Step(std::uint32_t crc, unsigned char byte) {
    return (crc << 8) ^ kTables[0][(crc >> 24) ^ byte];
}

#ifdef OGG_CRC_FOLDING

// x^n mod the polynomial, bit i standing for x^i.
constexpr std::uint64_t PowerOfX(int n) {
    // Starts at x^0 and multiplies by x n times, reducing whenever bit 31 carries out.
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    }
    return r;
}

// Folding: with the bytes of each 16-byte block turned round so that bit i stands for x^i, a
// block 128 * k bits ahead of the end is worth its high half times x^(128k + 64) plus its
// low half times x^(128k), both taken mod the polynomial: two carry-less multiplies.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i block, __m128i constants) {
    // Selector 0x00 multiplies the low halves of block and constants, and 0x11 the high halves.
    return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                         _mm_clmulepi64_si128(block, constants, 0x11));
}

// Loads 16 unaligned bytes and reverses them, so the first byte of data lands in the top byte.
__attribute__((target("pclmul,ssse3"))) inline __m128i Turned(const unsigned char* data,
                                                              __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), reverse);
}

__attribute__((target("pclmul,ssse3"))) std::uint32_t
FoldingCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The low half x^128 pairs with a block's low half and the high half x^192 with its high half:
    // one block ahead. by512 moves four blocks ahead.
    const __m128i by128 = _mm_set_epi64x(PowerOfX(192), PowerOfX(128));
    const __m128i by512 = _mm_set_epi64x(PowerOfX(576), PowerOfX(512));
    // Four blocks in flight, so that the multiplies overlap; the running checksum goes into the
    // first bytes.
    __m128i a0 = _mm_xor_si128(Turned(data, reverse), _mm_set_epi32(int(crc), 0, 0, 0));
    __m128i a1 = Turned(data + 16, reverse);
    __m128i a2 = Turned(data + 32, reverse);
    __m128i a3 = Turned(data + 48, reverse);
    // The four loads need 64 bytes; OggCrc only calls here with 128 or more.
    std::size_t done = 64;
    // Each lane jumps 64 bytes ahead. With 200 bytes, done goes 64, 128, 192 and stops, leaving 8
    // bytes.
    for (; done + 64 <= size; done += 64) {
        a0 = _mm_xor_si128(Fold(a0, by512), Turned(data + done, reverse));
        a1 = _mm_xor_si128(Fold(a1, by512), Turned(data + done + 16, reverse));
        a2 = _mm_xor_si128(Fold(a2, by512), Turned(data + done + 32, reverse));
        a3 = _mm_xor_si128(Fold(a3, by512), Turned(data + done + 48, reverse));
    }
    // Folds the four lanes into one, each step one block ahead.
    __m128i a = _mm_xor_si128(Fold(a0, by128), a1);
    a = _mm_xor_si128(Fold(a, by128), a2);
    a = _mm_xor_si128(Fold(a, by128), a3);
    for (; done + 16 <= size; done += 16) {
        a = _mm_xor_si128(Fold(a, by128), Turned(data + done, reverse));
    }
    // What is left is a 128-bit message with the same checksum.
    alignas(16) unsigned char rest[16];
    // Turning the bytes back restores message order for the table path.
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a, reverse));
    // The folded block is checksummed from 0, then the tail under 16 bytes continues from there.
    return OggCrcByTables(OggCrcByTables(0, rest, 16), data + done, size - done);
}

bool CanFold() {
    // Static, so the CPU is probed once.
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return can;
}

#endif

} // namespace

std::uint32_t OggCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#ifdef OGG_CRC_FOLDING
    if (size >= 128 && CanFold()) {
        return FoldingCrc(crc, data, size);
    }
#endif
    return OggCrcByTables(crc, data, size);
}

// Byte j of a 16-byte round is followed by 15 - j bytes, so it uses table 15 - j. The running
// checksum is xored into the first four bytes, most significant first.
std::uint32_t OggCrcByTables(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    const auto& t = kTables;
    while (size >= kSlices) {
        const std::uint32_t lead =
            crc ^ (std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                   std::uint32_t(data[2]) << 8 | data[3]);
        crc = t[15][lead >> 24] ^ t[14][(lead >> 16) & 0xFF] ^ t[13][(lead >> 8) & 0xFF] ^
              t[12][lead & 0xFF] ^ t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
              t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^
              t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
        data += kSlices;
        size -= kSlices;
    }
    while (size-- > 0) {
        crc = Step(crc, *data++);
    }
    return crc;
}

// Header bytes 22-25 hold the checksum itself, so they count as four zeros.
std::uint32_t OggPageCrc(const ogg_page& page) {
    constexpr unsigned char kZeros[4] = {};
    std::uint32_t crc = OggCrc(0, page.header, 22);
    crc = OggCrc(crc, kZeros, 4);
    crc = OggCrc(crc, page.header + 26, std::size_t(page.header_len - 26));
    return OggCrc(crc, page.body, std::size_t(page.body_len));
}

void SetOggPageCrc(ogg_page* page) {
    const std::uint32_t crc = OggPageCrc(*page);
    for (int i = 0; i < 4; ++i) {
        // Stored little-endian, the order Le32 reads back in OggPageCrcMatches.
        page->header[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
}

bool OggPageCrcMatches(const ogg_page& page) {
    const std::uint32_t stored = Le32(page.header + 22);
    return stored == OggPageCrc(page);
}
