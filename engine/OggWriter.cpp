/*
 * Pages packets through libogg and writes them to a descriptor, gathering up to 256 KiB before
 * each write. The constructor records where the first page lands, and Out keeps the first page's
 * header and the running size. After the audio, RewriteHeaders and RewriteFirstPage can then
 * overwrite those bytes in place with pwrite, as long as their length stays the same. Failures are
 * kept in error_, and later calls give false without writing when ok() is false.
 */
#include "engine/OggWriter.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr qsizetype kBufferLimit = 256 * 1024;
constexpr int kPageFill = 4096;

QString WriteError(int error) {
    return QString("cannot write the result: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

// Retries short writes and EINTR; a write of zero bytes sets errno to EIO, so callers can always
// report errno.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        data += done;
        size -= size_t(done);
    }
    return true;
}

OggWriter::OggWriter(int fd, quint32 serial) : fd_(fd) {
    ogg_stream_init(&stream_, int(serial));
    // The current offset is where the first page will start; on a descriptor that cannot seek it
    // is -1, and both rewrites then fail.
    firstPageOffset_ = ::lseek(fd_, 0, SEEK_CUR);
}

OggWriter::~OggWriter() {
    ogg_stream_clear(&stream_);
}

bool OggWriter::Push(const char* data, size_t size) {
    buffer_.append(data, qsizetype(size));
    return buffer_.size() < kBufferLimit || Drain();
}

bool OggWriter::Drain() {
    if (!ok()) {
        return false;
    }
    if (!WriteAll(fd_, buffer_.constData(), size_t(buffer_.size()))) {
        error_ = WriteError(errno);
        return false;
    }
    buffer_.clear();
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
    ogg_page page;
    // Flushing takes out every pending packet; otherwise only pages filled to about 4096 bytes
    // leave, and the page stays open for more audio.
    while (all ? ogg_stream_flush(&stream_, &page)
               : ogg_stream_pageout_fill(&stream_, &page, kPageFill)) {
        if (!Out(page)) {
            return false;
        }
    }
    return ok();
}

bool OggWriter::WriteHeaders(const std::vector<QByteArray>& headers) {
    for (size_t i = 0; i < headers.size(); ++i) {
        ogg_packet packet{};
        packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(headers[i].constData()));
        packet.bytes = headers[i].size();
        packet.b_o_s = i == 0;
        packet.granulepos = 0;
        packet.packetno = packetNumber_++;
        if (ogg_stream_packetin(&stream_, &packet) != 0) {
            error_ = "cannot page the headers";
            return false;
        }
        // Flushing after the first packet puts it alone on the first page, and flushing after the
        // last makes the audio start on a new page; middle headers share the last header page.
        if ((i == 0 || i + 1 == headers.size()) && !Flush(true)) {
            return false;
        }
    }
    // The size of the header pages, which RewriteHeaders must match exactly.
    headerBytes_ = written_;
    return Drain();
}

bool OggWriter::RewriteHeaders(const std::vector<QByteArray>& headers) {
    if (!Drain()) {
        return false;
    }
    const int memory = ::memfd_create("ogg-headers", MFD_CLOEXEC);
    if (memory < 0) {
        error_ = WriteError(errno);
        return false;
    }
    QByteArray pages;
    {
        // A second writer with the same serial pages the new headers into a memory file, its page
        // numbers starting at 0 as here; it is destroyed at the brace, before the memory file is
        // closed.
        OggWriter again(memory, quint32(stream_.serialno));
        if (again.WriteHeaders(headers) && again.bytesWritten() == headerBytes_) {
            pages.resize(headerBytes_);
            if (::pread(memory, pages.data(), size_t(pages.size()), 0) != pages.size()) {
                pages.clear();
            }
        }
    }
    ::close(memory);
    // Only header pages of exactly the old size are written over the old ones, so every later page
    // keeps its offset; a longer comment header gives this error.
    if (pages.isEmpty() || firstPageOffset_ < 0) {
        error_ = "cannot rewrite the headers";
        return false;
    }
    const ssize_t done = ::pwrite(fd_, pages.constData(), size_t(pages.size()), firstPageOffset_);
    if (done != pages.size()) {
        error_ = WriteError(done < 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool OggWriter::WriteAudio(const unsigned char* data, long size, qint64 granule, bool last) {
    if (!ok()) {
        return false;
    }
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = size;
    packet.granulepos = granule;
    packet.e_o_s = last;
    packet.packetno = packetNumber_++;
    if (ogg_stream_packetin(&stream_, &packet) != 0) {
        error_ = "cannot page the audio";
        return false;
    }
    // The last packet closes the stream: its page is flushed and the buffer written out, so the
    // file is complete on return.
    if (last) {
        return Flush(true) && Drain();
    }
    return Flush(false);
}

bool OggWriter::EndPage() {
    return Flush(true);
}

bool OggWriter::RewriteFirstPage(const QByteArray& packet) {
    if (!Drain()) {
        return false;
    }
    // The new packet must fill exactly the old body so the page keeps its size and header; the
    // checksum is then recomputed over the new body.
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
    ogg_page_checksum_set(&page);
    const QByteArray bytes = header + body;
    const ssize_t done = ::pwrite(fd_, bytes.constData(), size_t(bytes.size()), firstPageOffset_);
    if (done != bytes.size()) {
        error_ = WriteError(done < 0 ? errno : EIO);
        return false;
    }
    return true;
}
