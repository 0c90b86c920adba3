/*
 * Computes the Ogg page checksum sixteen bytes per step from tables built at compile time, with a
 * byte-at-a-time tail. The page functions feed header and body through OggCrc with the checksum
 * field read as zeros. They then store or compare the result little-endian in header bytes 22 to
 * 25.
 */
#include "engine/OggCrc.h"

#include <array>

namespace {

constexpr int kSlices = 16;
constexpr std::uint32_t kPolynomial = 0x04c11db7;

using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// tables[k][b]: the checksum of byte b followed by k zero bytes.
constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b << 24;
        for (int bit = 0; bit < 8; ++bit) {
            // Shifts one bit at a time and folds in the polynomial whenever the top bit falls out.
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        tables[0][b] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint32_t prev = tables[size_t(k - 1)][b];
            // Carries an entry of the previous table through one more zero byte.
            tables[size_t(k)][b] = (prev << 8) ^ tables[0][prev >> 24];
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

constexpr std::uint32_t Step(std::uint32_t crc, unsigned char byte) {
    return (crc << 8) ^ kTables[0][(crc >> 24) ^ byte];
}

} // namespace

std::uint32_t OggCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    const auto& t = kTables;
    while (size >= kSlices) {
        // The first four bytes are XORed into the 32-bit register, and each of the sixteen bytes
        // is looked up in the table for how many bytes follow it: data[0] in t[15], down to
        // data[15] in t[0].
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
    // The at most 15 remaining bytes go one at a time, so 37 bytes take two blocks and then five
    // steps.
    while (size-- > 0) {
        crc = Step(crc, *data++);
    }
    return crc;
}

std::uint32_t OggPageCrc(const ogg_page& page) {
    constexpr unsigned char kZeros[4] = {};
    std::uint32_t crc = OggCrc(0, page.header, 22);
    crc = OggCrc(crc, kZeros, 4);
    // Relies on the header being at least 26 bytes long, as every Ogg page header is.
    crc = OggCrc(crc, page.header + 26, std::size_t(page.header_len - 26));
    return OggCrc(crc, page.body, std::size_t(page.body_len));
}

void SetOggPageCrc(ogg_page* page) {
    const std::uint32_t crc = OggPageCrc(*page);
    for (int i = 0; i < 4; ++i) {
        page->header[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
}

bool OggPageCrcMatches(const ogg_page& page) {
    const std::uint32_t stored =
        std::uint32_t(page.header[22]) | std::uint32_t(page.header[23]) << 8 |
        std::uint32_t(page.header[24]) << 16 | std::uint32_t(page.header[25]) << 24;
    return stored == OggPageCrc(page);
}
