#include "ogg/OggWriter.h"

#include "ogg/OggCodecs.h"
#include "ogg/OggCrc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferLimit = 1 << 20;
constexpr int kPageFill = 4096;
constexpr size_t kQueueDrop = 64 * 1024;

} // namespace

OggWriter::Paging AudioPaging(OggCodec codec) {
    return CodecEntry(codec).numberedFrames ? OggWriter::Paging::PacketPerPage
                                            : OggWriter::Paging::Filled;
}

bool OggWriter::WriteFailed(int error) {
    // Every stream this writes is the joined file; the system's words say what stopped it (a
    // full disk, a quota, a file size limit).
    systemError_ = error;
    error_ = QStringLiteral("The joined file could not be written: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

OggWriter::OggWriter(int fd, quint32 serial, Paging paging)
    : fd_(fd), serial_(serial), paging_(paging), firstPageOffset_(::lseek(fd, 0, SEEK_CUR)),
      writes_(fd) {}

void OggWriter::Queue(const unsigned char* data, long size, qint64 granule, bool last) {
    const long count = size / 255 + 1;
    for (long i = 0; i + 1 < count; ++i) {
        segments_.push_back({255, i == 0, -1});
    }
    segments_.push_back({static_cast<unsigned char>(size % 255), count == 1, granule});
    body_.insert(body_.end(), data, data + size);
    ending_ = ending_ || last;
}

// One page from the front of the queue, when there is one to make: as libogg decides, the
// first page takes the first packet alone, and a page that is not forced is made once it
// holds more than kPageFill bytes after four packets ended on it, or 255 segments.
bool OggWriter::PageOut(bool force) {
    const Segment* queue = segments_.data() + firstSegment_;
    const size_t queued = segments_.size() - firstSegment_;
    const size_t most = std::min<size_t>(queued, 255);
    if (most == 0) {
        return false;
    }
    size_t count = 0;
    qint64 granule = -1;
    if (!started_) {
        granule = 0;
        while (count < most && queue[count++].size == 255) {
        }
    } else {
        long filled = 0;
        int packetsEnded = 0;
        int justEnded = 0;
        for (; count < most; ++count) {
            if (filled > kPageFill && justEnded >= 4) {
                force = true;
                break;
            }
            filled += queue[count].size;
            if (queue[count].size < 255) {
                granule = queue[count].granule;
                justEnded = ++packetsEnded;
            } else {
                justEnded = 0;
            }
        }
        force = force || count == 255;
    }
    if (!force) {
        return false;
    }
    unsigned char header[27 + 255];
    std::memcpy(header, "OggS", 4);
    header[4] = 0;
    header[5] =
        static_cast<unsigned char>((queue[0].startsPacket ? 0 : 0x01) | (started_ ? 0 : 0x02) |
                                   (ending_ && count == queued ? 0x04 : 0));
    for (int i = 0; i < 8; ++i) {
        header[6 + i] = static_cast<unsigned char>(quint64(granule) >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        header[14 + i] = static_cast<unsigned char>(serial_ >> (8 * i));
        header[18 + i] = static_cast<unsigned char>(pageNumber_ >> (8 * i));
    }
    header[26] = static_cast<unsigned char>(count);
    long bodySize = 0;
    for (size_t i = 0; i < count; ++i) {
        header[27 + i] = queue[i].size;
        bodySize += queue[i].size;
    }
    ogg_page page{header, long(27 + count), body_.data() + firstByte_, bodySize};
    SetOggPageCrc(&page);
    ++pageNumber_;
    started_ = true;
    const bool written = Out(page);
    // What went out is dropped from the front of the queue now and then, not page by page.
    firstSegment_ += count;
    firstByte_ += size_t(bodySize);
    if (firstSegment_ == segments_.size()) {
        segments_.clear();
        body_.clear();
        firstSegment_ = firstByte_ = 0;
    } else if (firstByte_ >= kQueueDrop) {
        segments_.erase(segments_.begin(), segments_.begin() + std::ptrdiff_t(firstSegment_));
        body_.erase(body_.begin(), body_.begin() + std::ptrdiff_t(firstByte_));
        firstSegment_ = firstByte_ = 0;
    }
    return written;
}

bool OggWriter::Push(const char* data, size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() < kBufferLimit) {
        return true;
    }
    return writes_.Hand(buffer_) || WriteFailed(writes_.error());
}

// Everything so far is written, or the reason why not is known.
bool OggWriter::Drain() {
    if (!ok()) {
        return false;
    }
    if (!writes_.Hand(buffer_) || !writes_.Settle()) {
        return WriteFailed(writes_.error());
    }
    return true;
}

bool OggWriter::Out(const ogg_page& page) {
    if (written_ == 0) {
        firstPageHeader_ = QByteArray(reinterpret_cast<const char*>(page.header), page.header_len);
        firstPageSize_ = page.header_len + page.body_len;
    }
    written_ += page.header_len + page.body_len;
    return Push(reinterpret_cast<const char*>(page.header), size_t(page.header_len)) &&
           Push(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
}

bool OggWriter::Flush(bool all) {
    while (PageOut(all || !started_ || ending_)) {
    }
    return ok();
}

bool OggWriter::WriteHeaders(const std::vector<QByteArray>& headers) {
    for (size_t i = 0; i < headers.size(); ++i) {
        Queue(reinterpret_cast<const unsigned char*>(headers[i].constData()), headers[i].size(), 0,
              false);
        if ((i == 0 || i + 1 == headers.size()) && !Flush(true)) {
            return false;
        }
    }
    headerBytes_ = written_;
    return Drain();
}

bool OggWriter::RewriteHeaders(const std::vector<QByteArray>& headers) {
    if (!Drain()) {
        return false;
    }
    const int memory = ::memfd_create("ogg-headers", MFD_CLOEXEC);
    if (memory < 0) {
        return WriteFailed(errno);
    }
    QByteArray pages;
    {
        OggWriter again(memory, serial_);
        if (again.WriteHeaders(headers) && again.bytesWritten() == headerBytes_) {
            pages.resize(headerBytes_);
            if (::pread(memory, pages.data(), size_t(pages.size()), 0) != pages.size()) {
                pages.clear();
            }
        }
    }
    ::close(memory);
    if (pages.isEmpty() || firstPageOffset_ < 0) {
        error_ = "cannot rewrite the headers";
        return false;
    }
    const ssize_t done = ::pwrite(fd_, pages.constData(), size_t(pages.size()), firstPageOffset_);
    if (done != pages.size()) {
        return WriteFailed(done < 0 ? errno : EIO);
    }
    return true;
}

bool OggWriter::WriteAudio(const unsigned char* data, long size, qint64 granule, bool last) {
    if (!ok()) {
        return false;
    }
    if (last) {
        // The last packet goes on a page of its own. That page's granule may cut the end
        // short, so a demuxer works out no timestamps from it (ffmpeg times its packets only
        // from the page before): packets sharing it could not be found by a seek. A page whose
        // last packet has its granule withheld (a Vorbis start trim) is not ended for it.
        const bool pending = firstSegment_ < segments_.size();
        if (pending && segments_.back().granule >= 0 && !Flush(true)) {
            return false;
        }
        Queue(data, size, granule, true);
        return Flush(true) && Drain();
    }
    Queue(data, size, granule, false);
    return Flush(paging_ == Paging::PacketPerPage);
}

bool OggWriter::EndPage() {
    return Flush(true);
}

bool OggWriter::CopyPage(const ogg_page& page, qint64 granule) {
    if (!ok()) {
        return false;
    }
    if (!started_ || firstSegment_ < segments_.size() || page.header_len < 27 ||
        page.header_len > 27 + 255) {
        error_ = "cannot copy a page now";
        return false;
    }
    unsigned char header[27 + 255];
    std::memcpy(header, page.header, size_t(page.header_len));
    header[5] = page.header[5] & 0x01;
    for (int i = 0; i < 8; ++i) {
        header[6 + i] = static_cast<unsigned char>(quint64(granule) >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
        header[14 + i] = static_cast<unsigned char>(serial_ >> (8 * i));
        header[18 + i] = static_cast<unsigned char>(pageNumber_ >> (8 * i));
    }
    ogg_page out{header, page.header_len, page.body, page.body_len};
    SetOggPageCrc(&out);
    ++pageNumber_;
    return Out(out);
}

bool OggWriter::RewriteFirstPage(const QByteArray& packet) {
    if (!Drain()) {
        return false;
    }
    if (firstPageOffset_ < 0 || firstPageHeader_.isEmpty() ||
        firstPageHeader_.size() + packet.size() != firstPageSize_) {
        error_ = "cannot rewrite the first page";
        return false;
    }
    QByteArray header = firstPageHeader_;
    QByteArray body = packet;
    ogg_page page{};
    page.header = reinterpret_cast<unsigned char*>(header.data());
    page.header_len = header.size();
    page.body = reinterpret_cast<unsigned char*>(body.data());
    page.body_len = body.size();
    SetOggPageCrc(&page);
    const QByteArray bytes = header + body;
    const ssize_t done = ::pwrite(fd_, bytes.constData(), size_t(bytes.size()), firstPageOffset_);
    if (done != bytes.size()) {
        return WriteFailed(done < 0 ? errno : EIO);
    }
    return true;
}
