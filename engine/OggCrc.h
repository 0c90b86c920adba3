#pragma once

// The checksum every Ogg page carries: CRC-32 with polynomial 0x04c11db7, most significant bit
// first, starting from 0 and not inverted. libogg computes it eight bytes a step; this does
// sixteen, which matters when every byte of a long join is checksummed several times.

#include <cstddef>
#include <cstdint>
#include <ogg/ogg.h>

// Carries `crc` on over `size` bytes; start from 0.
std::uint32_t OggCrc(std::uint32_t crc, const unsigned char* data, std::size_t size);

// The checksum of a page as its header should hold it: over header and body, with the
// checksum field itself (bytes 22 to 25) taken as zero. The page is left as it is.
std::uint32_t OggPageCrc(const ogg_page& page);

// Stores OggPageCrc in the page's header.
void SetOggPageCrc(ogg_page* page);

// True when the checksum stored in the page's header is right.
bool OggPageCrcMatches(const ogg_page& page);
