#include "ogg/OggSplice.h"

#include "ogg/OggCodecs.h"

#include "common/FileHelpers.h"
#include "ogg/OggComments.h"
#include "ogg/OggPageReader.h"
#include "ogg/OggWriter.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

struct SpliceFailure {
    QString reason;
    int input = -1;
};

struct AudioPacket {
    QByteArray bytes;
    long samples = 0; // in the input's own packet timeline
};

// An audio packet that ends on the page just read: it points into the page, or, when it began
// on an earlier page, into the reader's own copy; either lasts until the next page.
struct PagePacket {
    const unsigned char* data = nullptr;
    long size = 0;
    long samples = 0; // in the input's own packet timeline
};

// The pages of one link's audio stream, read from a descriptor, with the audio packets that end
// on each. Packets are put together from the lacing as libogg puts them together, page numbers
// without a gap, so that the packets are the ones the scan counted.
class LinkPages {
public:
    LinkPages(int fd, const OggSpliceInput& input, OggPacketClock& clock)
        : link_(input.link), clock_(clock), reader_(fd, link_.end - link_.begin) {}

    // The next page of the stream; false at the end of the link. Throws SpliceFailure (without
    // the input's index) on read errors and damage. `bytesRead` grows as the file is read.
    bool Next(qint64* bytesRead) {
        while (true) {
            const OggPageReader::Status status = reader_.Next(&page_);
            *bytesRead += reader_.bytesRead() - counted_;
            counted_ = reader_.bytesRead();
            switch (status) {
            case OggPageReader::Status::Page:
                break;
            case OggPageReader::Status::End:
                return false;
            case OggPageReader::Status::Damaged:
                throw SpliceFailure{"is damaged"};
            case OggPageReader::Status::Unreadable:
                throw SpliceFailure{"cannot be read"};
            case OggPageReader::Status::EndedEarly:
                throw SpliceFailure{"changed after it was checked"};
            }
            if (quint32(ogg_page_serialno(&page_)) == link_.serial) {
                TakePage();
                return true;
            }
        }
    }

    const ogg_page& page() const { return page_; }
    const std::vector<PagePacket>& packets() const { return packets_; }
    // The page holds audio packets whole and nothing else: it can be copied as it is.
    bool whole() const { return whole_; }

private:
    void TakePage() {
        if (page_.header[4] != 0) {
            throw SpliceFailure{"is damaged"};
        }
        const long number = ogg_page_pageno(&page_);
        if (nextNumber_ >= 0 && number != nextNumber_) {
            throw SpliceFailure{"is damaged"}; // a page is missing
        }
        nextNumber_ = number + 1;
        packets_.clear();
        const bool continued = ogg_page_continued(&page_) != 0;
        whole_ = !continued && !open_;
        const int segments = page_.header[26];
        const unsigned char* lacing = page_.header + 27;
        int segment = 0;
        long at = 0;
        if (continued && !open_) {
            // The rest of a packet whose start this stream never had: left out, as libogg
            // leaves it out.
            while (segment < segments) {
                const int value = lacing[segment++];
                at += value;
                if (value < 255) {
                    break;
                }
            }
        }
        long start = at;
        for (; segment < segments; ++segment) {
            at += lacing[segment];
            if (lacing[segment] == 255) {
                continue;
            }
            if (open_) {
                joined_.assign(partial_.begin(), partial_.end());
                joined_.insert(joined_.end(), page_.body + start, page_.body + at);
                partial_.clear();
                open_ = false;
                Packet(joined_.data(), long(joined_.size()));
            } else {
                Packet(page_.body + start, at - start);
            }
            start = at;
        }
        if (start < at || (segments > 0 && lacing[segments - 1] == 255)) {
            partial_.insert(partial_.end(), page_.body + start, page_.body + at);
            open_ = true;
        }
        whole_ = whole_ && !open_ && !packets_.empty();
    }

    void Packet(const unsigned char* data, long size) {
        if (headersLeft_ > 0) {
            --headersLeft_;
            whole_ = false;
            return;
        }
        const long samples = clock_.Samples(data, size);
        if (samples < 0) {
            whole_ = false; // a packet decoders skip, and so does the copy
            return;
        }
        packets_.push_back({data, size, samples});
    }

    const OggLink& link_;
    OggPacketClock& clock_;
    OggPageReader reader_;
    qint64 counted_ = 0; // of reader_.bytesRead(), already added to the caller's count
    size_t headersLeft_ = link_.headers.size();
    ogg_page page_{};
    long nextNumber_ = -1;
    std::vector<PagePacket> packets_;
    bool whole_ = false;
    bool open_ = false;                  // a packet goes on past the page
    std::vector<unsigned char> partial_; // its bytes so far
    std::vector<unsigned char> joined_;  // the packet last finished across pages
};

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// How FLAC frames are numbered in the result: by frame when every input has the same fixed
// block size and all but the last fill their last frame, by sample otherwise.
struct FlacNumbering {
    bool variable = false;
    int minBlock = 0;
    int maxBlock = 0;
};

FlacNumbering PlanFlacNumbering(const std::vector<OggSpliceInput>& inputs) {
    FlacNumbering plan;
    const int fixed = inputs.front().link.flacFixedBlockSize;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const OggLink& link = inputs[i].link;
        const bool last = i + 1 == inputs.size();
        if (fixed == 0 || link.flacFixedBlockSize != fixed ||
            (!last && link.packetSamples % fixed != 0)) {
            plan.variable = true;
        }
        for (int size : {link.flacMinBlockSize, last ? 0 : link.flacLastBlockSize}) {
            if (size > 0) {
                plan.minBlock = plan.minBlock == 0 ? size : std::min(plan.minBlock, size);
            }
        }
        plan.maxBlock = std::max({plan.maxBlock, link.flacMaxBlockSize, link.flacLastBlockSize});
    }
    if (!plan.variable) {
        plan.minBlock = plan.maxBlock = fixed;
    } else if (plan.minBlock == 0) {
        plan.minBlock = plan.maxBlock;
    }
    return plan;
}

class Splicer {
public:
    Splicer(const std::vector<OggSpliceInput>& inputs, int fd, const OggSpliceProgress& progress,
            const std::atomic<bool>* cancel)
        : inputs_(inputs), codec_(inputs.front().link.codec), entry_(CodecEntry(codec_)),
          progress_(progress), cancel_(cancel),
          writer_(fd, QRandomGenerator::global()->generate(), AudioPaging(codec_)) {
        for (const OggSpliceInput& input : inputs_) {
            totalBytes_ += input.link.end - input.link.begin;
        }
    }

    OggSpliceResult Run(const OggComments& comments, const OggFinalComments& finalComments) {
        OggSpliceResult result;
        try {
            CheckInputs();
            WriteHeaders(comments);
            for (size_t i = 0; i < inputs_.size(); ++i) {
                CopyInput(int(i));
            }
            const OggLink& last = inputs_.back().link;
            const qint64 end = offset_ + last.audioEnd;
            result.finalGranule = end - granuleShift_;
            result.totalSamples = end - outputAudioStart_;
            if (!holding_) {
                throw SpliceFailure{"nothing to join"};
            }
            WriteHeld(result.finalGranule, true);
            if (finalComments && !writer_.RewriteHeaders(Headers(finalComments(starts_)))) {
                throw SpliceFailure{writer_.error()};
            }
            result.ok = true;
            result.inputStarts = starts_;
        } catch (const SpliceFailure& failure) {
            result.reason = failure.reason;
            result.failedInput = failure.input;
            result.cancelled = cancelled_;
        }
        result.bytesWritten = writer_.bytesWritten();
        return result;
    }

private:
    void Fail(int input, const QString& what) {
        throw SpliceFailure{FileNamePart(inputs_[size_t(input)].path) + " " + what, input};
    }

    void CheckInputs() {
        const OggLink& first = inputs_.front().link;
        for (size_t i = 1; i < inputs_.size(); ++i) {
            if (inputs_[i].link.joinKey != first.joinKey) {
                Fail(int(i), "cannot follow the first file without re-encoding");
            }
        }
        if (entry_.startTrim == OggStartTrim::Granule && first.startTrimPacket >= 0 &&
            first.audioStart > 0) {
            granuleShift_ = first.audioStart;
            trimPacket_ = first.startTrimPacket;
        }
        if (entry_.startTrim == OggStartTrim::LookAhead) {
            granuleShift_ = first.audioStart; // the first file's look-ahead, as it had it
        }
        outputAudioStart_ =
            entry_.startTrim == OggStartTrim::PreSkip ? first.audioStart : granuleShift_;
        if (entry_.numberedFrames) {
            flac_ = PlanFlacNumbering(inputs_);
        }
        outputClock_ = OggPacketClock::Make(codec_, first.headers);
        inputClock_ = OggPacketClock::Make(codec_, first.headers);
        if (!outputClock_ || !inputClock_) {
            Fail(0, "has headers that cannot be read");
        }
    }

    void WriteHeaders(const OggComments& comments) {
        if (!writer_.WriteHeaders(Headers(comments))) {
            throw SpliceFailure{writer_.error()};
        }
    }

    std::vector<QByteArray> Headers(const OggComments& comments) {
        std::vector<QByteArray> headers =
            HeadersWithComments(codec_, inputs_.front().link.headers, comments);
        if (headers.empty()) {
            Fail(0, "has headers that cannot be read");
        }
        if (entry_.numberedFrames) {
            qint64 total = 0;
            for (const OggSpliceInput& input : inputs_) {
                total += input.link.packetSamples;
            }
            headers[0] = RewriteFlacFirstHeader(headers[0], quint64(total), flac_.minBlock,
                                                flac_.maxBlock, int(headers.size()) - 1);
        }
        return headers;
    }

    void CopyInput(int index) {
        const OggSpliceInput& input = inputs_[size_t(index)];
        const OggLink& link = input.link;
        const int fd = ::open(QFile::encodeName(input.path).constData(), O_RDONLY | O_CLOEXEC);
        FileCloser closer{fd};
        if (fd < 0) {
            Fail(index, errno == ENOENT ? "is missing" : "cannot be read");
        }
        const auto identity = IdentityOf(fd);
        if (!identity || !(*identity == input.identity)) {
            Fail(index, "changed after it was checked");
        }
        if (::lseek(fd, link.begin, SEEK_SET) != link.begin) {
            Fail(index, "cannot be read");
        }
        // One clock does for every input: they all have the first one's join key, which holds
        // everything a clock goes by, and their headers were read when they were scanned.
        inputClock_->Restart();
        try {
            CopyPackets(index, fd, *inputClock_);
        } catch (const SpliceFailure& failure) {
            // A write that failed is the result's fault, not this input's.
            if (failure.input >= 0 || cancelled_ || !writer_.ok()) {
                throw;
            }
            Fail(index, failure.reason);
        }
    }

    // Where the copy of one input stands in its own packet timeline. One packet of lookahead:
    // a later Opus input's leading packets are left out only while the packet after them still
    // lies inside its pre-skip, so the decoder always gets a packet to settle on before the
    // audio starts.
    struct InputRun {
        AudioPacket current;
        AudioPacket next;
        bool haveCurrent = false;
        qint64 ownEnd = 0;
        qint64 count = 0;
        bool placed = false;
    };

    void CopyPackets(int index, int fd, OggPacketClock& ownClock) {
        const OggSpliceInput& input = inputs_[size_t(index)];
        const OggLink& link = input.link;
        LinkPages pages(fd, input, ownClock);
        InputRun run;
        while (pages.Next(&bytesRead_)) {
            const std::vector<PagePacket>& packets = pages.packets();
            if (CanCopyWhole(index, run, pages)) {
                if (run.haveCurrent) {
                    Consume(index, run, run.current, packets.front().samples);
                    run.haveCurrent = false;
                }
                if (run.placed) {
                    CopyWhole(run, pages);
                    Report();
                    continue;
                }
            }
            for (const PagePacket& packet : packets) {
                run.next.bytes.resize(qsizetype(packet.size));
                std::memcpy(run.next.bytes.data(), packet.data, size_t(packet.size));
                run.next.samples = packet.samples;
                if (run.haveCurrent) {
                    Consume(index, run, run.current, run.next.samples);
                }
                std::swap(run.current, run.next);
                run.haveCurrent = true;
            }
            Report();
        }
        if (run.haveCurrent) {
            Consume(index, run, run.current, std::nullopt);
        }
        if (run.count != link.audioPackets) {
            Fail(index, "changed after it was checked");
        }
        if (!run.placed) {
            starts_.push_back(outputEnd_ - outputAudioStart_);
            offset_ = outputEnd_ - run.ownEnd;
        }
    }

    void Consume(int index, InputRun& run, AudioPacket& packet, std::optional<long> following) {
        const OggLink& link = inputs_[size_t(index)].link;
        const qint64 ownStart = run.ownEnd;
        run.ownEnd += packet.samples;
        const qint64 packetIndex = run.count++;
        // A Speex decoder's output lags its input by the look-ahead: a packet past a file's
        // last granule still carries the end of its audio, and only the end of the whole
        // stream can be trimmed.
        const bool keepTail =
            entry_.startTrim == OggStartTrim::LookAhead && size_t(index) + 1 < inputs_.size();
        if (ownStart >= link.audioEnd && packetIndex > 0 && !keepTail) {
            return; // wholly past this input's audio
        }
        const bool dropLeading = entry_.startTrim == OggStartTrim::PreSkip && index > 0;
        if (dropLeading && !run.placed && following && run.ownEnd + *following <= link.audioStart) {
            return;
        }
        const long outSamples = outputClock_->Samples(
            reinterpret_cast<const unsigned char*>(packet.bytes.constData()), packet.bytes.size());
        outputEnd_ += outSamples;
        if (!run.placed) {
            run.placed = true;
            offset_ = outputEnd_ - run.ownEnd;
            starts_.push_back(offset_ + link.audioStart - outputAudioStart_);
            // Each input begins a page: the page before ends on the previous input's last
            // packet, so its granule is exactly where this input's packets start, and a seek
            // by page finds the chapter. A demuxer that times packets backwards from their
            // page's granule (ffmpeg, Vorbis) would also misjudge this first packet, whose
            // length depends on the previous input's last block; first on its page, it is
            // timed by the page before.
            heldEndsPage_ = heldEndsPage_ || holding_;
        }
        const bool endsFirstPage = index == 0 && packetIndex == trimPacket_;
        const bool withheldGranule = index == 0 && packetIndex < trimPacket_;
        const qint64 granule = withheldGranule ? -1 : outputEnd_ - granuleShift_;
        if (entry_.numberedFrames) {
            QByteArray frame = Renumbered(index, packet);
            Place(frame, granule, endsFirstPage);
        } else {
            Place(packet.bytes, granule, endsFirstPage);
        }
    }

    // Whether the page can go out as it is, all its packets kept as the packet-by-packet copy
    // would keep them, none of them one that copy treats apart: none of the first input's up
    // to its start trim, not the input's last (the stream's end, or the page before the next
    // input), none past the input's audio, no FLAC frame (renumbered). The first packets of an
    // input are settled when the page before them is taken (`placed`).
    bool CanCopyWhole(int index, const InputRun& run, const LinkPages& pages) const {
        if (entry_.numberedFrames || !pages.whole()) {
            return false;
        }
        const OggLink& link = inputs_[size_t(index)].link;
        const std::vector<PagePacket>& packets = pages.packets();
        const qint64 first = run.count + (run.haveCurrent ? 1 : 0);
        if (first + qint64(packets.size()) >= link.audioPackets ||
            (index == 0 && first <= trimPacket_)) {
            return false;
        }
        qint64 lastStart = run.ownEnd + (run.haveCurrent ? run.current.samples : 0);
        for (size_t i = 0; i + 1 < packets.size(); ++i) {
            lastStart += packets[i].samples;
        }
        return lastStart < link.audioEnd;
    }

    // The page as it is, after whatever the writer holds: its packets are the same and it
    // starts and ends with whole packets, so only its header changes (serial, number,
    // granule). The granule is the one the packet-by-packet copy gives its last packet.
    void CopyWhole(InputRun& run, const LinkPages& pages) {
        if (holding_) {
            WriteHeld(heldGranule_, false);
        }
        if (!writer_.EndPage()) {
            throw SpliceFailure{writer_.error()};
        }
        for (const PagePacket& packet : pages.packets()) {
            run.ownEnd += packet.samples;
            ++run.count;
            outputEnd_ += outputClock_->Samples(packet.data, packet.size);
        }
        if (!writer_.CopyPage(pages.page(), outputEnd_ - granuleShift_)) {
            throw SpliceFailure{writer_.error()};
        }
    }

    QByteArray Renumbered(int index, const AudioPacket& packet) {
        const auto* data = reinterpret_cast<const unsigned char*>(packet.bytes.constData());
        const quint64 number = flac_.variable ? quint64(flacSamples_) : quint64(flacFrames_);
        QByteArray frame = RenumberFlacFrame(data, packet.bytes.size(), flac_.variable, number);
        if (frame.isEmpty()) {
            Fail(index, "is damaged");
        }
        ++flacFrames_;
        flacSamples_ += packet.samples;
        return frame;
    }

    // Takes the bytes over and leaves `bytes` with a buffer to fill again: no copy, no
    // allocation from packet to packet.
    void Place(QByteArray& bytes, qint64 granule, bool endPage) {
        if (holding_) {
            WriteHeld(heldGranule_, false);
        }
        held_.swap(bytes);
        holding_ = true;
        heldGranule_ = granule;
        heldEndsPage_ = endPage;
    }

    void WriteHeld(qint64 granule, bool last) {
        const auto* data = reinterpret_cast<const unsigned char*>(held_.constData());
        if (!writer_.WriteAudio(data, held_.size(), granule, last) ||
            (heldEndsPage_ && !last && !writer_.EndPage())) {
            throw SpliceFailure{writer_.error()};
        }
        holding_ = false;
    }

    void Report() {
        if (cancel_ != nullptr && cancel_->load()) {
            cancelled_ = true;
            throw SpliceFailure{"cancelled"};
        }
        if (progress_ && bytesRead_ != lastReported_) {
            lastReported_ = bytesRead_;
            progress_(bytesRead_, totalBytes_);
        }
    }

    const std::vector<OggSpliceInput>& inputs_;
    OggCodec codec_;
    const OggCodecEntry& entry_; // what the codec asks of a splice
    const OggSpliceProgress& progress_;
    const std::atomic<bool>* cancel_;
    OggWriter writer_;
    std::unique_ptr<OggPacketClock> outputClock_;
    std::unique_ptr<OggPacketClock> inputClock_; // each input's own timeline
    FlacNumbering flac_;
    qint64 granuleShift_ = 0;
    qint64 trimPacket_ = -1;
    qint64 outputAudioStart_ = 0;
    qint64 outputEnd_ = 0; // the result's packet timeline so far
    qint64 offset_ = 0;    // the current input's own timeline to the result's
    qint64 flacFrames_ = 0;
    qint64 flacSamples_ = 0;
    std::vector<qint64> starts_;
    QByteArray held_; // the packet placed last, written once the next one is placed
    bool holding_ = false;
    qint64 heldGranule_ = 0;
    bool heldEndsPage_ = false;
    qint64 bytesRead_ = 0;
    qint64 totalBytes_ = 0;
    qint64 lastReported_ = -1;
    bool cancelled_ = false;
};

} // namespace

OggSpliceResult SpliceOgg(const std::vector<OggSpliceInput>& inputs, int outputFd,
                          const OggComments& comments, const OggSpliceProgress& progress,
                          const std::atomic<bool>* cancel, const OggFinalComments& finalComments) {
    if (inputs.empty()) {
        OggSpliceResult result;
        result.reason = "nothing to join";
        return result;
    }
    Splicer splicer(inputs, outputFd, progress, cancel);
    return splicer.Run(comments, finalComments);
}

std::vector<OggSpliceInput> SpliceInputsOf(const std::vector<OggFileScan>& scans) {
    std::vector<OggSpliceInput> inputs;
    for (const OggFileScan& scan : scans) {
        for (const OggLink& link : scan.links) {
            inputs.push_back({scan.path, scan.identity, link});
        }
    }
    return inputs;
}
