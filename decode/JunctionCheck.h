#pragma once

#include <QString>
#include <atomic>
#include <vector>

#include "ogg/OggPackets.h"

// Proves that a joined file decodes across each of `positions` (its junctions between inputs,
// in samples at `rate`, the rate decoders play the stream at: 48 kHz for Opus), with the
// program's own decoder (decode/AudioDecoder) opened once on `fd`: for each junction it seeks to
// a couple of packets before it, which starts the codec afresh, and decodes to a couple of
// packets after it. The stream must be `codec` at `rate`. `fd` stays the caller's, open, its
// offset untouched; the file's name plays no part, so a file renamed or replaced meanwhile is
// still the one checked.
//
// Empty when every junction decodes without an error and without a gap in the pages, else what
// went wrong where: "the joined file cannot be decoded at 12.345 s: ...". `stop`, when given
// and set, ends the check early with "stopped"; it is looked at before every junction.
// Junctions in ascending order cost least (the Speex decoder walks forward to each).
QString CheckJunctions(int fd, OggCodec codec, const std::vector<qint64>& positions, int rate,
                       const std::atomic<bool>* stop = nullptr);
