#include "decode/JunctionCheck.h"

#include <QFile>

#include <FLAC/stream_decoder.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

namespace {

QString Where(qint64 position, int rate) {
    return QStringLiteral("the joined file cannot be decoded at %1 s")
        .arg(static_cast<double>(position) / std::max(1, rate), 0, 'f', 3);
}

QString CheckVorbis(const QByteArray& path, const std::vector<qint64>& positions, int rate) {
    OggVorbis_File file;
    if (ov_fopen(path.constData(), &file) != 0) {
        return QStringLiteral("the joined file cannot be opened by the Vorbis decoder");
    }
    QString problem;
    for (const qint64 position : positions) {
        const qint64 from = std::max<qint64>(0, position - rate / 2);
        if (ov_pcm_seek(&file, from) != 0) {
            problem = Where(position, rate);
            break;
        }
        qint64 left = rate;
        while (left > 0 && problem.isEmpty()) {
            float** pcm = nullptr;
            int section = 0;
            const long got = ov_read_float(
                &file, &pcm, static_cast<int>(std::min<qint64>(left, 4096)), &section);
            if (got < 0) {
                problem = Where(position, rate);
            } else if (got == 0) {
                break;
            }
            left -= got;
        }
        if (!problem.isEmpty()) {
            break;
        }
    }
    ov_clear(&file);
    return problem;
}

QString CheckOpus(const QByteArray& path, const std::vector<qint64>& positions) {
    constexpr int kRate = 48000;
    int error = 0;
    OggOpusFile* file = op_open_file(path.constData(), &error);
    if (file == nullptr) {
        return QStringLiteral("the joined file cannot be opened by the Opus decoder");
    }
    QString problem;
    std::vector<float> buffer(static_cast<size_t>(4096) * 8);
    for (const qint64 position : positions) {
        if (op_pcm_seek(file, std::max<qint64>(0, position - kRate / 2)) != 0) {
            problem = Where(position, kRate);
            break;
        }
        qint64 left = kRate;
        while (left > 0) {
            const int got =
                op_read_float(file, buffer.data(), static_cast<int>(buffer.size()), nullptr);
            if (got < 0) {
                problem = Where(position, kRate);
                break;
            }
            if (got == 0) {
                break;
            }
            left -= got;
        }
        if (!problem.isEmpty()) {
            break;
        }
    }
    op_free(file);
    return problem;
}

struct FlacState {
    qint64 frames = 0;
    bool failed = false;
};

FLAC__StreamDecoderWriteStatus CountFrames(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                           const FLAC__int32* const[], void* data) {
    static_cast<FlacState*>(data)->frames += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void NoteError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<FlacState*>(data)->failed = true;
}

QString CheckFlac(const QByteArray& path, const std::vector<qint64>& positions, int rate) {
    std::unique_ptr<FLAC__StreamDecoder, void (*)(FLAC__StreamDecoder*)> decoder(
        FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    FlacState state;
    if (!decoder ||
        FLAC__stream_decoder_init_ogg_file(decoder.get(), path.constData(), CountFrames, nullptr,
                                           NoteError,
                                           &state) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_metadata(decoder.get())) {
        return QStringLiteral("the joined file cannot be opened by the FLAC decoder");
    }
    for (const qint64 position : positions) {
        const qint64 from = std::max<qint64>(0, position - rate / 2);
        state.frames = 0;
        if (!FLAC__stream_decoder_seek_absolute(decoder.get(), static_cast<FLAC__uint64>(from))) {
            return Where(position, rate);
        }
        while (state.frames < rate && !state.failed &&
               FLAC__stream_decoder_get_state(decoder.get()) !=
                   FLAC__STREAM_DECODER_END_OF_STREAM) {
            if (!FLAC__stream_decoder_process_single(decoder.get())) {
                state.failed = true;
            }
        }
        if (state.failed) {
            return Where(position, rate);
        }
    }
    return QString();
}

// Decoding is what a check costs, about a millisecond per junction; many junctions are split
// into runs checked side by side, each with a decoder of its own. The problem reported is the
// one at the earliest junction, as when checking in one go.
QString CheckInRuns(const std::vector<qint64>& positions,
                    const std::function<QString(const std::vector<qint64>&)>& check) {
    constexpr size_t kLeastPerRun = 8;
    constexpr size_t kMostRuns = 8;
    const size_t runs = std::min({size_t(std::max(1u, std::thread::hardware_concurrency())),
                                  kMostRuns, std::max<size_t>(1, positions.size() / kLeastPerRun)});
    if (runs == 1) {
        return check(positions);
    }
    std::vector<QString> problems(runs);
    auto checkRun = [&](size_t run) {
        const auto begin = positions.begin() + std::ptrdiff_t(positions.size() * run / runs);
        const auto end = positions.begin() + std::ptrdiff_t(positions.size() * (run + 1) / runs);
        problems[run] = check(std::vector<qint64>(begin, end));
    };
    std::vector<std::thread> workers;
    for (size_t run = 1; run < runs; ++run) {
        try {
            workers.emplace_back(checkRun, run);
        } catch (const std::system_error&) {
            checkRun(run); // no thread to be had: check it here
        }
    }
    checkRun(0);
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const QString& problem : problems) {
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    return QString();
}

} // namespace

QString CheckJunctions(const QString& path, OggCodec codec, const std::vector<qint64>& positions,
                       int rate, const std::atomic<bool>* stop) {
    const QByteArray name = QFile::encodeName(path);
    std::function<QString(const std::vector<qint64>&)> check;
    switch (codec) {
    case OggCodec::Vorbis:
        check = [&](const std::vector<qint64>& run) { return CheckVorbis(name, run, rate); };
        break;
    case OggCodec::Opus:
        check = [&](const std::vector<qint64>& run) { return CheckOpus(name, run); };
        break;
    case OggCodec::Flac:
        check = [&](const std::vector<qint64>& run) { return CheckFlac(name, run, rate); };
        break;
    case OggCodec::Speex:
        return QString();
    }
    // In steps, so that a stop is seen within a few hundred junctions.
    constexpr size_t kJunctionsPerStep = 256;
    for (size_t at = 0; at < positions.size(); at += kJunctionsPerStep) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return QStringLiteral("stopped");
        }
        const auto begin = positions.begin() + std::ptrdiff_t(at);
        const auto end =
            positions.begin() + std::ptrdiff_t(std::min(positions.size(), at + kJunctionsPerStep));
        if (QString problem = CheckInRuns(std::vector<qint64>(begin, end), check);
            !problem.isEmpty()) {
            return problem;
        }
    }
    return QString();
}
