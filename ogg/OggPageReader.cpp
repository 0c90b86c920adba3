/*
 * Splits a descriptor's bytes into checked Ogg pages inside one buffer, with begin_ and end_
 * bounding the unread part. Next tries FindOggPage at begin_ and calls Refill only when the page
 * there runs past the buffered bytes. After Damaged, PageFurtherOn searches onward for the capture
 * pattern. Returned pages point into the buffer.
 */
#include "ogg/OggPageReader.h"

#include "ogg/OggCrc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr size_t kChunk = 1024 * 1024;
constexpr long kHeaderSize = 27;
// This comes to 65307 bytes. Refill runs only while the unread bytes fall short of a whole page,
// so moving them down leaves at least a chunk free.
constexpr size_t kLargestPage = kHeaderSize + 255 + 255 * 255;
constexpr size_t kBufferSize = kChunk + kLargestPage;

} // namespace

long FindOggPage(const unsigned char* data, long size, ogg_page* page) {
    // Fewer than 27 bytes count as a page running on, even without "OggS". LeftoverBeginsAPage
    // tells the two cases apart at the end.
    if (size < kHeaderSize) {
        return 0;
    }
    if (std::memcmp(data, "OggS", 4) != 0) {
        return -1;
    }
    const long segments = data[26];
    const long headerSize = kHeaderSize + segments;
    if (size < headerSize) {
        return 0;
    }
    long bodySize = 0;
    for (long i = 0; i < segments; ++i) {
        bodySize += data[kHeaderSize + i];
    }
    if (size < headerSize + bodySize) {
        return 0;
    }
    page->header = const_cast<unsigned char*>(data);
    page->header_len = headerSize;
    page->body = const_cast<unsigned char*>(data + headerSize);
    page->body_len = bodySize;
    // The checksum is tried only on a whole page, so bytes still arriving never read as damage.
    if (!OggPageCrcMatches(*page)) {
        return -1;
    }
    return headerSize + bodySize;
}

OggPageReader::OggPageReader(int fd, qint64 limit)
    : fd_(fd), left_(limit), buffer_(std::make_unique_for_overwrite<unsigned char[]>(kBufferSize)) {
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

OggPageReader::Status OggPageReader::Next(ogg_page* page) {
    while (true) {
        // On Damaged, begin_ stays on the bad bytes, which is where PageFurtherOn begins.
        const long found = FindOggPage(buffer_.get() + begin_, long(end_ - begin_), page);
        if (found > 0) {
            begin_ += size_t(found);
            return Status::Page;
        }
        if (found < 0) {
            return Status::Damaged;
        }
        if (atEnd_) {
            return endedEarly_ ? Status::EndedEarly : Status::End;
        }
        if (!Refill()) {
            return Status::Unreadable;
        }
    }
}

bool OggPageReader::LeftoverBeginsAPage() const {
    // At most four bytes are compared, so a tail as short as "Og" counts as a cut-off page.
    const size_t compared = std::min<size_t>(end_ - begin_, 4);
    return compared > 0 && std::memcmp(buffer_.get() + begin_, "OggS", compared) == 0;
}

OggPageReader::Status OggPageReader::PageFurtherOn() {
    constexpr std::string_view kCapture("OggS");
    ++begin_; // the bytes here are not a page
    while (true) {
        const std::string_view unread(reinterpret_cast<const char*>(buffer_.get()) + begin_,
                                      end_ - begin_);
        // A hit with a right checksum stops the search with begin_ on it. A bad hit is passed by
        // one byte, and one running past the buffer waits for a refill.
        const size_t at = unread.find(kCapture);
        if (at != std::string_view::npos) {
            begin_ += at;
            ogg_page page;
            const long found = FindOggPage(buffer_.get() + begin_, long(end_ - begin_), &page);
            if (found > 0) {
                return Status::Page;
            }
            if (found < 0) {
                ++begin_;
                continue;
            }
        } else {
            // Keep what could be the start of a capture pattern cut by the buffer's end.
            begin_ = end_ - std::min<size_t>(end_ - begin_, kCapture.size() - 1);
        }
        if (atEnd_) {
            return Status::End;
        }
        if (!Refill()) {
            return Status::Unreadable;
        }
    }
}

bool OggPageReader::Refill() {
    // The unread bytes are moved down only when less than a chunk is free.
    if (begin_ > 0 && kBufferSize - end_ < kChunk) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    size_t want = kBufferSize - end_;
    if (left_ >= 0 && qint64(want) > left_) {
        want = size_t(left_);
    }
    if (want == 0) {
        atEnd_ = true;
        return true;
    }
    ssize_t got = 0;
    do {
        got = ::read(fd_, buffer_.get() + end_, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    if (got == 0) {
        atEnd_ = true;
        // A limit not yet reached makes the end early. Without a limit, left_ is negative and the
        // end is normal.
        endedEarly_ = left_ > 0;
        return true;
    }
    end_ += size_t(got);
    read_ += got;
    if (left_ > 0) {
        left_ -= got;
    }
    return true;
}
