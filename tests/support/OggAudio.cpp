/*
 * Makes and inspects real Ogg audio for tests. EncodeSine drives ffmpeg to write a stereo tone.
 * The Decode functions turn a file into interleaved float frames with vorbisfile, opusfile or
 * libFLAC, either from the start or from a seek point, and ReferenceDecoderFrames counts what a
 * command-line decoder writes to WAV. ToneAt estimates a frequency from zero crossings, so tests
 * can check that decoded or seeked audio is the expected tone. SyncReader walks a file page by
 * page with libogg, and EditPages, AddSkeleton and Damage build altered copies from those pages,
 * setting checksums anew so that only codec-level checks can notice the change.
 */
#include "OggAudio.h"

#include "Ogg.h"

#include <FLAC/stream_decoder.h>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <opus/opusfile.h>
#include <vorbis/vorbisfile.h>

namespace {

// State shared with the libFLAC callbacks through their client-data pointer: where decoded frames
// go and how many of them to keep.
struct FlacSink {
    DecodedAudio* audio = nullptr;
    qint64 keep = -1; // frames wanted after a seek; -1 for everything
};

// Appends one decoded FLAC block to the sink as interleaved floats, scaling integers by 1 /
// 2^(bits - 1) so that 16-bit samples land in [-1, 1); a sample of 16384 becomes 0.5. Once `keep`
// is non-negative and reached, the rest of the block is dropped, so a read after a seek ends with
// exactly `keep` frames. The status returned is always CONTINUE.
FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                         const FLAC__int32* const buffer[], void* data) {
    auto* sink = static_cast<FlacSink*>(data);
    DecodedAudio& audio = *sink->audio;
    audio.channels = int(frame->header.channels);
    const float scale = 1.0f / float(1 << (frame->header.bits_per_sample - 1));
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        // `audio.frames` counts across calls, so the limit applies to the total so far, not to
        // each block.
        if (sink->keep >= 0 && audio.frames >= sink->keep) {
            break;
        }
        for (unsigned c = 0; c < frame->header.channels; ++c) {
            audio.samples.push_back(float(buffer[c][i]) * scale);
        }
        ++audio.frames;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Stores the STREAMINFO total sample count as the length the library reports; every other metadata
// block is ignored.
void FlacMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
        static_cast<FlacSink*>(data)->audio->reported =
            qint64(metadata->data.stream_info.total_samples);
    }
}

// Keeps only the first error libFLAC reports, so the message names the earliest problem.
void FlacError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* sink = static_cast<FlacSink*>(data);
    if (sink->audio->error.isEmpty()) {
        sink->audio->error = FLAC__StreamDecoderErrorStatusString[status];
    }
}

// Decodes with libFLAC, from the start or from `seekTo` for `keep` frames.
DecodedAudio DecodeFlac(const QString& path, qint64 seekTo = -1, qint64 keep = -1) {
    DecodedAudio audio;
    FlacSink sink{&audio, keep};
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (FLAC__stream_decoder_init_ogg_file(decoder, QFile::encodeName(path).constData(), FlacWrite,
                                           FlacMetadata, FlacError,
                                           &sink) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        audio.error = "cannot open";
    } else if (seekTo >= 0) {
        // Metadata is read first so that STREAMINFO has already set `reported`. The counters are
        // then cleared, so only frames delivered from the seek on are counted.
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        audio.frames = 0;
        audio.samples.clear();
        if (!FLAC__stream_decoder_seek_absolute(decoder, FLAC__uint64(seekTo))) {
            audio.error = "cannot seek";
        } else {
            // Decodes one frame at a time until `keep` frames are in, a frame fails, or the stream
            // ends; with `keep` negative this loop does not run.
            while (audio.frames < keep && FLAC__stream_decoder_process_single(decoder) &&
                   FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
            }
        }
    } else if (!FLAC__stream_decoder_process_until_end_of_stream(decoder)) {
        audio.error = "decoding failed";
    }
    FLAC__stream_decoder_delete(decoder);
    return audio;
}

// Decodes Ogg Vorbis with vorbisfile into interleaved floats, from the start or from frame
// `seekTo`. With `keep` set, it stops once at least that many frames are in, so a read of up to
// 4096 frames can overshoot. `reported` is the whole file's length, not a count from the seek
// point.
DecodedAudio DecodeVorbis(const QString& path, qint64 seekTo = -1, qint64 keep = -1) {
    DecodedAudio audio;
    OggVorbis_File file;
    if (ov_fopen(QFile::encodeName(path).constData(), &file) != 0) {
        audio.error = "cannot open";
        return audio;
    }
    // In ov_info, -1 asks for the current link; in ov_pcm_total, -1 asks for the total over all
    // links.
    audio.channels = ov_info(&file, -1)->channels;
    audio.reported = ov_pcm_total(&file, -1);
    // A failed seek sets the error, which also skips the read loop below.
    if (seekTo >= 0 && ov_pcm_seek(&file, seekTo) != 0) {
        audio.error = "cannot seek";
    }
    while (audio.error.isEmpty() && (keep < 0 || audio.frames < keep)) {
        float** pcm = nullptr;
        int section = 0;
        // ov_read_float returns frames per channel, with one array per channel in `pcm`. A return
        // of 0 means end of stream; a negative one means a hole or bad data, which ends decoding
        // with that code in the message.
        const long got = ov_read_float(&file, &pcm, 4096, &section);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            audio.error = QString("hole or bad data (%1)").arg(got);
            break;
        }
        // Interleaves the channels: frame i's channel samples sit next to each other, as
        // DecodedAudio::at expects.
        for (long i = 0; i < got; ++i) {
            for (int c = 0; c < audio.channels; ++c) {
                audio.samples.push_back(pcm[c][i]);
            }
        }
        audio.frames += got;
    }
    ov_clear(&file);
    return audio;
}

// Works like DecodeVorbis but through opusfile, whose output is at 48 kHz, so `reported` and the
// frame counts are in 48 kHz frames.
DecodedAudio DecodeOpus(const QString& path, qint64 seekTo = -1, qint64 keep = -1) {
    DecodedAudio audio;
    int error = 0;
    OggOpusFile* file = op_open_file(QFile::encodeName(path).constData(), &error);
    if (file == nullptr) {
        audio.error = QString("cannot open (%1)").arg(error);
        return audio;
    }
    audio.channels = op_channel_count(file, -1);
    audio.reported = op_pcm_total(file, -1);
    if (seekTo >= 0 && op_pcm_seek(file, seekTo) != 0) {
        audio.error = "cannot seek";
    }
    // op_read_float takes the buffer size in total floats and writes interleaved samples. The
    // buffer therefore holds 5760 frames for every channel, and each read's `got` frames are
    // copied as got * channels floats.
    std::vector<float> buffer(size_t(5760 * audio.channels));
    while (audio.error.isEmpty() && (keep < 0 || audio.frames < keep)) {
        const int got = op_read_float(file, buffer.data(), int(buffer.size()), nullptr);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            audio.error = QString("bad data (%1)").arg(got);
            break;
        }
        audio.samples.insert(audio.samples.end(), buffer.begin(),
                             buffer.begin() + got * audio.channels);
        audio.frames += got;
    }
    op_free(file);
    return audio;
}

// Frames in a WAV file: the data chunk over the block alignment from the fmt chunk.
qint64 WavFrames(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray bytes = file.readAll();
    // Reads `size` bytes starting at `at` as a little-endian unsigned number, the way RIFF stores
    // its fields.
    auto le = [&](qsizetype at, int size) {
        quint32 value = 0;
        for (int i = size - 1; i >= 0; --i) {
            value = value << 8 | quint8(bytes[at + i]);
        }
        return value;
    };
    // Chunks start after the 12-byte RIFF header. Each chunk is a 4-byte id and a 4-byte size,
    // followed by a body padded to an even length, which is why an odd size adds one byte to the
    // step.
    qsizetype pos = 12;
    quint32 align = 0;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = le(pos + 4, 4);
        if (id == "fmt ") {
            // The block alignment sits 12 bytes into the fmt body; a data chunk met before any fmt
            // chunk is skipped.
            align = le(pos + 8 + 12, 2);
        } else if (id == "data" && align > 0) {
            // The size is clipped to the bytes actually present, so a declared size larger than
            // the file does not count absent bytes. For example, 17640 data bytes at alignment 4
            // (16-bit stereo) give 4410 frames.
            const qint64 data = std::min<qint64>(size, bytes.size() - pos - 8);
            return data / align;
        }
        pos += 8 + qsizetype(size) + (size & 1);
    }
    // Returns -1 when no data chunk follows a fmt chunk or when the file cannot be read.
    return -1;
}

// Feeds a file to libogg's sync layer 64 KiB at a time and hands out whole pages. A page points
// into the sync buffer and stays valid only until the next call to Next(). Callers check
// `file.isOpen()`, since the constructor does not report a failed open.
struct SyncReader {
    ogg_sync_state sync;
    QFile file;
    explicit SyncReader(const QString& path) : file(path) {
        ogg_sync_init(&sync);
        file.open(QIODevice::ReadOnly);
    }
    ~SyncReader() { ogg_sync_clear(&sync); }
    SyncReader(const SyncReader&) = delete;
    SyncReader& operator=(const SyncReader&) = delete;
    bool Next(ogg_page* page) {
        while (true) {
            // ogg_sync_pageseek returns a positive length for a complete page, a negative count of
            // bytes skipped while hunting for a page boundary, and 0 when it needs more data.
            const long result = ogg_sync_pageseek(&sync, page);
            if (result > 0) {
                return true;
            }
            if (result < 0) {
                continue;
            }
            char* buffer = ogg_sync_buffer(&sync, 65536);
            const qint64 got = file.read(buffer, 65536);
            // End of file or a read error ends the walk; an incomplete page at the end is never
            // returned.
            if (got <= 0) {
                return false;
            }
            ogg_sync_wrote(&sync, long(got));
        }
    }
};

// Joins the header and body into the page's bytes as they appear in the file.
QByteArray PageBytes(const ogg_page& page) {
    return QByteArray(reinterpret_cast<const char*>(page.header), page.header_len) +
           QByteArray(reinterpret_cast<const char*>(page.body), page.body_len);
}

} // namespace

// Opus fixtures are made at 48 kHz, so their sample counts need no conversion; Vorbis and FLAC use
// 44.1 kHz and Speex uses 16 kHz.
int FixtureRate(OggCodec codec) {
    switch (codec) {
    case OggCodec::Opus:
        return 48000;
    case OggCodec::Speex:
        return 16000;
    case OggCodec::Vorbis:
    case OggCodec::Flac:
        break;
    }
    return 44100;
}

// A nonzero exit code, including -1 when ffmpeg could not run or crashed, yields "ffmpeg: "
// followed by its error output; success yields an empty string.
QString RunFfmpeg(const QStringList& arguments) {
    QString errors;
    const int code = RunTool(
        "ffmpeg", QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments,
        &errors);
    return code == 0 ? QString() : "ffmpeg: " + errors;
}

// Builds a lavfi sine source at the given rate, or the fixture rate when it is 0, and trims it
// with atrim to exactly `samples` frames. It then forces two channels, drops metadata and encodes
// into an Ogg container with the codec's ffmpeg encoder. For example, 44100 samples with rate 0
// and Vorbis give one second at 44.1 kHz.
QString EncodeSine(const QString& path, OggCodec codec, int frequency, qint64 samples, int rate) {
    QStringList codecArguments;
    switch (codec) {
    case OggCodec::Vorbis:
        codecArguments = {"-c:a", "libvorbis", "-q:a", "3"};
        break;
    case OggCodec::Opus:
        codecArguments = {"-c:a", "libopus", "-b:a", "96k"};
        break;
    case OggCodec::Flac:
        codecArguments = {"-c:a", "flac"};
        break;
    case OggCodec::Speex:
        codecArguments = {"-c:a", "libspeex"};
        break;
    }
    return RunFfmpeg(QStringList{"-f", "lavfi", "-i",
                                 QString("sine=frequency=%1:sample_rate=%2")
                                     .arg(frequency)
                                     .arg(rate > 0 ? rate : FixtureRate(codec)),
                                 "-af", QString("atrim=end_sample=%1").arg(samples), "-ac", "2",
                                 "-map_metadata", "-1"} +
                     codecArguments + QStringList{"-f", "ogg", path});
}

// Speex has no in-process decoder here, so it comes back with an error, zero frames and no
// samples.
DecodedAudio DecodeInProcess(const QString& path, OggCodec codec) {
    switch (codec) {
    case OggCodec::Vorbis:
        return DecodeVorbis(path);
    case OggCodec::Opus:
        return DecodeOpus(path);
    case OggCodec::Flac:
        return DecodeFlac(path);
    case OggCodec::Speex:
        break;
    }
    DecodedAudio none;
    none.error = "no in-process decoder";
    return none;
}

// Decodes with the codec's command-line tool to reference.wav in `scratch` and counts the frames
// written. opusdec is told to use 48 kHz so that its count compares with opusfile's.
qint64 ReferenceDecoderFrames(const QString& path, OggCodec codec, const QString& scratch) {
    const QString wav = scratch + "/reference.wav";
    // Removing the previous WAV keeps an earlier run's output from being counted if this decoder
    // exits with 0 without writing one.
    QFile::remove(wav);
    int code = -1;
    switch (codec) {
    case OggCodec::Vorbis:
        code = RunTool("oggdec", {"-Q", "-o", wav, path});
        break;
    case OggCodec::Opus:
        code = RunTool("opusdec", {"--quiet", "--rate", "48000", "--float", path, wav});
        break;
    case OggCodec::Flac:
        code = RunTool("flac", {"-d", "-s", "-f", "-o", wav, path});
        break;
    case OggCodec::Speex:
        code = RunTool("speexdec", {"--quiet", path, wav});
        break;
    }
    return code == 0 ? WavFrames(wav) : -1;
}

// Counts sign changes of channel 0 between consecutive frames. Each cycle has two, so the
// frequency is crossings / 2 divided by the span in seconds. For example, 4410 frames at 44100 Hz
// span 0.1 s; a 440 Hz tone gives about 88 crossings, and 88 / 2 / 0.1 = 440. Returns -1 for a
// range that runs past the decoded audio or has fewer than two frames.
double ToneAt(const DecodedAudio& audio, qint64 start, qint64 count, int rate) {
    if (start < 0 || count <= 1 || start + count > audio.frames) {
        return -1;
    }
    int crossings = 0;
    for (qint64 i = start + 1; i < start + count; ++i) {
        if ((audio.at(i - 1, 0) < 0) != (audio.at(i, 0) < 0)) {
            ++crossings;
        }
    }
    return crossings / 2.0 / (double(count) / rate);
}

DecodedAudio DecodeInProcessAfterSeek(const QString& path, OggCodec codec, qint64 frame,
                                      qint64 count) {
    switch (codec) {
    case OggCodec::Vorbis:
        return DecodeVorbis(path, frame, count);
    case OggCodec::Opus:
        return DecodeOpus(path, frame, count);
    case OggCodec::Flac:
        return DecodeFlac(path, frame, count);
    case OggCodec::Speex:
        break;
    }
    DecodedAudio audio;
    audio.error = "no library to seek Speex with";
    return audio;
}

// Decoding starts at the seek point, so frame 0 of the result is `frame` in the file. An error or
// a read shorter than `count` gives -1.
double ToneAfterSeek(const QString& path, OggCodec codec, qint64 frame, qint64 count, int rate) {
    const DecodedAudio audio = DecodeInProcessAfterSeek(path, codec, frame, count);
    if (!audio.error.isEmpty() || audio.frames < count) {
        return -1;
    }
    return ToneAt(audio, 0, count, rate);
}

// Each page is copied into its own header and body buffers, so `edit` can change them without
// touching the sync buffer. The checksum is then set for the edited bytes. Indices count from 0 in
// file order, and success returns an empty string.
QString EditPages(const QString& source, const QString& destination,
                  const std::function<void(ogg_page&, int)>& edit) {
    SyncReader reader(source);
    QFile out(destination);
    if (!reader.file.isOpen() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return "cannot open";
    }
    ogg_page page;
    int index = 0;
    while (reader.Next(&page)) {
        QByteArray header(reinterpret_cast<const char*>(page.header), page.header_len);
        QByteArray body(reinterpret_cast<const char*>(page.body), page.body_len);
        ogg_page copy{reinterpret_cast<unsigned char*>(header.data()), page.header_len,
                      reinterpret_cast<unsigned char*>(body.data()), page.body_len};
        edit(copy, index++);
        ogg_page_checksum_set(&copy);
        out.write(PageBytes(copy));
    }
    return {};
}

// Builds a Skeleton stream's first page (a 64-byte fishead packet marked beginning-of-stream) and
// its last page (an empty packet marked end-of-stream). It writes the first page ahead of
// everything, then copies the source pages. The end page goes in just before the source's first
// page that is not a beginning-of-stream page, so all beginning pages still come first.
QString AddSkeleton(const QString& source, const QString& destination) {
    ogg_stream_state skeleton;
    ogg_stream_init(&skeleton, 0x5E1E7011);
    QByteArray head(64, '\0');
    std::memcpy(head.data(), "fishead\0", 8);
    head[8] = 3;  // version 3.0
    head[20] = 0; // presentation time 0 / 1000
    head[28] = char(0xE8);
    head[29] = 0x03;
    head[44] = char(0xE8); // base time 0 / 1000
    head[45] = 0x03;
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(head.data());
    packet.bytes = head.size();
    packet.b_o_s = 1;
    ogg_stream_packetin(&skeleton, &packet);
    ogg_page page;
    QByteArray bos;
    // Flushing forces the queued packet out into pages now instead of waiting for more data.
    while (ogg_stream_flush(&skeleton, &page)) {
        bos += PageBytes(page);
    }
    ogg_packet last{};
    last.e_o_s = 1;
    last.packetno = 1;
    ogg_stream_packetin(&skeleton, &last);
    QByteArray eos;
    while (ogg_stream_flush(&skeleton, &page)) {
        eos += PageBytes(page);
    }
    ogg_stream_clear(&skeleton);

    SyncReader reader(source);
    QFile out(destination);
    if (!reader.file.isOpen() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return "cannot open";
    }
    out.write(bos);
    bool inHeaders = true;
    while (reader.Next(&page)) {
        if (inHeaders && !ogg_page_bos(&page)) {
            out.write(eos);
            inHeaders = false;
        }
        out.write(PageBytes(page));
    }
    return {};
}

// `page` points into the reader's buffer, so `visit` must not keep it beyond the call; a file that
// cannot be opened visits nothing.
void ForEachPage(const QString& path, const std::function<void(ogg_page&)>& visit) {
    SyncReader reader(path);
    ogg_page page;
    while (reader.Next(&page)) {
        visit(page);
    }
}

// Gives 0 for a file that cannot be read.
int PageCount(const QString& path) {
    int count = 0;
    ForEachPage(path, [&count](ogg_page&) { ++count; });
    return count;
}

// Copies `source` through EditPages, changing the one page chosen by `damage`; an unknown name
// gives a plain copy with checksums set anew.
QString Damage(const QString& source, const QString& destination, const QString& damage) {
    const int pages = PageCount(source);
    // With 10 pages the middle one is index 5; a file with fewer than 6 pages leaves the middle
    // index at 2 or below and is refused.
    const int middle = pages / 2;
    if (middle <= 2) {
        return "too few pages to damage the middle one";
    }
    return EditPages(source, destination, [&](ogg_page& page, int index) {
        unsigned char* body = page.body;
        // Writes a 32-bit value into the page body at `at`, least significant byte first.
        auto setLe32 = [body](int at, quint32 value) {
            for (int i = 0; i < 4; ++i) {
                body[at + i] = static_cast<unsigned char>(value >> (8 * i));
            }
        };
        if (damage == "flip a frame byte" && index == middle) {
            body[page.body_len - 40] ^= 0x10; // inside a frame's audio
        } else if (damage == "streaminfo channels 8" && index == 0) {
            body[29] = static_cast<unsigned char>(body[29] | 0x0E);
        } else if (damage == "streaminfo rate" && index == 0) {
            body[27] = 0xFF;
            body[28] = 0xFF;
            body[29] = static_cast<unsigned char>(body[29] | 0xF0);
        } else if (damage == "speex rate 0" && index == 0) {
            setLe32(36, 0);
        } else if (damage == "speex channels 255" && index == 0) {
            setLe32(48, 255);
        } else if (damage == "speex frames per packet" && index == 0) {
            setLe32(64, 0x7FFFFFFF);
        } else if ((damage == "granule -5" || damage == "granule huge") && index == 2) {
            // quint64(-5) is the two's-complement bit pattern of -5. The granule position occupies
            // header bytes 6 to 13, least significant byte first.
            const quint64 granule =
                damage == "granule huge" ? quint64(INT64_MAX - 10) : quint64(-5);
            for (int i = 0; i < 8; ++i) {
                page.header[6 + i] = static_cast<unsigned char>((granule >> (8 * i)) & 0xFF);
            }
        } else if (damage == "no end mark" && index == pages - 1) {
            // Bit 0x04 of the header-type byte is the Ogg end-of-stream flag; it is cleared here
            // on the last page, and set below on the middle page.
            page.header[5] = static_cast<unsigned char>(page.header[5] & ~0x04);
        } else if (damage == "end mark on a middle page" && index == middle) {
            page.header[5] = static_cast<unsigned char>(page.header[5] | 0x04);
        }
    });
}
