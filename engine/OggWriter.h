#pragma once

// Writes one logical Ogg stream to a descriptor the caller opened. Header packets go on pages of
// their own, as the Vorbis, Opus and FLAC mappings want: the first alone on the BOS page, the
// rest after it, and audio starts on a fresh page. Audio pages hold about 4 KB; each page's
// granule is the granule of the last packet completed on it.

#include <QByteArray>
#include <QString>
#include <ogg/ogg.h>
#include <vector>

class OggWriter {
public:
    OggWriter(int fd, quint32 serial);
    ~OggWriter();
    OggWriter(const OggWriter&) = delete;
    OggWriter& operator=(const OggWriter&) = delete;

    bool WriteHeaders(const std::vector<QByteArray>& headers);
    // `last` ends the stream: the packet goes out with the EOS flag and everything is flushed.
    bool WriteAudio(const unsigned char* data, long size, qint64 granule, bool last);
    // Ends the current page after the packets given so far.
    bool EndPage();

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    qint64 bytesWritten() const { return written_; }
    // Where the first page started in the file (for rewriting it later), or -1 when the
    // descriptor cannot seek.
    qint64 firstPageOffset() const { return firstPageOffset_; }

    // Replaces the first page in place (same size) with one that holds `packet` instead; the
    // checksum is made anew. Needs a seekable descriptor.
    bool RewriteFirstPage(const QByteArray& packet);

    // Replaces the header pages in place with pages of `headers`, which must page to exactly
    // the same size (the same packet sizes do). Needs a seekable descriptor.
    bool RewriteHeaders(const std::vector<QByteArray>& headers);

private:
    bool Out(const ogg_page& page);
    bool Flush(bool all);
    bool Push(const char* data, size_t size);
    bool Drain();

    int fd_;
    ogg_stream_state stream_;
    qint64 packetNumber_ = 0;
    qint64 written_ = 0;
    qint64 firstPageOffset_ = -1;
    qint64 firstPageSize_ = 0;
    qint64 headerBytes_ = 0;
    QByteArray firstPageHeader_;
    QByteArray buffer_;
    QString error_;
};

// Writes all of `bytes` to the descriptor, retrying short writes; false with errno set.
bool WriteAll(int fd, const char* data, size_t size);
