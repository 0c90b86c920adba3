/*
 * Sits between an encoder's Ogg output and OggWriter. Feed fills libogg's sync layer, and Pump,
 * Page, Header and Audio take out pages, then the packets of the first audio stream. The headers
 * are reread, given the caller's comments and written. Audio packets leave a queue only while
 * 16384 samples stay behind them. Finish checks the count, drops and trims the tail to the exact
 * final granule and, for numbered-frame codecs, rewrites the first page. Fail keeps the first
 * reason, and Feed and Finish refuse work after it.
 */
#include "ogg/OggRepage.h"

#include "common/ByteOrder.h"
#include "ogg/OggCodecs.h"
#include "ogg/OggComments.h"
#include "ogg/OggWriter.h"

#include <QRandomGenerator>
#include <cstring>

namespace {

// Enough to cover any encoder's padding at the end: more than one long Vorbis block and more
// than one 120 ms Opus packet.
constexpr qint64 kHoldBackSamples = 16384;

} // namespace

OggRepager::OggRepager(int fd, OggComments comments) : fd_(fd), comments_(std::move(comments)) {
    ogg_sync_init(&sync_);
}

// stream_ is initialised only when an audio stream's first page arrives.
OggRepager::~OggRepager() {
    if (following_) {
        ogg_stream_clear(&stream_);
    }
    ogg_sync_clear(&sync_);
}

std::optional<OggCodec> OggRepager::codec() const {
    return following_ ? std::optional<OggCodec>(codec_) : std::nullopt;
}

bool OggRepager::WriteFailed() const {
    return writer_ && writer_->systemError() != 0;
}

bool OggRepager::Fail(const QString& reason) {
    if (error_.isEmpty()) {
        error_ = reason;
    }
    return false;
}

bool OggRepager::Feed(const char* data, qint64 size) {
    if (!error_.isEmpty()) {
        return false;
    }
    while (size > 0) {
        // Pages are pumped after each piece of at most 1 MiB, so finished pages leave the sync
        // buffer as input arrives.
        const long part = long(std::min<qint64>(size, 1 << 20));
        char* buffer = ogg_sync_buffer(&sync_, part);
        std::memcpy(buffer, data, size_t(part));
        ogg_sync_wrote(&sync_, part);
        data += part;
        size -= part;
        if (!Pump()) {
            return false;
        }
    }
    return true;
}

bool OggRepager::Pump() {
    ogg_page page;
    long result = 0;
    // A negative result counts bytes skipped to find a page. Any skip is taken as damage rather
    // than resynced past.
    while ((result = ogg_sync_pageseek(&sync_, &page)) != 0) {
        if (result < 0) {
            return Fail("the encoder's output is damaged");
        }
        if (!Page(&page)) {
            return false;
        }
    }
    return true;
}

bool OggRepager::Page(ogg_page* page) {
    const quint32 serial = quint32(ogg_page_serialno(page));
    // Until an audio stream is found, every page must begin a stream. First pages of other streams
    // are passed over, and so are their later pages.
    if (!following_) {
        if (!ogg_page_bos(page)) {
            return Fail("the encoder's output is not Ogg");
        }
        const auto audio = CodecOfFirstPacket(page->body, page->body_len);
        if (!audio) {
            return true;
        }
        following_ = true;
        serial_ = serial;
        codec_ = *audio;
        ogg_stream_init(&stream_, int(serial));
    }
    if (serial != serial_) {
        return true;
    }
    if (ogg_stream_pagein(&stream_, page) != 0) {
        return Fail("the encoder's output is damaged");
    }
    ogg_packet packet;
    int result = 0;
    while ((result = ogg_stream_packetout(&stream_, &packet)) != 0) {
        if (result < 0) {
            return Fail("the encoder's output is damaged");
        }
        if (!(headersDone_ ? Audio(packet) : Header(packet))) {
            return false;
        }
    }
    return true;
}

bool OggRepager::Header(const ogg_packet& packet) {
    const QByteArray bytes(reinterpret_cast<const char*>(packet.packet), packet.bytes);
    headers_.push_back(bytes);
    // A count of 0 here is FLAC's open count, closed from the second packet on by a metadata
    // block's last flag.
    if (headers_.size() == 1) {
        headersWanted_ = HeaderPacketCount(codec_, bytes);
    }
    const bool done = headersWanted_ > 0 ? int(headers_.size()) == headersWanted_
                                         : headers_.size() > 1 && IsLastFlacHeader(bytes);
    if (!done) {
        return true;
    }
    headersDone_ = true;
    QString reason;
    if (!ReadStreamSetup(codec_, headers_, &setup_, &reason)) {
        return Fail("the encoder wrote " + reason);
    }
    clock_ = OggPacketClock::Make(codec_, headers_);
    if (comments_.vendor.isEmpty()) {
        comments_.vendor = setup_.comments.vendor; // the encoder names itself
    }
    std::vector<QByteArray> out = HeadersWithComments(codec_, headers_, comments_);
    if (!clock_ || out.empty()) {
        return Fail("the encoder wrote headers that cannot be read");
    }
    // The first header goes out with a total of 0 and the count of headers written, keeping the
    // encoder's block sizes. Finish rewrites it later.
    if (CodecEntry(codec_).numberedFrames) {
        const auto* p = reinterpret_cast<const unsigned char*>(out[0].constData());
        out[0] = RewriteFlacFirstHeader(out[0], 0, int(Be16(p + 17)), int(Be16(p + 19)),
                                        int(out.size()) - 1);
        firstHeader_ = out[0];
    }
    writer_ = std::make_unique<OggWriter>(fd_, QRandomGenerator::global()->generate(),
                                          AudioPaging(codec_));
    if (!writer_->WriteHeaders(out)) {
        return Fail(writer_->error());
    }
    return true;
}

bool OggRepager::Audio(const ogg_packet& packet) {
    const long samples = clock_->Samples(packet.packet, packet.bytes);
    if (samples < 0) {
        return true;
    }
    held_.push_back(
        {QByteArray(reinterpret_cast<const char*>(packet.packet), packet.bytes), samples});
    heldSamples_ += samples;
    // With 1024-sample packets, the 17th brings 17408 samples held, so the first packet goes out
    // and 16 packets (16384 samples) stay for Finish to trim.
    while (heldSamples_ - held_.front().samples >= kHoldBackSamples) {
        // A granule is where the packet's samples end: everything written before it plus its own
        // samples.
        if (!WriteFront(false, written_ + held_.front().samples)) {
            return false;
        }
    }
    return true;
}

bool OggRepager::WriteFront(bool last, qint64 granule) {
    // The packet leaves the queue and is counted even when the write fails.
    const Held& front = held_.front();
    written_ += front.samples;
    heldSamples_ -= front.samples;
    const bool ok =
        writer_->WriteAudio(reinterpret_cast<const unsigned char*>(front.bytes.constData()),
                            front.bytes.size(), granule, last);
    held_.pop_front();
    return ok || Fail(writer_->error());
}

bool OggRepager::Finish(qint64 totalSamples) {
    if (!error_.isEmpty()) {
        return false;
    }
    // A failed sync state, or bytes not yet made into a page, means the last page was cut off.
    if (ogg_sync_check(&sync_) != 0 || sync_.fill != sync_.returned) {
        return Fail("the encoder's output is cut short");
    }
    // Audio never empties the queue, so an empty queue means no audio packet came.
    if (!headersDone_ || held_.empty()) {
        return Fail("the encoder wrote no audio");
    }
    const qint64 end = setup_.preSkip + totalSamples;
    const qint64 available = written_ + heldSamples_;
    // Written packets cannot be recalled, so reaching end already, with at least one packet still
    // held, means too many samples.
    if (written_ >= end) {
        return Fail(QString("the encoder wrote %1 samples, more than %2")
                        .arg(available - setup_.preSkip)
                        .arg(totalSamples));
    }
    // A lossless encoder writes exactly what it was given.
    if (available < end || (CodecEntry(codec_).lossless && available != end)) {
        return Fail(QString("the encoder wrote %1 samples, expected %2")
                        .arg(available - setup_.preSkip)
                        .arg(totalSamples));
    }
    // Packets wholly past the end go; the last one kept is cut by the final granule.
    qint64 start = available;
    // Drops packets starting at or past end, keeping one. With end 10000, available 12048 and
    // 1024-sample packets, those starting at 11024 and 10000 go and the one starting at 8976
    // stays.
    while (held_.size() > 1 && start - held_.back().samples >= end) {
        start -= held_.back().samples;
        heldSamples_ -= held_.back().samples;
        held_.pop_back();
    }
    while (held_.size() > 1) {
        if (!WriteFront(false, written_ + held_.front().samples)) {
            return false;
        }
    }
    // The last packet carries granule end, which is below where its samples end when the encoder
    // padded. This tells decoders where to stop.
    if (!WriteFront(true, end)) {
        return false;
    }
    finalGranule_ = end;
    // The count of following headers is read back from bytes 7 and 8, as first written.
    if (CodecEntry(codec_).numberedFrames && writer_->firstPageOffset() >= 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(firstHeader_.constData());
        const QByteArray counted =
            RewriteFlacFirstHeader(firstHeader_, quint64(totalSamples), int(Be16(p + 17)),
                                   int(Be16(p + 19)), int(Be16(p + 7)));
        if (!writer_->RewriteFirstPage(counted)) {
            return Fail(writer_->error());
        }
    }
    return true;
}
