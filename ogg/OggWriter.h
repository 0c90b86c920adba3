#pragma once

// Writes one logical Ogg stream to a descriptor the caller opened. Header packets go on pages of
// their own, as the Vorbis, Opus and FLAC mappings want: the first alone on the BOS page, the
// rest after it, and audio starts on a fresh page. Audio pages hold about 4 KB, or one packet
// each when asked (a packet too long for one page still spans several), and the last packet has
// the last page to itself; each page's granule is the granule of the last packet completed on
// it.
//
// Pages are laid out as libogg's ogg_stream_pageout_fill and ogg_stream_flush lay them out, but
// made here: libogg checksums every page with its slower checksum.

#include "common/WriteBehind.h"
#include "ogg/OggPackets.h"

#include <QByteArray>
#include <QString>
#include <ogg/ogg.h>
#include <vector>

class OggWriter {
public:
    enum class Paging {
        Filled,       // about 4 KB a page
        PacketPerPage // every packet ends its page
    };

    OggWriter(int fd, quint32 serial, Paging paging = Paging::Filled);
    OggWriter(const OggWriter&) = delete;
    OggWriter& operator=(const OggWriter&) = delete;

    bool WriteHeaders(const std::vector<QByteArray>& headers);
    // `last` ends the stream: the packet goes out with the EOS flag and everything is flushed.
    bool WriteAudio(const unsigned char* data, long size, qint64 granule, bool last);
    // Ends the current page after the packets given so far.
    bool EndPage();
    // Writes a page of another stream as it is, once every packet given before is on a page:
    // its packets and lacing unchanged, with this stream's serial, the next page number and
    // `granule`; of its flags only "continued" is kept.
    bool CopyPage(const ogg_page& page, qint64 granule);

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    // The system's error number when a write failed (ENOSPC on a full disk), else 0.
    int systemError() const { return systemError_; }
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
    // One lacing value of a packet not yet on a page.
    struct Segment {
        unsigned char size;
        bool startsPacket;
        qint64 granule; // the packet's, on its last segment
    };

    void Queue(const unsigned char* data, long size, qint64 granule, bool last);
    bool PageOut(bool force);
    bool Out(const ogg_page& page);
    bool Flush(bool all);
    bool Push(const char* data, size_t size);
    bool Drain();
    bool WriteFailed(int error);

    int fd_;
    quint32 serial_;
    Paging paging_;
    quint32 pageNumber_ = 0;
    bool started_ = false;            // the first page is out
    bool ending_ = false;             // the last packet is queued
    std::vector<Segment> segments_;   // from firstSegment_ on
    std::vector<unsigned char> body_; // their bytes, from firstByte_ on
    size_t firstSegment_ = 0;
    size_t firstByte_ = 0;
    qint64 written_ = 0;
    qint64 firstPageOffset_ = -1;
    qint64 firstPageSize_ = 0;
    qint64 headerBytes_ = 0;
    QByteArray firstPageHeader_;
    std::vector<char> buffer_; // pages not yet handed to writes_
    WriteBehind writes_;
    QString error_;
    int systemError_ = 0;
};

// How a codec's audio is paged. FLAC gets one frame a page: a demuxer that bisects on page
// granules (ffmpeg's) times Vorbis and Opus packets backwards from their page's granule, but
// learns where a FLAC frame starts only from the granule of a page that ends right before it.
// With several frames to a page, or frames cut across pages, a seek lands pages early and a
// stream copy starts there; with a granule at every frame boundary it lands on the frame that
// holds the target or the one before, for 27 bytes a frame.
OggWriter::Paging AudioPaging(OggCodec codec);
