/*
 * Reads an Ogg file from a descriptor in 64 KiB chunks through libogg's sync layer and checks that
 * it is one complete logical stream. Its pages must run in sequence from 0, only the first may be
 * marked as beginning, and the last must end the stream. Granules must never go back, no bytes may
 * be left over, and the final granule must equal the expected one. The check stops at the first
 * problem and names it with the page count and byte offset reached; the path overload opens and
 * closes the descriptor around it.
 */
#include "engine/OggVerify.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <ogg/ogg.h>
#include <unistd.h>

namespace {

constexpr long kReadChunk = 64 * 1024;

struct SyncState {
    ogg_sync_state sync;
    SyncState() { ogg_sync_init(&sync); }
    ~SyncState() { ogg_sync_clear(&sync); }
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;
};

} // namespace

OggCheck VerifyOggFile(int fd, qint64 expectedFinalGranule) {
    OggCheck check;
    SyncState state;
    qint64 offset = 0;
    quint32 serial = 0;
    long sequence = -1;
    qint64 granule = -1;
    bool ended = false;
    bool atEnd = false;
    auto fail = [&](const QString& what) {
        check.reason = QString("%1 (page %2, byte %3)").arg(what).arg(check.pages).arg(offset);
        return check;
    };
    while (true) {
        ogg_page page;
        // A negative result means bytes were skipped to find a page, as with a bad checksum; zero
        // means more data is needed, and a positive one is the page's length.
        const long result = ogg_sync_pageseek(&state.sync, &page);
        if (result < 0) {
            return fail("bad page or checksum");
        }
        if (result == 0) {
            // After read returns 0, one more pass lets the buffer give up its last whole pages
            // before the loop ends.
            if (atEnd) {
                break;
            }
            char* buffer = ogg_sync_buffer(&state.sync, kReadChunk);
            ssize_t got = 0;
            do {
                got = ::read(fd, buffer, size_t(kReadChunk));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                return fail("cannot be read");
            }
            ogg_sync_wrote(&state.sync, long(got));
            atEnd = got == 0;
            continue;
        }
        const bool first = check.pages == 0;
        if (first != (ogg_page_bos(&page) != 0)) {
            return fail(first ? "the first page does not open the stream"
                              : "a second logical stream");
        }
        if (first) {
            serial = quint32(ogg_page_serialno(&page));
        } else if (quint32(ogg_page_serialno(&page)) != serial) {
            return fail("a second logical stream");
        }
        if (ended) {
            return fail("pages after the end of the stream");
        }
        // sequence starts at -1, so the first page must be number 0.
        if (ogg_page_pageno(&page) != sequence + 1) {
            return fail("a page is missing");
        }
        sequence = ogg_page_pageno(&page);
        const qint64 pageGranule = ogg_page_granulepos(&page);
        // Pages with granule -1 finish no packet and are not compared.
        if (pageGranule != -1) {
            if (pageGranule < granule) {
                return fail("the granule goes back");
            }
            granule = pageGranule;
        }
        ended = ogg_page_eos(&page) != 0;
        ++check.pages;
        offset += result;
    }
    // Bytes the sync layer holds that never became a page mean the file ends in the middle of a
    // page.
    const long leftover = state.sync.fill - state.sync.returned;
    if (leftover > 0) {
        return fail("cut short");
    }
    if (check.pages == 0) {
        return fail("no pages");
    }
    if (!ended) {
        return fail("the last page does not end the stream");
    }
    check.finalGranule = granule;
    if (granule != expectedFinalGranule) {
        return fail(
            QString("final granule %1, expected %2").arg(granule).arg(expectedFinalGranule));
    }
    check.ok = true;
    return check;
}

OggCheck VerifyOggFile(const QString& path, qint64 expectedFinalGranule) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        OggCheck check;
        check.reason = "cannot be read";
        return check;
    }
    OggCheck check = VerifyOggFile(fd, expectedFinalGranule);
    ::close(fd);
    return check;
}
