/*
 * Decodes the joined file around each junction to show that it plays through there, picking the
 * Vorbis, Opus or FLAC library by codec. Each checker opens the file and seeks half a second
 * before each position. It then decodes about one second and stops at the first position that
 * fails. The answer is empty when nothing went wrong; otherwise it is a sentence naming the time
 * in seconds, and a file that cannot be opened gets its own sentence.
 */
#include "engine/JunctionCheck.h"

#include <QFile>

#include <FLAC/stream_decoder.h>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <memory>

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
        // Centres one second of decoding on the junction: at 44100 Hz, position 88200 starts at
        // 66150 and reads to 110250, while positions in the first half second start at 0.
        const qint64 from = std::max<qint64>(0, position - rate / 2);
        if (ov_pcm_seek(&file, from) != 0) {
            problem = Where(position, rate);
            break;
        }
        qint64 left = rate;
        while (left > 0 && problem.isEmpty()) {
            float** pcm = nullptr;
            int section = 0;
            // Asks for at most 4096 samples per call; a negative answer is a decode error, and
            // zero is the end of the stream, which counts as passing.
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
    // Opus always decodes at 48 kHz, so positions here are 48 kHz samples whatever rate the caller
    // holds.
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
            // op_read_float answers in samples per channel, so left counts down the frames of the
            // one second.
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

// Shared with the two callbacks through the client-data pointer: the frames decoded since the last
// seek, and whether the decoder reported an error.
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
    // The metadata is read before any seek, and the unique_ptr deletes the decoder on every
    // return.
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
        // Decodes one frame at a time until a second's worth of samples is counted, an error is
        // noted, or the stream ends.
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

} // namespace

QString CheckJunctions(const QString& path, OggCodec codec, const std::vector<qint64>& positions,
                       int rate) {
    // The C decoders take the name in the local 8-bit encoding; Speex has no checker and passes
    // with an empty answer.
    const QByteArray name = QFile::encodeName(path);
    switch (codec) {
    case OggCodec::Vorbis:
        return CheckVorbis(name, positions, rate);
    case OggCodec::Opus:
        return CheckOpus(name, positions);
    case OggCodec::Flac:
        return CheckFlac(name, positions, rate);
    case OggCodec::Speex:
        break;
    }
    return QString();
}
