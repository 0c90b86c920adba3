#pragma once

#include <QString>
#include <atomic>
#include <vector>

#include "ogg/OggPackets.h"

// Decodes about a second around each of `positions` (in samples, at the rate decoders play the
// stream at) with the codec's own library: vorbisfile, opusfile or libFLAC. Empty when every
// junction decodes without an error, else what went wrong where. Speex is not checked. Many
// junctions are checked on several threads, in runs of neighbouring junctions. `stop`, when
// given and set, ends the check early with "stopped".
QString CheckJunctions(const QString& path, OggCodec codec, const std::vector<qint64>& positions,
                       int rate, const std::atomic<bool>* stop = nullptr);
