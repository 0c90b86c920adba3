#include "decode/AudioDecoder.h"

#include "common/ByteOrder.h"
#include "ogg/OggCodecs.h"
#include "ogg/OggPackets.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

extern "C" {
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>
}

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes of one link, read with pread so that nothing outside [begin, end) is ever seen.
class ByteRange {
public:
    ByteRange(int fd, qint64 begin, qint64 end) : fd_(fd), begin_(begin), end_(end) {}
    ~ByteRange() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ByteRange(const ByteRange&) = delete;
    ByteRange& operator=(const ByteRange&) = delete;

    // Resolves an open end against the file's size; false (with the reason) when the range
    // does not fit the file.
    bool Resolve(QString* error) {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (end_ < 0) {
            end_ = info.st_size;
        }
        if (begin_ < 0 || begin_ > end_ || end_ > info.st_size) {
            *error = QStringLiteral("byte range %1 to %2 lies outside the file (%3 bytes)")
                         .arg(begin_)
                         .arg(end_)
                         .arg(info.st_size);
            return false;
        }
        return true;
    }

    // Serves the decoders' many small reads (vorbisfile and opusfile ask for a few kilobytes
    // at a time, and again and again while they look for a page) from one block read ahead;
    // a read of a block or more goes straight to the caller.
    qint64 Read(void* buffer, qint64 bytes) {
        bytes = std::min(bytes, Size() - position_);
        if (bytes <= 0) {
            return 0;
        }
        if (position_ < blockAt_ || position_ >= blockAt_ + qint64(blockSize_)) {
            if (bytes >= kBlock) {
                return ReadDirect(buffer, bytes); // as large as a block: no copy through it
            }
            if (!FillBlock(position_)) {
                return -1;
            }
            if (blockSize_ == 0) {
                return 0;
            }
        }
        const qint64 offset = position_ - blockAt_;
        const qint64 got = std::min(bytes, qint64(blockSize_) - offset);
        std::memcpy(buffer, block_.data() + offset, size_t(got));
        position_ += got;
        return got;
    }

    // Reads exactly `bytes` at `offset` (relative to the range) without moving the position.
    bool ReadAt(qint64 offset, void* buffer, qint64 bytes) const {
        if (offset < 0 || offset + bytes > Size()) {
            return false;
        }
        auto* out = static_cast<char*>(buffer);
        while (bytes > 0) {
            const qint64 got = ReadOnce(out, bytes, offset);
            if (got <= 0) {
                return false;
            }
            out += got;
            offset += got;
            bytes -= got;
        }
        return true;
    }

    bool Seek(qint64 offset, int whence) {
        const qint64 base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? Size() : 0;
        const qint64 target = base + offset;
        if (target < 0) {
            return false;
        }
        position_ = target; // past the end is allowed, reads then give 0
        return true;
    }

    qint64 Tell() const { return position_; }
    qint64 Size() const { return end_ - begin_; }

private:
    static constexpr qint64 kBlock = 16384;

    // One pread at `offset` of the range, again when a signal cut it short; -1 on error.
    qint64 ReadOnce(void* buffer, qint64 bytes, qint64 offset) const {
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer, size_t(bytes), begin_ + offset);
            if (got >= 0 || errno != EINTR) {
                return got;
            }
        }
    }

    qint64 ReadDirect(void* buffer, qint64 bytes) {
        const qint64 got = ReadOnce(buffer, bytes, position_);
        if (got > 0) {
            position_ += got;
        }
        return got;
    }

    bool FillBlock(qint64 at) {
        block_.resize(size_t(kBlock));
        const qint64 got = ReadOnce(block_.data(), std::min(kBlock, Size() - at), at);
        if (got < 0) {
            blockSize_ = 0;
            return false;
        }
        blockAt_ = at;
        blockSize_ = size_t(got);
        return true;
    }

    int fd_;
    qint64 begin_;
    qint64 end_;
    qint64 position_ = 0;
    std::vector<unsigned char> block_; // bytes from blockAt_ on, as last read
    qint64 blockAt_ = 0;
    size_t blockSize_ = 0;
};

// ---- Ogg pages, read for the stream's last granule and for its pages alone ----

struct PageHeader {
    bool ok = false;
    qint64 granule = -1;
    quint32 serial = 0;
    qint64 headerSize = 0;
    qint64 bodySize = 0;
};

PageHeader ReadPageHeader(const ByteRange& file, qint64 offset) {
    PageHeader page;
    unsigned char fixed[27];
    if (!file.ReadAt(offset, fixed, sizeof fixed) || std::memcmp(fixed, "OggS", 4) != 0) {
        return page;
    }
    unsigned char lacing[255];
    const int segments = fixed[26];
    if (!file.ReadAt(offset + 27, lacing, segments)) {
        return page;
    }
    page.granule = qint64(Le64(fixed + 6));
    page.serial = Le32(fixed + 14);
    page.headerSize = 27 + segments;
    for (int i = 0; i < segments; ++i) {
        page.bodySize += lacing[i];
    }
    page.ok = true; // the body is for the caller to read, or to find cut
    return page;
}

// The audio stream a decoder opens on.
struct FirstAudio {
    OggCodec codec = OggCodec::Vorbis;
    quint32 serial = 0;
    bool alone = true; // the link has no other stream
};

// Where the last whole page of `serial` starts, searching from the range's tail; -1 if none.
qint64 LastPage(const ByteRange& file, quint32 serial) {
    constexpr qint64 kChunk = 65536;
    qint64 chunkEnd = file.Size();
    while (chunkEnd > 0) {
        const qint64 chunkBegin = std::max<qint64>(0, chunkEnd - kChunk);
        // Overlap by a page header so that one cut at the border is still seen whole.
        const qint64 readEnd = std::min(file.Size(), chunkEnd + 27);
        QByteArray chunk(qsizetype(readEnd - chunkBegin), Qt::Uninitialized);
        if (!file.ReadAt(chunkBegin, chunk.data(), chunk.size())) {
            return -1;
        }
        for (qsizetype at = chunk.size() - 27; at >= 0; --at) {
            if (std::memcmp(chunk.constData() + at, "OggS", 4) != 0 ||
                chunkBegin + at >= chunkEnd) {
                continue;
            }
            // Only a page that ends inside the range counts: a cut one was never decoded.
            const PageHeader page = ReadPageHeader(file, chunkBegin + at);
            if (page.ok && page.serial == serial && page.granule >= 0 &&
                chunkBegin + at + page.headerSize + page.bodySize <= file.Size()) {
                return chunkBegin + at;
            }
        }
        chunkEnd = chunkBegin;
    }
    return -1;
}

// The granule position of the last page of `serial`; -1 if none.
qint64 LastGranule(const ByteRange& file, quint32 serial) {
    const qint64 offset = LastPage(file, serial);
    return offset < 0 ? -1 : ReadPageHeader(file, offset).granule;
}

// The sample after the last FLAC frame that starts on the last page of `serial`, from that
// frame's header (its number and block size); -1 when there is none to read.
qint64 FlacEndFromLastFrame(const ByteRange& file, quint32 serial, int fixedBlockSize) {
    const qint64 offset = LastPage(file, serial);
    if (offset < 0) {
        return -1;
    }
    unsigned char fixed[27];
    unsigned char lacing[255];
    if (!file.ReadAt(offset, fixed, 27) || !file.ReadAt(offset + 27, lacing, fixed[26])) {
        return -1;
    }
    const int segments = fixed[26];
    const bool continued = (fixed[5] & 0x01) != 0;
    qint64 body = 0;
    qint64 lastStart = -1;
    qint64 packetStart = 0;
    for (int i = 0; i < segments; ++i) {
        body += lacing[i];
        if (lacing[i] < 255) { // a packet ends here; ffmpeg ends with an empty one
            if ((packetStart > 0 || !continued) && body > packetStart) {
                lastStart = packetStart;
            }
            packetStart = body;
        }
    }
    if (lastStart < 0) {
        return -1;
    }
    unsigned char h[16] = {};
    const qint64 available = std::min<qint64>(16, body - lastStart);
    if (!file.ReadAt(offset + 27 + segments + lastStart, h, available) || available < 6 ||
        h[0] != 0xFF || (h[1] & 0xFE) != 0xF8) {
        return -1;
    }
    const std::optional<FlacFrameHeader> frame = ReadFlacFrameHeader(h, long(available));
    if (!frame) {
        return -1;
    }
    const qint64 first =
        frame->variableBlockSize ? qint64(frame->number) : qint64(frame->number) * fixedBlockSize;
    return first + frame->blockSize;
}

// ---- Pages found by their granule, for a seek ----

struct FoundPage {
    qint64 offset = -1; // -1: none
    qint64 size = 0;
    qint64 granule = -1;
};

// The first page of `serial` that ends a packet (has a granule) and starts at or after `from`
// and before `before`. Pages are found as libogg finds them from any byte: by their capture
// pattern and checksum, so that audio bytes that look like a page header do not count.
FoundPage NextGranulePage(const ByteRange& file, quint32 serial, qint64 from, qint64 before) {
    constexpr long kChunk = 8192;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    FoundPage found;
    qint64 at = from; // where the bytes libogg has yet to look at begin
    qint64 fed = from;
    while (at < before) {
        ogg_page page;
        const long step = ogg_sync_pageseek(&sync, &page);
        if (step > 0) {
            if (quint32(ogg_page_serialno(&page)) == serial && ogg_page_granulepos(&page) != -1) {
                found = {at, step, qint64(ogg_page_granulepos(&page))};
                break;
            }
            at += step;
        } else if (step < 0) {
            at -= step;
        } else {
            const qint64 bytes = std::min<qint64>(kChunk, file.Size() - fed);
            char* buffer = ogg_sync_buffer(&sync, kChunk);
            if (bytes <= 0 || buffer == nullptr || !file.ReadAt(fed, buffer, bytes)) {
                break;
            }
            ogg_sync_wrote(&sync, long(bytes));
            fed += bytes;
        }
    }
    ogg_sync_clear(&sync);
    return found;
}

// The last page of `serial` whose granule is at most `granule`: halving the byte range while
// it is long, then walking the pages. Granules are taken to never go back. None when the first
// page with a granule already passes it.
FoundPage LastPageUpTo(const ByteRange& file, quint32 serial, qint64 granule) {
    constexpr qint64 kWalk = 65536; // shorter than this, walking reads less than halving
    FoundPage best;
    qint64 low = 0;            // every page that starts before `low` is at most `granule`
    qint64 high = file.Size(); // every page with a granule from here on passes it
    while (high - low > kWalk) {
        const qint64 middle = low + (high - low) / 2;
        const FoundPage page = NextGranulePage(file, serial, middle, high);
        if (page.offset >= 0 && page.granule <= granule) {
            best = page;
            low = page.offset + page.size;
        } else {
            high = middle;
        }
    }
    for (FoundPage page = NextGranulePage(file, serial, low, file.Size());
         page.offset >= 0 && page.granule <= granule;
         page = NextGranulePage(file, serial, page.offset + page.size, file.Size())) {
        best = page;
    }
    return best;
}

// Vorbis and Opus (mapping family 1) store channels as FL FC FR ...; WAVE and ffmpeg expect
// FL FR FC LFE .... kToWave[n - 1][i] is the stored channel that goes to WAVE channel i.
constexpr int kToWave[8][8] = {
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

// The pages of one stream of a multiplexed link, in order, as if it were a file of its own.
// Reads forward only; holds one page at a time.
class StreamPages {
public:
    StreamPages(const ByteRange& file, quint32 serial) : file_(file), serial_(serial) {}

    void Rewind() {
        offset_ = 0;
        page_.clear();
        at_ = 0;
    }

    qint64 Read(void* buffer, qint64 bytes) {
        while (at_ == page_.size()) {
            const PageHeader header = ReadPageHeader(file_, offset_);
            if (!header.ok) {
                return 0; // the end, or bytes that are no page: vorbisfile reports a cut stream
            }
            const qint64 size = header.headerSize + header.bodySize;
            if (header.serial == serial_) {
                page_.resize(qsizetype(size));
                if (!file_.ReadAt(offset_, page_.data(), size)) {
                    page_.clear();
                    return 0;
                }
                at_ = 0;
            }
            offset_ += size;
        }
        const qint64 count = std::min<qint64>(bytes, page_.size() - at_);
        std::memcpy(buffer, page_.constData() + at_, size_t(count));
        at_ += count;
        return count;
    }

private:
    const ByteRange& file_;
    quint32 serial_;
    qint64 offset_ = 0;
    QByteArray page_;
    qsizetype at_ = 0;
};

// ---- Vorbis ----

class VorbisFileDecoder final : public AudioDecoder {
public:
    VorbisFileDecoder(int fd, const DecodeSource& source, FirstAudio audio)
        : file_(fd, source.begin, source.end), audio_(audio), pages_(file_, audio.serial) {
        codec_ = OggCodec::Vorbis;
    }
    ~VorbisFileDecoder() override {
        if (open_) {
            ov_clear(&vorbis_);
        }
    }

    bool Open(QString* error) {
        if (!file_.Resolve(error) || !OpenVorbisFile(error)) {
            return false;
        }
        vorbis_info* info = ov_info(&vorbis_, 0);
        sampleRate_ = int(info->rate);
        channels_ = info->channels;
        packetFrames_ = vorbis_info_blocksize(info, 1) / 2;
        for (int link = 1; link < ov_streams(&vorbis_); ++link) {
            const vorbis_info* other = ov_info(&vorbis_, link);
            if (other->rate != info->rate || other->channels != info->channels) {
                *error = QStringLiteral("its chained parts differ in sample rate or channels");
                return false;
            }
        }
        if (channels_ < 1 || channels_ > 8) {
            *error = QStringLiteral("%1 channels are more than can be mixed").arg(channels_);
            return false;
        }
        // libvorbis cuts the end only within the last packet, so a last granule that asks for
        // more understates what oggdec writes: decode the end to learn the real length. Without
        // seeking (a multiplexed link) that means decoding it all.
        qint64 from = 0;
        if (audio_.alone) {
            constexpr qint64 kTail = 16384; // a few of the longest blocks
            from = std::max<qint64>(0, ov_pcm_total(&vorbis_, -1) - kTail);
            if (ov_pcm_seek(&vorbis_, from) != 0) {
                // Damage near the end defeats the seek: count from the start instead.
                from = 0;
                if (!Reopen(error)) {
                    return false;
                }
            }
        }
        qint64 counted = 0;
        for (;;) {
            float** planes = nullptr;
            int link = 0;
            const long got = ov_read_float(&vorbis_, &planes, 4096, &link);
            if (got == OV_HOLE) {
                continue;
            }
            if (got < 0) {
                *error = QStringLiteral("corrupt Vorbis data (vorbisfile error %1)").arg(got);
                return false;
            }
            if (got == 0) {
                break;
            }
            counted += got;
        }
        totalFrames_ = from + counted;
        return Reopen(error);
    }

    qint64 Read(float* out, qint64 maxFrames) override {
        maxFrames = std::min(maxFrames, totalFrames_ - delivered_);
        while (maxFrames > 0) {
            float** planes = nullptr;
            int link = 0;
            const long got =
                ov_read_float(&vorbis_, &planes, int(std::min<qint64>(maxFrames, 4096)), &link);
            if (got == OV_HOLE) {
                ++gaps_; // a gap in the pages: the reference decoder plays on too
                continue;
            }
            if (got < 0) {
                error_ = QStringLiteral("corrupt Vorbis data (vorbisfile error %1)").arg(got);
                return -1;
            }
            if (got == 0) {
                return EndedEarly(delivered_);
            }
            const int* order = kToWave[channels_ - 1];
            for (long i = 0; i < got; ++i) {
                for (int c = 0; c < channels_; ++c) {
                    out[i * channels_ + c] = planes[order[c]][i];
                }
            }
            delivered_ += got;
            return got;
        }
        return 0;
    }

protected:
    bool SeekTo(qint64 frame) override {
        if (frame == 0) {
            return Reopen(&error_);
        }
        if (!audio_.alone) {
            error_ = QStringLiteral("a link that shares its pages with other streams cannot be "
                                    "sought");
            return false;
        }
        // ov_pcm_seek starts the codec afresh and overlaps the packet before, so the frames
        // are those of a straight read.
        if (const int status = ov_pcm_seek(&vorbis_, frame); status != 0) {
            error_ = QStringLiteral("it cannot be sought to frame %1 (vorbisfile error %2)")
                         .arg(frame)
                         .arg(status);
            return false;
        }
        return true;
    }

private:
    // A fresh start rather than a seek back, so that the first frames are decoded exactly as
    // oggdec decodes them.
    bool Reopen(QString* error) {
        ov_clear(&vorbis_);
        open_ = false;
        file_.Seek(0, SEEK_SET);
        pages_.Rewind();
        return OpenVorbisFile(error);
    }

    bool OpenVorbisFile(QString* error) {
        ov_callbacks callbacks{};
        callbacks.read_func = [](void* buffer, size_t size, size_t count, void* self) -> size_t {
            const qint64 got = static_cast<ByteRange*>(self)->Read(
                buffer, static_cast<qint64>(size) * static_cast<qint64>(count));
            if (got < 0) {
                errno = EIO;
                return 0;
            }
            return size_t(got) / size;
        };
        callbacks.seek_func = [](void* self, ogg_int64_t offset, int whence) -> int {
            return static_cast<ByteRange*>(self)->Seek(offset, whence) ? 0 : -1;
        };
        callbacks.tell_func = [](void* self) -> long {
            return long(static_cast<ByteRange*>(self)->Tell());
        };
        callbacks.close_func = nullptr; // the range closes its descriptor itself
        void* source = &file_;
        if (!audio_.alone) {
            // vorbisfile loses its way among other streams' pages: hand it only its own, read
            // straight through.
            callbacks.read_func = [](void* buffer, size_t size, size_t count,
                                     void* self) -> size_t {
                const qint64 got = static_cast<StreamPages*>(self)->Read(
                    buffer, static_cast<qint64>(size) * static_cast<qint64>(count));
                return size_t(got) / size;
            };
            callbacks.seek_func = nullptr;
            callbacks.tell_func = nullptr;
            source = &pages_;
        }
        const int status = ov_open_callbacks(source, &vorbis_, nullptr, 0, callbacks);
        if (status < 0) {
            *error = QStringLiteral("not a readable Ogg Vorbis stream (vorbisfile error %1)")
                         .arg(status);
            return false;
        }
        open_ = true;
        return true;
    }

    ByteRange file_;
    FirstAudio audio_;
    StreamPages pages_;
    OggVorbis_File vorbis_{};
    bool open_ = false;
};

// ---- Opus ----

// Decodes a packet of a link that holds one Opus stream (mono, or a coupled stereo pair in
// channel order: every file of channel mapping family 0) with that stream's own decoder, as the
// multistream decoder would, to the same samples. libopus's multistream decoder asks the
// processor for its features on every packet, which costs as much as the decoding where a
// virtual machine traps the question.
int DecodeOneStream(void* context, OpusMSDecoder* decoder, void* pcm, const ogg_packet* packet,
                    int samples, int channels, int format, int link) {
    const OpusHead* head = op_head(static_cast<const OggOpusFile*>(context), link);
    const bool oneStream = head != nullptr && head->stream_count == 1 &&
                           head->channel_count == channels &&
                           head->coupled_count == (channels == 2 ? 1 : 0) &&
                           head->mapping[0] == 0 && (channels == 1 || head->mapping[1] == 1);
    OpusDecoder* stream = nullptr;
    if (format != OP_DEC_FORMAT_FLOAT || !oneStream ||
        opus_multistream_decoder_ctl(decoder, OPUS_MULTISTREAM_GET_DECODER_STATE(0, &stream)) !=
            OPUS_OK ||
        stream == nullptr) {
        return OP_DEC_USE_DEFAULT;
    }
    const int got = opus_decode_float(stream, packet->packet, opus_int32(packet->bytes),
                                      static_cast<float*>(pcm), samples, 0);
    if (got < 0) {
        return got;
    }
    return got == samples ? 0 : OP_EBADPACKET;
}

class OpusFileDecoder final : public AudioDecoder {
public:
    explicit OpusFileDecoder(int fd, const DecodeSource& source)
        : file_(fd, source.begin, source.end) {
        codec_ = OggCodec::Opus;
        packetFrames_ = 960;
    }
    ~OpusFileDecoder() override {
        if (opus_ != nullptr) {
            op_free(opus_);
        }
    }

    bool Open(QString* error) {
        if (!file_.Resolve(error)) {
            return false;
        }
        OpusFileCallbacks callbacks{};
        callbacks.read = [](void* self, unsigned char* buffer, int bytes) -> int {
            return int(static_cast<ByteRange*>(self)->Read(buffer, bytes));
        };
        callbacks.seek = [](void* self, opus_int64 offset, int whence) -> int {
            return static_cast<ByteRange*>(self)->Seek(offset, whence) ? 0 : -1;
        };
        callbacks.tell = [](void* self) -> opus_int64 {
            return static_cast<ByteRange*>(self)->Tell();
        };
        callbacks.close = nullptr;
        int status = 0;
        opus_ = op_open_callbacks(&file_, &callbacks, nullptr, 0, &status);
        if (opus_ == nullptr) {
            *error =
                QStringLiteral("not a readable Ogg Opus stream (opusfile error %1)").arg(status);
            return false;
        }
        op_set_decode_callback(opus_, DecodeOneStream, opus_);
        sampleRate_ = 48000; // Opus always decodes at 48 kHz
        channels_ = op_channel_count(opus_, 0);
        for (int link = 1; link < op_link_count(opus_); ++link) {
            if (op_channel_count(opus_, link) != channels_) {
                *error = QStringLiteral("its chained parts differ in channels");
                return false;
            }
        }
        if (channels_ < 1 || channels_ > 8) {
            *error = QStringLiteral("%1 channels are more than can be mixed").arg(channels_);
            return false;
        }
        totalFrames_ = op_pcm_total(opus_, -1);
        if (totalFrames_ < 0) {
            *error = QStringLiteral("its length cannot be read");
            return false;
        }
        return true;
    }

    qint64 Read(float* out, qint64 maxFrames) override {
        maxFrames = std::min(maxFrames, totalFrames_ - delivered_);
        if (maxFrames <= 0) {
            return 0;
        }
        // opusfile writes a whole packet's frames at once when it can, so read through a
        // buffer of at least the longest packet (120 ms) and keep the rest for later.
        if (pendingFrames_ == 0) {
            constexpr int kLongestPacket = 5760;
            buffer_.resize(size_t(kLongestPacket) * size_t(channels_));
            for (;;) {
                int link = 0;
                const int got = op_read_float(opus_, buffer_.data(), int(buffer_.size()), &link);
                if (got == OP_HOLE) {
                    ++gaps_;
                    continue;
                }
                if (got < 0) {
                    error_ = QStringLiteral("corrupt Opus data (opusfile error %1)").arg(got);
                    return -1;
                }
                if (got == 0) {
                    return EndedEarly(delivered_);
                }
                pendingFrames_ = got;
                pendingAt_ = 0;
                break;
            }
        }
        const qint64 frames = std::min<qint64>(maxFrames, pendingFrames_);
        const int* order = kToWave[channels_ - 1];
        const float* in = buffer_.data() + pendingAt_ * channels_;
        for (qint64 i = 0; i < frames; ++i) {
            for (int c = 0; c < channels_; ++c) {
                out[i * channels_ + c] = in[i * channels_ + order[c]];
            }
        }
        pendingAt_ += frames;
        pendingFrames_ -= frames;
        delivered_ += frames;
        return frames;
    }

protected:
    bool SeekTo(qint64 frame) override {
        pendingAt_ = 0;
        pendingFrames_ = 0;
        // opusfile resets the decoder and decodes at least 80 ms before the frame, as RFC 7845
        // asks of a seek.
        if (const int status = op_pcm_seek(opus_, frame); status != 0) {
            error_ = QStringLiteral("it cannot be sought to frame %1 (opusfile error %2)")
                         .arg(frame)
                         .arg(status);
            return false;
        }
        return true;
    }

private:
    ByteRange file_;
    OggOpusFile* opus_ = nullptr;
    std::vector<float> buffer_;
    qint64 pendingAt_ = 0;
    qint64 pendingFrames_ = 0;
};

// ---- FLAC in Ogg ----

// A decoder that decodes a frame or a packet at a time into a queue and hands out frames from it.
class FrameQueueDecoder : public AudioDecoder {
public:
    qint64 Read(float* out, qint64 maxFrames) final {
        maxFrames = std::min(maxFrames, totalFrames_ - delivered_);
        if (maxFrames <= 0) {
            return 0;
        }
        while (pendingFrames() == 0) {
            pending_.clear();
            pendingAt_ = 0;
            const Refilled refilled = Refill();
            if (refilled == Refilled::End) {
                return EndedEarly(delivered_);
            }
            if (refilled == Refilled::Failed) {
                return -1;
            }
        }
        const qint64 frames = std::min(maxFrames, pendingFrames());
        std::copy_n(pending_.data() + pendingAt_ * channels_, frames * channels_, out);
        pendingAt_ += frames;
        delivered_ += frames;
        return frames;
    }

protected:
    enum class Refilled { Some, End, Failed };
    // Decodes the next piece into pending_ (interleaved); End when the stream has no more.
    virtual Refilled Refill() = 0;
    void DropPending() {
        pending_.clear();
        pendingAt_ = 0;
    }

    std::vector<float> pending_;
    qint64 pendingAt_ = 0;

private:
    qint64 pendingFrames() const { return qint64(pending_.size()) / channels_ - pendingAt_; }
};

class FlacDecoder final : public FrameQueueDecoder {
public:
    FlacDecoder(int fd, const DecodeSource& source, quint32 serial)
        : file_(fd, source.begin, source.end), serial_(serial) {
        codec_ = OggCodec::Flac;
    }
    ~FlacDecoder() override {
        if (flac_ != nullptr) {
            FLAC__stream_decoder_delete(flac_);
        }
    }

    bool Open(QString* error) {
        if (!file_.Resolve(error)) {
            return false;
        }
        flac_ = FLAC__stream_decoder_new();
        if (flac_ == nullptr) {
            *error = QStringLiteral("out of memory");
            return false;
        }
        FLAC__stream_decoder_set_ogg_serial_number(flac_, long(serial_));
        const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_ogg_stream(
            flac_, &FlacDecoder::OnRead, &FlacDecoder::OnSeek, &FlacDecoder::OnTell,
            &FlacDecoder::OnLength, &FlacDecoder::OnEof, &FlacDecoder::OnWrite,
            &FlacDecoder::OnMetadata, &FlacDecoder::OnError, this);
        if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            *error = QStringLiteral("libFLAC cannot start: %1")
                         .arg(QString::fromLatin1(FLAC__StreamDecoderInitStatusString[init]));
            return false;
        }
        if (!FLAC__stream_decoder_process_until_end_of_metadata(flac_) || sampleRate_ == 0) {
            *error = failure_.isEmpty() ? QStringLiteral("no FLAC stream information") : failure_;
            return false;
        }
        if (channels_ < 1 || channels_ > 8) {
            *error = QStringLiteral("%1 channels are more than can be mixed").arg(channels_);
            return false;
        }
        if (totalFrames_ <= 0) {
            // The header was written before the length was known. flac -d ignores granules and
            // writes every frame, so the last frame's header tells the length; the last
            // granule, which counts samples, is the fallback.
            totalFrames_ = FlacEndFromLastFrame(file_, serial_, minBlockSize_);
            if (totalFrames_ < 0) {
                totalFrames_ = LastGranule(file_, serial_);
            }
            if (totalFrames_ < 0) {
                *error = QStringLiteral("its length cannot be read");
                return false;
            }
        }
        return true;
    }

    Refilled Refill() override {
        if (FLAC__stream_decoder_get_state(flac_) == FLAC__STREAM_DECODER_END_OF_STREAM) {
            return Refilled::End;
        }
        if (!FLAC__stream_decoder_process_single(flac_) || !failure_.isEmpty()) {
            error_ = failure_.isEmpty()
                         ? QStringLiteral("corrupt FLAC data (%1)")
                               .arg(QString::fromLatin1(
                                   FLAC__stream_decoder_get_resolved_state_string(flac_)))
                         : failure_;
            return Refilled::Failed;
        }
        return Refilled::Some;
    }

protected:
    bool SeekTo(qint64 frame) override {
        DropPending();
        failure_.clear();
        nextFrame_ = -1;
        // libFLAC's own seek in Ogg decodes every frame of the last 2 x 65535 samples before
        // the target (twice the longest block there can be): seconds of audio for each seek
        // among blocks of a few thousand. The granules tell where to start instead: at the last
        // page on which a frame ends at or before `frame`; the frame after that one begins on
        // that page or the next. Header pages (granule 0) are no place to start.
        const FoundPage page = LastPageUpTo(file_, serial_, frame);
        if (page.granule > 0 && FLAC__stream_decoder_flush(flac_)) {
            file_.Seek(page.offset, SEEK_SET);
            seekTarget_ = frame;
            seekMissed_ = false;
            while (seekTarget_ >= 0 && !seekMissed_ && failure_.isEmpty() &&
                   FLAC__stream_decoder_get_state(flac_) != FLAC__STREAM_DECODER_END_OF_STREAM &&
                   FLAC__stream_decoder_process_single(flac_)) {
            }
            const bool landed = seekTarget_ < 0;
            seekTarget_ = -1;
            if (landed && failure_.isEmpty()) {
                return true;
            }
            if (!failure_.isEmpty()) {
                error_ = failure_;
                return false;
            }
            // Granules or frame numbers that lead astray: libFLAC's own seek finds it.
            DropPending();
            nextFrame_ = -1;
        }
        FLAC__stream_decoder_flush(flac_);
        // libFLAC hands the frame that holds `frame` to OnWrite, cut to start there.
        if (!FLAC__stream_decoder_seek_absolute(flac_, FLAC__uint64(frame)) ||
            !failure_.isEmpty()) {
            error_ = failure_.isEmpty()
                         ? QStringLiteral("it cannot be sought to frame %1 (%2)")
                               .arg(frame)
                               .arg(QString::fromLatin1(
                                   FLAC__stream_decoder_get_resolved_state_string(flac_)))
                         : failure_;
            return false;
        }
        return true;
    }

private:
    static FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* self) {
        const qint64 got = static_cast<FlacDecoder*>(self)->file_.Read(buffer, qint64(*bytes));
        if (got < 0) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = size_t(got);
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                        : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                                void* self) {
        return static_cast<FlacDecoder*>(self)->file_.Seek(qint64(offset), SEEK_SET)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamDecoderTellStatus OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                void* self) {
        *offset = FLAC__uint64(static_cast<FlacDecoder*>(self)->file_.Tell());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus OnLength(const FLAC__StreamDecoder*,
                                                    FLAC__uint64* length, void* self) {
        *length = FLAC__uint64(static_cast<FlacDecoder*>(self)->file_.Size());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool OnEof(const FLAC__StreamDecoder*, void* self) {
        const ByteRange& file = static_cast<FlacDecoder*>(self)->file_;
        return file.Tell() >= file.Size();
    }
    static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const planes[], void* self) {
        auto* decoder = static_cast<FlacDecoder*>(self);
        const unsigned channels = frame->header.channels;
        const unsigned frames = frame->header.blocksize;
        if (int(channels) != decoder->channels_ || frame->header.bits_per_sample == 0) {
            decoder->failure_ = QStringLiteral("a FLAC frame disagrees with the stream header");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // libFLAC numbers every frame by its first sample, whatever the stream stores. A frame
        // that does not start where the last one ended is a gap; libFLAC fills a jump forward
        // with frames of silence numbered on, so what shows here is a frame numbered back or
        // repeated.
        const qint64 first = frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                 ? qint64(frame->header.number.sample_number)
                                 : -1;
        if (decoder->nextFrame_ >= 0 && first != decoder->nextFrame_) {
            ++decoder->gaps_;
        }
        decoder->nextFrame_ = first < 0 ? -1 : first + frames;
        unsigned skip = 0;
        if (decoder->seekTarget_ >= 0) {
            if (first < 0 || first > decoder->seekTarget_) {
                decoder->seekMissed_ = true;
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
            }
            if (first + frames <= decoder->seekTarget_) {
                return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; // wholly before the target
            }
            skip = unsigned(decoder->seekTarget_ - first);
            decoder->seekTarget_ = -1;
        }
        const float scale = 1.0f / float(1u << (frame->header.bits_per_sample - 1));
        const size_t start = decoder->pending_.size();
        decoder->pending_.resize(start + size_t(frames - skip) * channels);
        float* out = decoder->pending_.data() + start;
        for (unsigned i = skip; i < frames; ++i) {
            for (unsigned c = 0; c < channels; ++c) {
                out[(i - skip) * channels + c] = float(planes[c][i]) * scale;
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                           void* self) {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
            return;
        }
        auto* decoder = static_cast<FlacDecoder*>(self);
        decoder->sampleRate_ = int(metadata->data.stream_info.sample_rate);
        decoder->channels_ = int(metadata->data.stream_info.channels);
        decoder->totalFrames_ = qint64(metadata->data.stream_info.total_samples);
        decoder->minBlockSize_ = int(metadata->data.stream_info.min_blocksize);
        decoder->packetFrames_ = qint64(metadata->data.stream_info.max_blocksize);
    }
    static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                        void* self) {
        static_cast<FlacDecoder*>(self)->failure_ =
            QStringLiteral("corrupt FLAC data (%1)")
                .arg(QString::fromLatin1(FLAC__StreamDecoderErrorStatusString[status]));
    }

    ByteRange file_;
    quint32 serial_;
    FLAC__StreamDecoder* flac_ = nullptr;
    int minBlockSize_ = 0;
    QString failure_;
    qint64 seekTarget_ = -1;  // while a seek decodes its way there: frames before are dropped
    bool seekMissed_ = false; // the seek came to a frame past its target
    qint64 nextFrame_ = -1;   // the first sample of the frame that follows; -1 after a seek
};

// ---- Speex ----

// speexdec has no codec-level trimming to follow, only its own reading of the granules: per
// page, the samples its packets hold beyond the granule's advance are cut from the first frame
// of the page (plus the decoder's lookahead) or, on the last page, from its end. This mirrors
// it so that the frames are the ones speexdec writes.
class SpeexFileDecoder final : public FrameQueueDecoder {
public:
    SpeexFileDecoder(int fd, const DecodeSource& source, quint32 serial)
        : file_(fd, source.begin, source.end), serial_(serial) {
        codec_ = OggCodec::Speex;
        speex_bits_init(&bits_);
    }
    ~SpeexFileDecoder() override {
        CloseCodec();
        speex_bits_destroy(&bits_);
        ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }

    bool Open(QString* error) {
        if (!file_.Resolve(error)) {
            return false;
        }
        ogg_sync_init(&sync_);
        ogg_stream_init(&stream_, int(serial_));
        // A first walk through the pages, decoding nothing, to learn the length.
        Restart();
        Packet packet;
        while (NextPacket(&packet)) {
        }
        if (frameSize_ == 0) {
            *error = QStringLiteral("no Speex header");
            return false;
        }
        totalFrames_ = walked_;
        packetFrames_ = qint64(frameSize_) * framesPerPacket_;
        gaps_ = 0; // the walk played nothing
        Restart();
        return OpenCodec(error);
    }

    Refilled Refill() override {
        Packet packet;
        if (!NextPacket(&packet)) {
            return Refilled::End;
        }
        return DecodePacket(packet) ? Refilled::Some : Refilled::Failed;
    }

protected:
    bool SeekTo(qint64 frame) override {
        DropPending();
        if (frame < walked_) {
            Restart();
        }
        // Walk to the packet that holds `frame`, decoding nothing on the way but the packets
        // of the last fifth of a second before it, which prime the codec: the decoder's state
        // stays as the last packet decoded left it, and its gains take that long to come near
        // those of a straight read. Near the start every packet from the
        // first primes a codec opened afresh, as in a straight read: the very same frames.
        constexpr size_t kPrimingPackets = 10;
        bool fromStart = walked_ == 0;
        std::deque<Packet> before;
        Packet packet;
        for (;;) {
            if (!NextPacket(&packet)) {
                error_ = QStringLiteral("it cannot be sought to frame %1: its packets end first")
                             .arg(frame);
                return false;
            }
            if (packet.start + packet.frames > frame) {
                break;
            }
            before.push_back(std::move(packet));
            if (before.size() > kPrimingPackets) {
                before.pop_front();
                fromStart = false;
            }
        }
        if (!fromStart) {
            speex_bits_reset(&bits_);
        } else if (!OpenCodec(&error_)) {
            return false;
        }
        for (const Packet& priming : before) {
            if (!DecodePacket(priming)) {
                return false;
            }
        }
        DropPending();
        if (!DecodePacket(packet)) {
            return false;
        }
        pendingAt_ = frame - packet.start;
        return true;
    }

private:
    struct Packet {
        QByteArray bytes;
        int number = 0;      // among the page's audio packets, from 1
        int pagePackets = 0; // packets that end on the page, headers included
        qint64 skip = 0;     // > 0: cut from the page's start; < 0: its end
        qint64 start = 0;    // where its frames begin among those Read gives
        qint64 frames = 0;   // how many it gives
    };
    struct Span {
        int offset = 0;
        int count = 0;
    };

    // A decoder of its own for the stream, in the state of its start, set up as speexdec sets
    // one up: the header's mode, perceptual enhancement as libspeex starts it (on), and the
    // in-band stereo handler for a stereo stream.
    bool OpenCodec(QString* error) {
        CloseCodec();
        const SpeexMode* mode = speex_lib_get_mode(mode_);
        state_ = mode != nullptr ? speex_decoder_init(mode) : nullptr;
        if (state_ == nullptr) {
            *error = QStringLiteral("libspeex cannot decode Speex mode %1").arg(mode_);
            return false;
        }
        int frameSize = 0;
        speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize);
        if (frameSize != frameSize_) {
            *error = QStringLiteral("the header's frame size %1 is not the mode's %2")
                         .arg(frameSize_)
                         .arg(frameSize);
            return false;
        }
        if (channels_ == 2) {
            stereo_ = SpeexStereoState SPEEX_STEREO_STATE_INIT;
            SpeexCallback callback{};
            callback.callback_id = SPEEX_INBAND_STEREO;
            callback.func = speex_std_stereo_request_handler;
            callback.data = &stereo_;
            speex_decoder_ctl(state_, SPEEX_SET_HANDLER, &callback);
        }
        speex_bits_reset(&bits_);
        return true;
    }

    void CloseCodec() {
        if (state_ != nullptr) {
            speex_decoder_destroy(state_);
            state_ = nullptr;
        }
    }

    void Restart() {
        ogg_sync_reset(&sync_);
        ogg_stream_reset(&stream_);
        file_.Seek(0, SEEK_SET);
        packetCount_ = 0;
        walked_ = 0;
        lastGranule_ = 0;
        ended_ = false;
        pageOpen_ = false;
    }

    // The part of frame j of a packet that speexdec writes.
    Span Kept(const Packet& packet, int j) const {
        Span span{0, frameSize_};
        if (packet.number == 1 && j == 0 && packet.skip > 0) {
            span.count -= int(packet.skip) + lookahead_;
            span.offset = int(packet.skip) + lookahead_;
        }
        if (packet.number == packet.pagePackets && packet.skip < 0) {
            const qint64 length = qint64(framesPerPacket_) * frameSize_ + packet.skip + lookahead_;
            span.count = int(std::clamp<qint64>(length - qint64(j) * frameSize_, 0, frameSize_));
        }
        span.count = std::max(span.count, 0);
        return span;
    }

    bool ReadHeader(const ogg_packet& op) {
        header_ = QByteArray(reinterpret_cast<const char*>(op.packet), qsizetype(op.bytes));
        const std::optional<SpeexHeader> speex = ReadSpeexHeader(header_);
        if (!speex) {
            return false;
        }
        sampleRate_ = speex->sampleRate;
        channels_ = speex->channels;
        mode_ = speex->mode;
        frameSize_ = speex->frameSize;
        framesPerPacket_ = speex->framesPerPacket;
        extraHeaders_ = HeaderPacketCount(OggCodec::Speex, header_) - 2;
        lookahead_ = speex->lookahead;
        return true;
    }

    // The next audio packet, with speexdec's view of its page.
    bool NextPacket(Packet* out) {
        for (;;) {
            if (pageOpen_ && !ended_) {
                ogg_packet op;
                int got = 0;
                while ((got = ogg_stream_packetout(&stream_, &op)) != 0) {
                    if (got < 0) {
                        ++gaps_; // speexdec plays on past a gap too
                        continue;
                    }
                    const qint64 count = packetCount_++;
                    if (count == 0) {
                        if (!ReadHeader(op)) {
                            return false;
                        }
                        continue;
                    }
                    if (count <= 1 + extraHeaders_ || frameSize_ == 0) {
                        continue; // comments and extra headers
                    }
                    ended_ = op.e_o_s != 0;
                    out->bytes =
                        QByteArray(reinterpret_cast<const char*>(op.packet), int(op.bytes));
                    out->number = ++packetNumber_;
                    out->pagePackets = pagePackets_;
                    out->skip = skip_;
                    out->start = walked_;
                    out->frames = 0;
                    for (int j = 0; j < framesPerPacket_; ++j) {
                        out->frames += Kept(*out, j).count;
                    }
                    walked_ += out->frames;
                    return true;
                }
                pageOpen_ = false;
            }
            if (ended_) {
                return false;
            }
            ogg_page page;
            while (ogg_sync_pageout(&sync_, &page) != 1) {
                char* buffer = ogg_sync_buffer(&sync_, 4096);
                const qint64 got = file_.Read(buffer, 4096);
                if (got <= 0) {
                    return false;
                }
                ogg_sync_wrote(&sync_, long(got));
            }
            if (quint32(ogg_page_serialno(&page)) != serial_) {
                continue;
            }
            ogg_stream_pagein(&stream_, &page);
            const qint64 granule = ogg_page_granulepos(&page);
            pagePackets_ = ogg_page_packets(&page);
            skip_ = 0;
            if (granule > 0 && frameSize_ > 0) {
                skip_ =
                    qint64(pagePackets_) * frameSize_ * framesPerPacket_ - (granule - lastGranule_);
                if (ogg_page_eos(&page)) {
                    skip_ = -skip_;
                }
            }
            lastGranule_ = granule;
            packetNumber_ = 0;
            pageOpen_ = true;
        }
    }

    // The packet's frames, as speexdec decodes them (it stops at the stream's end mark), then
    // cut as speexdec cuts them.
    bool DecodePacket(const Packet& packet) {
        speex_bits_read_from(&bits_, const_cast<char*>(packet.bytes.constData()),
                             int(packet.bytes.size()));
        std::vector<spx_int16_t> frame(size_t(frameSize_) * size_t(channels_));
        for (int j = 0; j < framesPerPacket_; ++j) {
            const int status = speex_decode_int(state_, &bits_, frame.data());
            if (status == -1) {
                break;
            }
            if (status < 0 || speex_bits_remaining(&bits_) < 0) {
                error_ = QStringLiteral("corrupt Speex data");
                return false;
            }
            if (channels_ == 2) {
                speex_decode_stereo_int(frame.data(), frameSize_, &stereo_);
            }
            const Span span = Kept(packet, j);
            if (span.count > 0) {
                const auto from = frame.begin() + qsizetype(span.offset) * channels_;
                std::transform(from, from + qsizetype(span.count) * channels_,
                               std::back_inserter(pending_),
                               [](spx_int16_t sample) { return float(sample) / 32768.0f; });
            }
        }
        return true;
    }

    ByteRange file_;
    quint32 serial_;
    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    QByteArray header_;
    int frameSize_ = 0;
    int framesPerPacket_ = 1;
    int extraHeaders_ = 0;
    int lookahead_ = 0;
    qint64 packetCount_ = 0;
    qint64 walked_ = 0; // frames of the packets NextPacket has handed out
    qint64 lastGranule_ = 0;
    qint64 skip_ = 0;
    int pagePackets_ = 0;
    int packetNumber_ = 0;
    bool pageOpen_ = false;
    bool ended_ = false;
    int mode_ = 0;
    void* state_ = nullptr; // the libspeex decoder
    SpeexBits bits_{};
    SpeexStereoState stereo_ = SpeexStereoState SPEEX_STEREO_STATE_INIT;
};

template <typename Decoder, typename... Extra>
std::unique_ptr<AudioDecoder> OpenAs(int fd, const DecodeSource& source, QString* error,
                                     Extra... extra) {
    auto decoder = std::make_unique<Decoder>(fd, source, extra...);
    if (!decoder->Open(error)) {
        return nullptr;
    }
    return decoder;
}

} // namespace

AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::Seek(qint64 frame) {
    if (frame < 0 || frame > totalFrames_) {
        error_ = QStringLiteral("frame %1 lies outside the audio's %2 frames")
                     .arg(frame)
                     .arg(totalFrames_);
        return false;
    }
    error_.clear();
    // At the very end there is nothing left to read, and nothing for the codec to find.
    if (frame < totalFrames_ && !SeekTo(frame)) {
        return false;
    }
    delivered_ = frame;
    return true;
}

qint64 AudioDecoder::EndedEarly(qint64 delivered) {
    error_ = QStringLiteral("the audio ends %1 frames before its stated length of %2")
                 .arg(totalFrames_ - delivered)
                 .arg(totalFrames_);
    return -1;
}

std::unique_ptr<AudioDecoder> OpenDecoder(const DecodeSource& source, QString* error) {
    const int fd = ::open(QFile::encodeName(source.path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return OpenDecoder(fd, source, error);
}

DecodeSource DecodeSourceOf(const QString& path, const OggLink& link) {
    return {path,
            link.begin,
            link.end,
            link.codec,
            link.serial,
            link.streams == 1,
            DecodeSource::Output{PlaybackRate(link.codec, link.sampleRate), link.channels,
                                 link.length}};
}

std::unique_ptr<AudioDecoder> OpenDecoder(int fd, const DecodeSource& source, QString* error) {
    FirstAudio audio;
    {
        // The range is checked before the decoder gets the descriptor; a link nobody scanned
        // has its opening pages read for the stream.
        ByteRange peek(::dup(fd), source.begin, source.end);
        if (!peek.Resolve(error)) {
            ::close(fd);
            return nullptr;
        }
        if (source.codec) {
            audio = {*source.codec, source.serial, source.alone};
        } else {
            const OggLinkStart start =
                ReadLinkStart([&peek](qint64 offset, void* buffer, qint64 bytes) {
                    return peek.ReadAt(offset, buffer, bytes);
                });
            if (!start.codec) {
                ::close(fd);
                *error = QStringLiteral("no Vorbis, Opus, FLAC or Speex audio stream at its start");
                return nullptr;
            }
            audio = {*start.codec, start.serial, start.streams == 1};
        }
    }
    switch (audio.codec) {
    case OggCodec::Vorbis:
        return OpenAs<VorbisFileDecoder>(fd, source, error, audio);
    case OggCodec::Opus:
        return OpenAs<OpusFileDecoder>(fd, source, error);
    case OggCodec::Flac:
        return OpenAs<FlacDecoder>(fd, source, error, audio.serial);
    case OggCodec::Speex:
        return OpenAs<SpeexFileDecoder>(fd, source, error, audio.serial);
    }
    ::close(fd);
    *error = QStringLiteral("no Vorbis, Opus, FLAC or Speex audio stream at its start");
    return nullptr;
}
