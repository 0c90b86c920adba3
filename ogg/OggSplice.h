#pragma once

// Joins the audio of several Ogg links into one new logical stream without decoding: packets are
// copied in order (a page that holds whole packets and none that needs care goes out as it is,
// with a new header), granules are worked out from the packets themselves, the first input's
// headers (with the caller's comments) lead, and the last granule ends the result exactly where
// the last input's audio ends.
//
// What cannot survive inside one stream is kept small: a later input's pre-skip (Opus) or its
// first packet's overlap with the previous input's last one (Vorbis) plays, and an input's own
// end trim plays unless whole packets lie past its audio (those are left out).

#include "ogg/OggScan.h"

#include <atomic>
#include <functional>
#include <vector>

struct OggSpliceInput {
    QString path;
    FileIdentity identity; // as scanned; checked again before the file is read
    OggLink link;
};

struct OggSpliceResult {
    bool ok = false;
    bool cancelled = false;
    QString reason;
    int failedInput = -1; // index of the input at fault, when one is
    qint64 totalSamples = 0;
    qint64 finalGranule = 0;
    // Where each input's audio starts in the decoded result, in samples, for chapters.
    std::vector<qint64> inputStarts;
    qint64 bytesWritten = 0;
};

// Bytes of input read so far, of all.
using OggSpliceProgress = std::function<void(qint64 done, qint64 total)>;

// Comments that depend on where the inputs landed (chapters): asked for once every input is in
// place, with each input's start; their header must come out exactly as long as the one
// written first, so that it can be put in its place.
using OggFinalComments = std::function<OggComments(const std::vector<qint64>& inputStarts)>;

OggSpliceResult SpliceOgg(const std::vector<OggSpliceInput>& inputs, int outputFd,
                          const OggComments& comments, const OggSpliceProgress& progress = {},
                          const std::atomic<bool>* cancel = nullptr,
                          const OggFinalComments& finalComments = {});

// Every link of every scanned file, in order, as splice inputs.
std::vector<OggSpliceInput> SpliceInputsOf(const std::vector<OggFileScan>& scans);
