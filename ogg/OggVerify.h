#pragma once

// Walks every page of a finished result and checks what the splicer promises: valid pages
// (each checksum checked), one logical stream opened by the first page and closed by the
// last, page sequence numbers without gaps, granules never going back, and the final granule
// where it should be.

#include <QString>
#include <atomic>

struct OggCheck {
    bool ok = false;
    QString reason;
    qint64 pages = 0;
    qint64 finalGranule = -1;
};

// `stop`, when given and set, ends the walk early with "stopped".
OggCheck VerifyOggFile(int fd, qint64 expectedFinalGranule,
                       const std::atomic<bool>* stop = nullptr);
OggCheck VerifyOggFile(const QString& path, qint64 expectedFinalGranule,
                       const std::atomic<bool>* stop = nullptr);
