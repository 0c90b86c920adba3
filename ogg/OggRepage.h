#pragma once

// Takes an encoder's Ogg output as it arrives (Vorbis, Opus or FLAC written to a pipe) and
// writes it anew as one logical stream: our comment header, granules worked out from the
// packets, and the final granule set to the exact sample count given at the end, whatever the
// encoder's own granules said. Only the last few packets are held back, for the end trim.

#include "ogg/OggPackets.h"

#include <QString>
#include <deque>
#include <memory>
#include <ogg/ogg.h>
#include <optional>

class OggPacketClock;
class OggWriter;

class OggRepager {
public:
    // An empty vendor in `comments` keeps the encoder's own.
    OggRepager(int fd, OggComments comments);
    ~OggRepager();
    OggRepager(const OggRepager&) = delete;
    OggRepager& operator=(const OggRepager&) = delete;

    // False once something went wrong; error() says what.
    bool Feed(const char* data, qint64 size);
    // Ends the stream `totalSamples` into the audio (after the pre-skip for Opus; at 48 kHz).
    bool Finish(qint64 totalSamples);

    const QString& error() const { return error_; }
    // Whether what went wrong was writing the result (a full disk, say) rather than the
    // encoder's output; error() then gives the system's reason.
    bool WriteFailed() const;
    std::optional<OggCodec> codec() const;
    qint64 finalGranule() const { return finalGranule_; }

private:
    struct Held {
        QByteArray bytes;
        long samples;
    };
    bool Pump();
    bool Page(ogg_page* page);
    bool Header(const ogg_packet& packet);
    bool Audio(const ogg_packet& packet);
    bool WriteFront(bool last, qint64 granule);
    bool Fail(const QString& reason);

    int fd_;
    OggComments comments_;
    ogg_sync_state sync_;
    ogg_stream_state stream_;
    bool following_ = false;
    quint32 serial_ = 0;
    OggCodec codec_ = OggCodec::Vorbis;
    std::vector<QByteArray> headers_;
    int headersWanted_ = 0;
    bool headersDone_ = false;
    OggStreamSetup setup_;
    std::unique_ptr<OggPacketClock> clock_;
    std::unique_ptr<OggWriter> writer_;
    QByteArray firstHeader_;
    std::deque<Held> held_;
    qint64 heldSamples_ = 0;
    qint64 written_ = 0; // packet timeline of what went out
    qint64 finalGranule_ = -1;
    QString error_;
};
