/*
 * Checks a finished Ogg file page by page with OggPageReader and fails at the first page that
 * opens a second stream, skips a sequence number, lowers the granule or follows an end-of-stream
 * page. Once the reader stops giving pages, it also requires no trailing bytes, at least one page,
 * an end-of-stream last page and the expected final granule. The path overload opens the file and
 * passes its descriptor to the first overload.
 */
#include "ogg/OggVerify.h"

#include "ogg/OggPageReader.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

OggCheck VerifyOggFile(int fd, qint64 expectedFinalGranule, const std::atomic<bool>* stop) {
    OggCheck check;
    qint64 offset = 0;
    quint32 serial = 0;
    // Starting at -1 makes the first page's number 0.
    long sequence = -1;
    qint64 granule = -1;
    bool ended = false;
    // The reason names the pages accepted so far and the byte where the failing page starts, since
    // offset grows only after a page passes.
    auto fail = [&](const QString& what) {
        check.reason = QString("%1 (page %2, byte %3)").arg(what).arg(check.pages).arg(offset);
        return check;
    };
    OggPageReader reader(fd);
    while (true) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return fail("stopped");
        }
        ogg_page page;
        const OggPageReader::Status status = reader.Next(&page);
        if (status == OggPageReader::Status::Damaged) {
            return fail("bad page or checksum");
        }
        if (status == OggPageReader::Status::Unreadable) {
            return fail("cannot be read");
        }
        // Any other status ends the walk; bytes left unread are judged after it.
        if (status != OggPageReader::Status::Page) {
            break;
        }
        const bool first = check.pages == 0;
        // Only the first page may carry the BOS flag, and it must.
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
        if (ogg_page_pageno(&page) != sequence + 1) {
            return fail("a page is missing");
        }
        sequence = ogg_page_pageno(&page);
        const qint64 pageGranule = ogg_page_granulepos(&page);
        // A granule of -1 means no packet ends on the page, so it is skipped.
        if (pageGranule != -1) {
            if (pageGranule < granule) {
                return fail("the granule goes back");
            }
            granule = pageGranule;
        }
        ended = ogg_page_eos(&page) != 0;
        ++check.pages;
        offset += page.header_len + page.body_len;
    }
    if (reader.leftover() > 0) {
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

OggCheck VerifyOggFile(const QString& path, qint64 expectedFinalGranule,
                       const std::atomic<bool>* stop) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        OggCheck check;
        check.reason = "cannot be read";
        return check;
    }
    OggCheck check = VerifyOggFile(fd, expectedFinalGranule, stop);
    ::close(fd);
    return check;
}
