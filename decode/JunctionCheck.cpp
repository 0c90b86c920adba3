#include "decode/JunctionCheck.h"

#include "decode/AudioDecoder.h"
#include "ogg/OggCodecs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <span>
#include <thread>

namespace {

// Packets decoded on each side of a junction, besides the one it falls in: enough that the
// last packets of one input and the first of the next go through the codec together, and the
// seek lands before the junction, not on it.
constexpr qint64 kPacketsEachSide = 2;

QString Where(qint64 position, int rate, const QString& why) {
    return QStringLiteral("the joined file cannot be decoded at %1 s: %2")
        .arg(static_cast<double>(position) / std::max(1, rate), 0, 'f', 3)
        .arg(why);
}

const QString kStopped = QStringLiteral("stopped");

// A fault found, rather than nothing or a stop.
bool Fault(const QString& said) {
    return !said.isEmpty() && said != kStopped;
}

// One decoder's walk over `positions`, in order. `stop` (the caller's) or `quit` (the other
// half has found a fault) ends it early with "stopped".
QString CheckRun(int fd, OggCodec codec, std::span<const qint64> positions, int rate,
                 const std::atomic<bool>* stop, const std::atomic<bool>* quit);

} // namespace

QString CheckJunctions(int fd, OggCodec codec, const std::vector<qint64>& positions, int rate,
                       const std::atomic<bool>* stop) {
    // Many junctions are checked in two halves side by side, each with a decoder of its own;
    // the earliest junction that fails is the one told.
    constexpr size_t kWorthTwo = 64;
    if (positions.size() < kWorthTwo || std::thread::hardware_concurrency() < 2) {
        return CheckRun(fd, codec, positions, rate, stop, nullptr);
    }
    const std::span<const qint64> all(positions);
    const size_t half = positions.size() / 2;
    std::atomic<bool> faulted{false};
    QString second;
    std::thread other([&] {
        second = CheckRun(fd, codec, all.subspan(half), rate, stop, &faulted);
        if (Fault(second)) {
            faulted = true;
        }
    });
    const QString first = CheckRun(fd, codec, all.first(half), rate, stop, &faulted);
    if (Fault(first)) {
        faulted = true;
    }
    other.join();
    if (Fault(first) || !Fault(second)) {
        return first.isEmpty() ? second : first;
    }
    return second;
}

namespace {

QString CheckRun(int fd, OggCodec codec, std::span<const qint64> positions, int rate,
                 const std::atomic<bool>* stop, const std::atomic<bool>* quit) {
    if (positions.empty()) {
        return QString();
    }
    const QString name = QString::fromLatin1(CodecEntry(codec).name);
    // The decoder closes the descriptor it is given; a copy of ours shares the lock on the file
    // (flock belongs to the open file, not to one descriptor) and, read with pread only, moves
    // no offset of the caller's.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        return QStringLiteral("the joined file cannot be read again: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // No codec given: the decoder reads the file's opening pages for its stream and serial, so
    // what the file holds is compared with what the caller meant to write.
    QString error;
    const std::unique_ptr<AudioDecoder> decoder = OpenDecoder(own, DecodeSource{}, &error);
    if (!decoder) {
        return QStringLiteral("the joined file cannot be opened by the %1 decoder: %2")
            .arg(name, error);
    }
    if (decoder->Codec() != codec) {
        return QStringLiteral("the joined file cannot be opened by the %1 decoder: it holds %2")
            .arg(name, QString::fromLatin1(CodecEntry(decoder->Codec()).name));
    }
    if (decoder->SampleRate() != rate) {
        // The junctions are counted at `rate`: at another rate they would point elsewhere.
        return QStringLiteral("the joined file plays at %1 Hz, not at %2 Hz")
            .arg(decoder->SampleRate())
            .arg(rate);
    }

    const qint64 total = decoder->TotalFrames();
    const qint64 reach = kPacketsEachSide * std::max<qint64>(1, decoder->PacketFrames());
    constexpr qint64 kStep = 4096;
    std::vector<float> buffer(static_cast<size_t>(kStep * decoder->Channels()));
    for (const qint64 position : positions) {
        if ((stop != nullptr && stop->load(std::memory_order_relaxed)) ||
            (quit != nullptr && quit->load(std::memory_order_relaxed))) {
            return kStopped;
        }
        if (position < 0 || position > total) {
            return Where(position, rate,
                         QStringLiteral("its audio ends at %1 s")
                             .arg(static_cast<double>(total) / rate, 0, 'f', 3));
        }
        const qint64 gaps = decoder->Gaps();
        const qint64 from = std::max<qint64>(0, position - reach);
        const qint64 to = std::min(total, position + reach);
        if (!decoder->Seek(from)) {
            return Where(position, rate, decoder->Error());
        }
        for (qint64 at = from; at < to;) {
            const qint64 got = decoder->Read(buffer.data(), std::min(kStep, to - at));
            if (got <= 0) {
                return Where(position, rate,
                             got < 0 ? decoder->Error() : QStringLiteral("its audio ends early"));
            }
            at += got;
        }
        if (decoder->Gaps() != gaps) {
            return Where(position, rate, QStringLiteral("audio is missing there"));
        }
    }
    return QString();
}

} // namespace
