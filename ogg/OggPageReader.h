#pragma once

// Reads Ogg pages from a descriptor a megabyte at a time and checks each page's checksum with
// OggCrc, instead of going through libogg's sync layer, which checksums more slowly and copies
// every byte once more.

#include <QtGlobal>
#include <memory>
#include <ogg/ogg.h>

// The page at the very start of `data`: its length when a whole page with a right checksum is
// there (`page` then points into `data`), 0 when the page goes on past `size`, -1 when the
// bytes are not a page or its checksum is wrong. As ogg_sync_pageseek, but it never skips.
long FindOggPage(const unsigned char* data, long size, ogg_page* page);

class OggPageReader {
public:
    enum class Status {
        Page,       // a page came out
        End,        // nothing more to read; leftover() tells what did not make a page
        Damaged,    // the next bytes are not a page, or its checksum is wrong
        Unreadable, // read failed
        EndedEarly, // the file ended before `limit` bytes
    };

    // Reads from where the descriptor stands, `limit` bytes at most (-1: to the end).
    explicit OggPageReader(int fd, qint64 limit = -1);

    // The next page; it points into the reader and lasts until the next call.
    Status Next(ogg_page* page);

    // Bytes read that did not make a whole page (once Next has said End).
    qint64 leftover() const { return qint64(end_ - begin_); }
    // Whether those bytes begin as a page does: a page cut off, rather than something else
    // written after the last page.
    bool LeftoverBeginsAPage() const;
    // After Damaged: whether a whole page with a right checksum lies anywhere further on (Page),
    // or none does (End), or the file cannot be read (Unreadable). Reads on until it knows; the
    // reader is of no more use after.
    Status PageFurtherOn();
    qint64 bytesRead() const { return read_; }

private:
    bool Refill();

    int fd_;
    qint64 left_; // bytes still to read; negative: no limit
    qint64 read_ = 0;
    bool atEnd_ = false;
    bool endedEarly_ = false;
    std::unique_ptr<unsigned char[]> buffer_; // not zeroed: a small file touches little of it
    size_t begin_ = 0;                        // the unread part of the buffer
    size_t end_ = 0;
};
