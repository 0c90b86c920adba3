#pragma once

// The checksum every Ogg page carries: CRC-32 with polynomial 0x04c11db7, most significant bit
// first, starting from 0 and not inverted. libogg computes it eight bytes a step from tables;
// a join checksums every byte several times (scan, splice, write, verify), so here it is
// sixteen bytes a step, and on x86-64 processors with carry-less multiply (PCLMULQDQ) 64 bytes
// a step by folding, several times faster again.

#include <cstddef>
#include <cstdint>
#include <ogg/ogg.h>

// Carries `crc` on over `size` bytes; start from 0.
std::uint32_t OggCrc(std::uint32_t crc, const unsigned char* data, std::size_t size);

// The same from tables alone, as OggCrc works where the processor cannot fold.
std::uint32_t OggCrcByTables(std::uint32_t crc, const unsigned char* data, std::size_t size);

// The checksum of a page as its header should hold it: over header and body, with the
// checksum field itself (bytes 22 to 25) taken as zero. The page is left as it is.
std::uint32_t OggPageCrc(const ogg_page& page);

// Stores OggPageCrc in the page's header.
void SetOggPageCrc(ogg_page* page);

// True when the checksum stored in the page's header is right.
bool OggPageCrcMatches(const ogg_page& page);
