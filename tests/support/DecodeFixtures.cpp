/*
 * Generates test audio with ffmpeg and reads it back as interleaved float samples, either from a
 * WAVE file or from one of the program's decoders. Tones builds the lavfi source string that
 * MakeAudio hands to ffmpeg. ReadWave walks RIFF chunks until it reaches the data chunk. DecodeAll
 * pulls frames from OpenDecoder in uneven steps. KeepFirstAudioStream walks Ogg pages by their
 * headers and copies out only the pages with one serial number.
 */
#include "DecodeFixtures.h"

#include "Ogg.h"

#include <QFile>
#include <QTest>

#include <cstring>

void MakeAudio(const QString& path, const QString& lavfiSource, const QStringList& output) {
    QString errors;
    const int code = RunTool("ffmpeg",
                             QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                         "-f", "lavfi", "-i", lavfiSource, "-map_metadata", "-1"} +
                                 output + QStringList{path},
                             &errors);
    QVERIFY2(code == 0, qPrintable(errors));
}

// Two channels at amplitude 0.5, 48000 Hz and 1 second give
// "aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*550*t):s=48000:d=1".
QString Tones(int sampleRate, int channels, double seconds, double amplitude) {
    QStringList expressions;
    for (int c = 0; c < channels; ++c) {
        expressions << QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(440 + 110 * c);
    }
    return QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3")
        .arg(expressions.join('|'))
        .arg(sampleRate)
        .arg(seconds);
}

namespace {

// Builds the value from the highest byte down, so the bytes 0x34 0x12 read as 0x1234.
quint32 Le(const char* p, int bytes) {
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | quint8(p[i]);
    }
    return value;
}

} // namespace

Pcm ReadWave(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // A RIFF header is 12 bytes, and the chunks follow it, each with a 4-byte id and a 4-byte
    // size.
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return {};
    }
    Pcm pcm;
    int format = 0;
    int bits = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        qsizetype size = Le(bytes.constData() + at + 4, 4);
        const char* body = bytes.constData() + at + 8;
        if (id == "fmt ") {
            format = int(Le(body, 2));
            pcm.channels = int(Le(body + 2, 2));
            pcm.sampleRate = int(Le(body + 4, 4));
            // In the fmt chunk the format code is at offset 0, channels at 2, rate at 4 and bits
            // per sample at 14.
            bits = int(Le(body + 14, 2));
            if (format == 0xFFFE) { // extensible: the real format is in the sub-format
                // The extensible sub-format GUID starts at offset 24, and its first two bytes are
                // the plain format code.
                format = int(Le(body + 24, 2));
            }
        } else if (id == "data") {
            // Writers that stream to a pipe leave the size unknown; take the rest then.
            size = std::min(size, bytes.size() - at - 8);
            const int width = bits / 8;
            // A data chunk that comes before any fmt chunk leaves channels at zero and gives an
            // empty Pcm.
            if (pcm.channels == 0 || width == 0) {
                return {};
            }
            const qsizetype count = size / width;
            pcm.samples.resize(size_t(count));
            for (qsizetype i = 0; i < count; ++i) {
                const char* p = body + i * width;
                // Format 3 is IEEE float, copied byte for byte.
                if (format == 3 && bits == 32) {
                    float value;
                    std::memcpy(&value, p, 4);
                    pcm.samples[size_t(i)] = value;
                } else if (bits == 8) {
                    // 8-bit samples are unsigned around 128, so 0 maps to -1 and 255 to about
                    // 0.99.
                    pcm.samples[size_t(i)] = (float(quint8(*p)) - 128.0f) / 128.0f;
                } else {
                    // Sign-extend through the top of a 32-bit word.
                    const qint32 value = qint32(Le(p, width) << (32 - bits));
                    // The 24-bit sample 0xFFFFFF shifted left by 8 becomes -256, which divided by
                    // 2^31 gives about -1.19e-7.
                    pcm.samples[size_t(i)] = float(double(value) / 2147483648.0);
                }
            }
            // Drops a trailing partial frame: 7 samples on 2 channels keep 6.
            pcm.samples.resize(size_t(pcm.Frames() * pcm.channels));
            return pcm;
        }
        // Chunks are padded to an even length, so a 5-byte chunk moves the cursor 14 bytes on.
        at += 8 + size + (size & 1);
    }
    return {};
}

Pcm DecodeAll(const DecodeSource& source, QString* error, qint64* promised) {
    Pcm pcm;
    std::unique_ptr<AudioDecoder> decoder = OpenDecoder(source, error);
    if (!decoder) {
        return pcm;
    }
    pcm.sampleRate = decoder->SampleRate();
    pcm.channels = decoder->Channels();
    if (promised != nullptr) {
        *promised = decoder->TotalFrames();
    }
    // One thousand frames is the largest step below, so every Read fits in the buffer.
    std::vector<float> buffer(size_t(1000) * size_t(pcm.channels));
    // Uneven steps, so that carrying over inside the decoders gets exercised.
    const qint64 steps[] = {1, 997, 7, 1000, 333};
    for (int turn = 0;; ++turn) {
        const qint64 got = decoder->Read(buffer.data(), steps[turn % 5]);
        // A negative count stops the read, keeping the samples gathered so far and taking the
        // decoder's error text.
        if (got < 0) {
            *error = decoder->Error();
            return pcm;
        }
        if (got == 0) {
            break;
        }
        // got counts frames, so the copy takes got times channels floats.
        pcm.samples.insert(pcm.samples.end(), buffer.begin(), buffer.begin() + got * pcm.channels);
    }
    return pcm;
}

bool KeepFirstAudioStream(const QString& path, const QString& out) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = in.readAll();
    QByteArray kept;
    bool found = false;
    QByteArray serial;
    qsizetype at = 0;
    // Stops at the first spot that does not begin a page or has too few bytes for a 27-byte
    // header.
    while (at + 27 <= bytes.size() && bytes.mid(at, 4) == "OggS") {
        // Byte 26 is the segment count; the lacing values after the header add up to the body
        // length.
        const int segments = quint8(bytes[at + 26]);
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i) {
            body += quint8(bytes[at + 27 + i]);
        }
        const qsizetype size = 27 + segments + body;
        const QByteArray page = bytes.mid(at, size);
        const QByteArray packet = page.mid(27 + segments);
        // Bit 0x02 of byte 5 marks a stream's first page, whose packet starts with the codec's
        // identification header.
        const bool beginsStream = (quint8(page[5]) & 0x02) != 0;
        if (!found && beginsStream &&
            (packet.startsWith("\x01vorbis") || packet.startsWith("OpusHead") ||
             packet.startsWith("\x7f"
                               "FLAC"))) {
            found = true;
            // Bytes 14 to 17 are the stream serial number; pages of every other stream are left
            // out.
            serial = page.mid(14, 4);
        }
        if (found && page.mid(14, 4) == serial) {
            kept += page;
        }
        at += size;
    }
    QFile file(out);
    // False when no audio stream began, or when the output cannot be opened or is not written in
    // full.
    return found && file.open(QIODevice::WriteOnly) && file.write(kept) == kept.size();
}
