#include "ogg/OggScan.h"

#include "common/ByteOrder.h"
#include "ogg/OggCodecs.h"
#include "ogg/OggPageReader.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ScanFailure {
    QString reason;
};

// Bytes after the last whole page that are no page: players stop before them, but the file is
// not what its writer made, so it is refused, the same way wherever it is read.
const char* const kJunkAfterTheEnd = "junk after the last page";

// One link being read: the streams its BOS pages opened and the one audio stream we follow.
class LinkReader {
public:
    explicit LinkReader(qint64 begin) { link_.begin = begin; }
    ~LinkReader() {
        if (following_) {
            ogg_stream_clear(&stream_);
        }
    }
    LinkReader(const LinkReader&) = delete;
    LinkReader& operator=(const LinkReader&) = delete;

    bool InData() const { return inData_; }

    void Page(ogg_page* page) {
        const quint32 serial = quint32(ogg_page_serialno(page));
        if (ogg_page_bos(page)) {
            if (std::find(serials_.begin(), serials_.end(), serial) != serials_.end()) {
                throw ScanFailure{"damaged"};
            }
            serials_.push_back(serial);
            if (!following_ && page->body_len > 0) {
                const auto codec = CodecOfFirstPacket(page->body, page->body_len);
                if (codec) {
                    following_ = true;
                    link_.codec = *codec;
                    link_.serial = serial;
                    ogg_stream_init(&stream_, int(serial));
                }
            }
        } else {
            inData_ = true;
            if (std::find(serials_.begin(), serials_.end(), serial) == serials_.end()) {
                throw ScanFailure{"damaged"};
            }
        }
        if (following_ && serial == link_.serial) {
            if (ended_) {
                // A player stops at the mark and never hears the rest.
                throw ScanFailure{"ends in the middle: pages follow its end-of-stream mark"};
            }
            FollowPage(page);
        }
    }

    OggLink Finish(qint64 end) {
        if (!following_) {
            throw ScanFailure{"no audio stream"};
        }
        // Without the end-of-stream mark the stream ends where its pages do, as recorders and
        // stream captures leave it; a page cut in two is caught by the caller.
        if (!setupRead_) {
            throw ScanFailure{"cut short"};
        }
        link_.end = end;
        link_.packetSamples = cumulative_;
        if (!ended_ && CodecEntry(link_.codec).startTrim == OggStartTrim::Granule &&
            unmarkedEndPacket_ == link_.audioPackets - 1) {
            endTrim_ += unmarkedEndTrim_;
        }
        const OggCodecEntry& entry = CodecEntry(link_.codec);
        // An end trim is for the end-marked page only where the decoder refuses one elsewhere
        // (opusfile does).
        if (entry.endTrimOnMarkedPageOnly && !ended_ &&
            link_.lastGranule - link_.startGranule < cumulative_) {
            throw ScanFailure{"bad granule positions: an end trim without the end mark"};
        }
        switch (entry.startTrim) {
        case OggStartTrim::Granule:
            link_.audioStart = startTrim_;
            link_.audioEnd = cumulative_ - endTrim_;
            break;
        case OggStartTrim::PreSkip:
            link_.audioStart = std::min<qint64>(link_.preSkip, cumulative_);
            link_.audioEnd =
                std::clamp(link_.lastGranule - link_.startGranule, link_.audioStart, cumulative_);
            break;
        case OggStartTrim::None:
            link_.audioStart = 0;
            link_.audioEnd = cumulative_;
            break;
        case OggStartTrim::LookAhead:
            link_.audioStart = std::min(startTrim_, cumulative_);
            link_.audioEnd =
                std::clamp<qint64>(link_.lastGranule - link_.startGranule + link_.audioStart,
                                   link_.audioStart, cumulative_);
            break;
        }
        if (entry.numberedFrames) {
            FinishFlacFrames();
        }
        link_.length = link_.audioEnd - link_.audioStart;
        link_.streams = int(serials_.size());
        return std::move(link_);
    }

private:
    void FollowPage(ogg_page* page) {
        // -1 is "none", below it is nothing; past 2^62 samples (three million years at
        // 48 kHz) it is no real position, and refusing it keeps every sum of granules and
        // sample counts here and in the decoders far from overflow.
        constexpr qint64 kMostGranule = qint64(1) << 62;
        if (ogg_page_granulepos(page) < -1 || ogg_page_granulepos(page) > kMostGranule) {
            throw ScanFailure{"bad granule positions"};
        }
        if (ogg_stream_pagein(&stream_, page) != 0) {
            throw ScanFailure{"damaged"};
        }
        ogg_packet packet;
        int result = 0;
        while ((result = ogg_stream_packetout(&stream_, &packet)) != 0) {
            if (result < 0) {
                throw ScanFailure{"damaged"};
            }
            if (!setupRead_) {
                Header(packet);
            } else {
                Audio(packet);
            }
        }
        const qint64 granule = ogg_page_granulepos(page);
        if (setupRead_ && granule != -1 && link_.audioPackets > 0) {
            if (!granuleSeen_) {
                granuleSeen_ = true;
                FirstGranule(granule, ogg_page_eos(page) != 0);
            } else if (granule < link_.lastGranule && !ogg_page_eos(page)) {
                throw ScanFailure{"bad granule positions"};
            }
            link_.lastGranule = granule;
        }
        if (ogg_page_eos(page)) {
            ended_ = true;
        }
    }

    void Header(const ogg_packet& packet) {
        const QByteArray bytes(reinterpret_cast<const char*>(packet.packet), packet.bytes);
        link_.headers.push_back(bytes);
        if (link_.headers.size() == 1) {
            wanted_ = HeaderPacketCount(link_.codec, bytes);
        }
        const bool done = wanted_ > 0 ? int(link_.headers.size()) == wanted_
                                      : link_.headers.size() > 1 && IsLastFlacHeader(bytes);
        if (!done) {
            return;
        }
        OggStreamSetup setup;
        QString reason;
        if (!ReadStreamSetup(link_.codec, link_.headers, &setup, &reason, &clock_)) {
            throw ScanFailure{reason};
        }
        if (!clock_) {
            throw ScanFailure{"bad " + OggCodecName(link_.codec) + " headers"};
        }
        link_.sampleRate = setup.sampleRate;
        link_.channels = setup.channels;
        link_.preSkip = setup.preSkip;
        link_.outputGain = setup.outputGain;
        link_.comments = setup.comments;
        link_.joinKey = setup.joinKey;
        if (CodecEntry(link_.codec).numberedFrames) {
            const std::optional<FlacStreamInfo> info = ReadFlacStreamInfo(link_.headers[0]);
            if (!info) {
                throw ScanFailure{"bad FLAC header"};
            }
            streamInfo_ = *info;
            streamInfoMaxBlock_ = info->maxBlockSize;
        }
        setupRead_ = true;
    }

    void Audio(const ogg_packet& packet) {
        const OggCodecEntry& entry = CodecEntry(link_.codec);
        // Only codecs with blocks of two sizes (Vorbis) tell one; the rest count as 0.
        const long block = std::max(0L, clock_->BlockSize(packet.packet, packet.bytes));
        const long samples = clock_->Samples(packet.packet, packet.bytes);
        if (samples < 0 && entry.numberedFrames && packet.bytes > 0) {
            throw ScanFailure{"damaged: a FLAC frame cannot be read"};
        }
        if (samples < 0) {
            return; // decoders skip it too
        }
        if (link_.audioPackets == 0) {
            link_.firstBlockSize = block;
        }
        link_.lastBlockSize = block;
        ++link_.audioPackets;
        link_.audioBytes += packet.bytes;
        cumulative_ += samples;
        packetSamples_ = samples;
        if (entry.startTrim == OggStartTrim::Granule) {
            VorbisTrims(packet, samples);
        } else if (entry.numberedFrames) {
            FlacFrame(packet);
        }
    }

    // What libvorbis does with granules, as vorbisfile drives it: every packet's output is
    // handed out before the next packet goes in, so a trim never reaches further back than the
    // packet that carries the granule.
    void VorbisTrims(const ogg_packet& packet, long samples) {
        if (packet.granulepos == -1) {
            if (runningKnown_) {
                running_ += samples;
            }
            return;
        }
        if (!runningKnown_) {
            runningKnown_ = true;
            if (cumulative_ > packet.granulepos) {
                const qint64 trim = std::min<qint64>(cumulative_ - packet.granulepos, samples);
                if (packet.e_o_s) {
                    endTrim_ += trim;
                } else {
                    startTrim_ += trim;
                    link_.startTrimPacket = link_.audioPackets - 1;
                }
            }
        } else {
            running_ += samples;
            const qint64 over = running_ > packet.granulepos
                                    ? std::min<qint64>(running_ - packet.granulepos, samples)
                                    : 0;
            if (packet.e_o_s) {
                endTrim_ += over;
            }
            // Without an end mark, vorbisfile still ends the stream at the last granule.
            unmarkedEndTrim_ = over;
            unmarkedEndPacket_ = link_.audioPackets - 1;
        }
        running_ = packet.granulepos;
    }

    void FirstGranule(qint64 granule, bool lastPage) {
        const OggCodecEntry& entry = CodecEntry(link_.codec);
        if (entry.startTrim == OggStartTrim::None) {
            return; // the granules count every sample from the first
        }
        if (granule < cumulative_ && !lastPage) {
            // Less than the packets hold is an end trim, allowed on the end-marked page only.
            if (entry.endTrimOnMarkedPageOnly) {
                throw ScanFailure{"bad granule positions"};
            }
            // Encoders leave their look-ahead out of the granules: the first page holds that
            // much more than its granule says, and decoders drop it from the start. It is
            // less than a packet; more is no encoder's doing.
            if (entry.startTrim == OggStartTrim::LookAhead) {
                if (cumulative_ - granule > packetSamples_) {
                    throw ScanFailure{"bad granule positions"};
                }
                startTrim_ = cumulative_ - granule;
            }
        }
        link_.startGranule = std::max<qint64>(0, granule - cumulative_);
    }

    // Every frame is checked whole before it is trusted: a copy makes its checksums anew, so
    // damage let through here would come out sealed as sound.
    void FlacFrame(const ogg_packet& packet) {
        const auto header = ReadFlacFrameHeader(packet.packet, packet.bytes);
        if (!header || !FlacFrameIsIntact(packet.packet, packet.bytes)) {
            throw ScanFailure{"damaged: a FLAC frame fails its checksum"};
        }
        if (const QString mismatch = FlacFrameMismatch(*header, streamInfo_); !mismatch.isEmpty()) {
            throw ScanFailure{"the FLAC header does not match the audio: " + mismatch};
        }
        if (header->variableBlockSize) {
            anyVariable_ = true;
        }
        if (pendingBlock_ > 0) {
            minBlock_ = minBlock_ == 0 ? pendingBlock_ : std::min(minBlock_, pendingBlock_);
            maxBlock_ = std::max(maxBlock_, pendingBlock_);
        }
        pendingBlock_ = header->blockSize;
    }

    void FinishFlacFrames() {
        link_.flacMinBlockSize = minBlock_;
        link_.flacMaxBlockSize = maxBlock_;
        link_.flacLastBlockSize = pendingBlock_;
        const bool even =
            minBlock_ == 0 || (minBlock_ == maxBlock_ && maxBlock_ == streamInfoMaxBlock_);
        if (!anyVariable_ && even && pendingBlock_ <= streamInfoMaxBlock_) {
            link_.flacFixedBlockSize = streamInfoMaxBlock_;
        }
    }

    OggLink link_;
    std::vector<quint32> serials_;
    bool inData_ = false;
    bool following_ = false;
    bool setupRead_ = false;
    bool ended_ = false;
    bool granuleSeen_ = false;
    int wanted_ = 0;
    ogg_stream_state stream_{};
    std::unique_ptr<OggPacketClock> clock_;
    qint64 cumulative_ = 0;
    long packetSamples_ = 0; // of the last audio packet
    bool runningKnown_ = false;
    qint64 running_ = 0;
    qint64 startTrim_ = 0;
    qint64 endTrim_ = 0;
    qint64 unmarkedEndTrim_ = 0;    // Vorbis: the end trim, were the last granule the end
    qint64 unmarkedEndPacket_ = -1; // the packet that granule is on
    bool anyVariable_ = false;
    int minBlock_ = 0;
    int maxBlock_ = 0;
    int pendingBlock_ = 0;
    int streamInfoMaxBlock_ = 0;
    FlacStreamInfo streamInfo_;
};

void ScanPages(int fd, OggFileScan* scan) {
    OggPageReader reader(fd);
    std::unique_ptr<LinkReader> link;
    qint64 consumed = 0;
    while (true) {
        ogg_page page;
        const OggPageReader::Status status = reader.Next(&page);
        if (status == OggPageReader::Status::Damaged) {
            if (!link) {
                throw ScanFailure{"not Ogg audio"};
            }
            // A page whose checksum is wrong, or bad bytes with pages after them, is damage;
            // anything else was written after the last page.
            if (reader.LeftoverBeginsAPage()) {
                throw ScanFailure{"damaged"};
            }
            const OggPageReader::Status further = reader.PageFurtherOn();
            if (further == OggPageReader::Status::Unreadable) {
                throw ScanFailure{"cannot be read"};
            }
            if (further == OggPageReader::Status::Page) {
                throw ScanFailure{"damaged"};
            }
            link->Finish(consumed); // a stream that ends early says so first
            throw ScanFailure{kJunkAfterTheEnd};
        }
        if (status == OggPageReader::Status::Unreadable) {
            throw ScanFailure{"cannot be read"};
        }
        if (status != OggPageReader::Status::Page) {
            break;
        }
        const long result = page.header_len + page.body_len;
        const qint64 pageStart = consumed;
        consumed += result;
        if (ogg_page_bos(&page) && link && link->InData()) {
            scan->links.push_back(link->Finish(pageStart));
            link.reset();
        }
        if (!link) {
            if (!ogg_page_bos(&page)) {
                throw ScanFailure{pageStart == 0 ? "not Ogg audio" : "damaged"};
            }
            link = std::make_unique<LinkReader>(pageStart);
        }
        link->Page(&page);
    }
    if (!link) {
        throw ScanFailure{"not Ogg audio"};
    }
    if (consumed < scan->identity.size) {
        // The start of a page without the rest is a file cut off; other bytes are not.
        if (reader.leftover() == 0 || reader.LeftoverBeginsAPage()) {
            throw ScanFailure{"cut short"};
        }
        link->Finish(consumed);
        throw ScanFailure{kJunkAfterTheEnd};
    }
    scan->links.push_back(link->Finish(consumed));
}

} // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
    identity.modifiedSeconds = qint64(info.st_mtim.tv_sec);
    identity.modifiedNanoseconds = qint64(info.st_mtim.tv_nsec);
    return identity;
}

QString UnopenableReason(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("not found");
    case ELOOP:
        return QStringLiteral("a loop of symbolic links, which leads to no file");
    case EACCES:
    case EPERM:
        return QStringLiteral("cannot be read: permission denied");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    default:
        return QStringLiteral("cannot be read: %1")
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

OggFileScan ScanOggFile(const QString& path) {
    OggFileScan scan;
    scan.path = path;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        scan.reason = UnopenableReason(errno);
        return scan;
    }
    const auto identity = IdentityOf(fd);
    try {
        if (!identity) {
            throw ScanFailure{"cannot be read"};
        }
        scan.identity = *identity;
        ScanPages(fd, &scan);
        scan.ok = true;
    } catch (const ScanFailure& failure) {
        scan.reason = failure.reason;
        scan.links.clear();
    }
    ::close(fd);
    return scan;
}

OggLinkStart ReadLinkStart(const std::function<bool(qint64, void*, qint64)>& readAt) {
    OggLinkStart start;
    constexpr int kMostStreams = 64;
    qint64 offset = 0;
    for (; start.streams < kMostStreams; ++start.streams) {
        unsigned char fixed[27];
        unsigned char lacing[255];
        if (!readAt(offset, fixed, sizeof fixed) || std::memcmp(fixed, "OggS", 4) != 0 ||
            (fixed[5] & 0x02) == 0 || !readAt(offset + 27, lacing, fixed[26])) {
            break;
        }
        qint64 body = 0;
        for (int i = 0; i < fixed[26]; ++i) {
            body += lacing[i];
        }
        // Enough of the first packet for any codec's magic.
        unsigned char first[16];
        const qint64 wanted = std::min<qint64>(body, sizeof first);
        if (!readAt(offset + 27 + fixed[26], first, wanted)) {
            break;
        }
        if (const auto codec = CodecOfFirstPacket(first, long(wanted)); codec && !start.codec) {
            start.codec = codec;
            start.serial = Le32(fixed + 14);
        }
        offset += 27 + fixed[26] + body;
    }
    return start;
}
