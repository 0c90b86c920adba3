/*
 * Checks the Ogg audio decoder against outside tools. ffmpeg encodes generated tones, DecodeAll or
 * OpenDecoder decodes them, and the result is compared sample by sample with what oggdec, opusdec,
 * speexdec, flac or opusfile give. Helpers in the anonymous namespace pick encoder arguments, run
 * and reorder reference decodes, set the tolerance per codec, and rewrite an Ogg page's granule
 * position and checksum. All slots write into one temporary directory, and most name their files
 * after the data tag so rows do not overwrite each other. Beyond plain decoding, the tests cover
 * chained links read by byte range, files with video or a second audio stream, end trimming,
 * failure messages, seeking and damaged files.
 */
#include "DecodeFixtures.h"
#include "Ogg.h"
#include "OggAudio.h"
#include "TestEnv.h"
#include "decode/AudioDecoder.h"
#include "ogg/OggScan.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

// Returns the ffmpeg output options for a codec name; any other name, flac included, gets the FLAC
// encoder. Every list ends with the -f ogg pair, which decodesFirstAudioStream drops by keeping
// only the first two or four items.
QStringList EncoderArguments(const QString& codec) {
    if (codec == "vorbis") {
        return {"-c:a", "libvorbis", "-q:a", "3", "-f", "ogg"};
    }
    if (codec == "opus") {
        return {"-c:a", "libopus", "-b:a", "96k", "-f", "ogg"};
    }
    if (codec == "speex") {
        return {"-c:a", "libspeex", "-f", "ogg"};
    }
    return {"-c:a", "flac", "-f", "ogg"};
}

// The codec's own command-line decoder on `path`; their WAVE files put channels in WAVE order.
Pcm ReferenceDecode(const QString& codec, const QString& path, const QString& wave) {
    QString errors;
    int code = -1;
    if (codec == "vorbis") {
        // oggdec first writes a WAVE file, whose header gives the rate and channel count; pcm
        // keeps these even when its samples are replaced below.
        code = RunTool("oggdec", {"-Q", "-o", wave, path}, &errors);
        Pcm pcm = code == 0 ? ReadWave(wave) : Pcm{};
        if (pcm.channels > 2) {
            // oggdec's WAVE files of more than two channels are in an order of its own; its raw
            // output keeps Vorbis order, which Vorbis I lays down as FL FC FR (RL RR (LFE)).
            const QString raw = wave + ".raw";
            // -R writes headerless 16-bit samples, so the raw byte count must be twice the sample
            // count read from the WAVE file, or no audio is returned.
            code = RunTool("oggdec", {"-Q", "-R", "-o", raw, path}, &errors);
            const QByteArray bytes = Bytes(raw);
            const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
            static const QList<QList<int>> kVorbisToWave{
                {}, {}, {}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}};
            // The table is indexed by channel count, and order[c] names the Vorbis channel that
            // goes to WAVE slot c; value() gives an empty list past six channels, which makes the
            // function return no audio.
            const QList<int> order = kVorbisToWave.value(pcm.channels);
            if (order.isEmpty() || bytes.size() != qsizetype(pcm.samples.size()) * 2) {
                return {};
            }
            for (qint64 frame = 0; frame < pcm.Frames(); ++frame) {
                for (int c = 0; c < pcm.channels; ++c) {
                    // Each 16-bit sample is scaled by 1/32768, so -32768 becomes exactly -1.0.
                    pcm.samples[size_t(frame * pcm.channels + c)] =
                        float(samples[frame * pcm.channels + order[c]]) / 32768.0f;
                }
            }
        }
        // A failed oggdec run is only warned about here; whatever pcm holds, possibly nothing, is
        // still returned.
        if (code != 0) {
            qWarning("oggdec failed on %s: %s", qPrintable(path), qPrintable(errors));
        }
        return pcm;
    } else if (codec == "opus") {
        // Float WAVE output at a fixed 48 kHz with no dither keeps opusdec's samples comparable
        // within the 1e-6 tolerance.
        code = RunTool(
            "opusdec",
            {"--quiet", "--force-wav", "--float", "--no-dither", "--rate", "48000", path, wave},
            &errors);
    } else if (codec == "speex") {
        code = RunTool("speexdec", {"--quiet", path, wave}, &errors);
    } else {
        code = RunTool("flac", {"-d", "-s", "-f", "--ogg", "-o", wave, path}, &errors);
    }
    // Any nonzero exit code gives an empty Pcm instead of reading the WAVE file.
    if (code != 0) {
        qWarning("reference decoder failed on %s: %s", qPrintable(path), qPrintable(errors));
        return {};
    }
    return ReadWave(wave);
}

// How far apart two decodes may be: oggdec and speexdec write 16 bits, the others are exact.
float Tolerance(const QString& codec) {
    // 1.01 steps of 1/32768 allow one 16-bit rounding step plus a little float error; 1e-6 leaves
    // room only for float noise.
    return codec == "vorbis" || codec == "speex" ? 1.01f / 32768.0f : 1e-6f;
}

// Rate, channels and frame count must match before the sample loop, so both sample vectors have
// the same length. promised, the length the decoder announced up front, must also equal the
// reference length. Only the largest difference and its index are reported.
void CompareToReference(const Pcm& ours, qint64 promised, const Pcm& reference, float tolerance) {
    QVERIFY(reference.channels > 0);
    QCOMPARE(ours.sampleRate, reference.sampleRate);
    QCOMPARE(ours.channels, reference.channels);
    QCOMPARE(ours.Frames(), reference.Frames());
    QCOMPARE(promised, reference.Frames());
    float worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < ours.samples.size(); ++i) {
        const float difference = std::fabs(ours.samples[i] - reference.samples[i]);
        if (difference > worst) {
            worst = difference;
            worstAt = i;
        }
    }
    QVERIFY2(worst <= tolerance,
             qPrintable(QStringLiteral("sample %1 differs by %2").arg(worstAt).arg(double(worst))));
}

// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, no reflection, over the page with the
// checksum field zeroed.
quint32 PageChecksum(const QByteArray& page) {
    // The CRC starts from zero, shifts the top bit out and has no final XOR, as the Ogg page
    // checksum requires.
    quint32 crc = 0;
    for (const char byte : page) {
        crc ^= quint32(quint8(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
    }
    return crc;
}

// Moves the last page's granule position `by` samples earlier, as an encoder does that trims
// more than the last packet holds; false when the file has no such page.
bool LowerLastGranule(const QString& path, qint64 by) {
    QByteArray bytes = Bytes(path);
    // The search runs backwards for the capture pattern. A page needs its 27-byte fixed header
    // after it, where the granule position is the 8 bytes at offset 6 and the checksum is the 4
    // bytes at offset 22.
    const qsizetype at = bytes.lastIndexOf("OggS");
    if (at < 0 || bytes.size() - at < 27) {
        return false;
    }
    qint64 granule = 0;
    std::memcpy(&granule, bytes.constData() + at + 6, 8);
    // With by = 1500, a last granule of 8820 becomes 7320, so 1500 more samples are cut at the
    // end.
    granule -= by;
    std::memcpy(bytes.data() + at + 6, &granule, 8);
    // The checksum field must be zero while the CRC is computed, and the new value is then written
    // in its place. mid(at) covers this page through the end of the file, which is this last page
    // alone.
    std::memset(bytes.data() + at + 22, 0, 4);
    const quint32 crc = PageChecksum(bytes.mid(at));
    std::memcpy(bytes.data() + at + 22, &crc, 4);
    WriteFile(path, bytes);
    return true;
}

} // namespace

class DecodeTest : public QObject {
    Q_OBJECT

private slots:
    // Every slot writes into dir_, so each one depends on it having been created.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void matchesReferenceDecoder_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("seconds");
        // Lengths of a single sample's worth up to a few packets, where priming and end
        // trimming decide everything.
        QTest::newRow("vorbis 1 ms mono") << "vorbis" << 44100 << 1 << 0.001;
        QTest::newRow("vorbis 5 ms stereo") << "vorbis" << 44100 << 2 << 0.005;
        QTest::newRow("vorbis 137 ms stereo") << "vorbis" << 44100 << 2 << 0.137;
        QTest::newRow("vorbis 200 ms 22.05 kHz") << "vorbis" << 22050 << 1 << 0.2;
        // Six channels, like three below, go through the raw reordering in ReferenceDecode.
        QTest::newRow("vorbis 1.3 s 5.1") << "vorbis" << 48000 << 6 << 1.3;
        QTest::newRow("vorbis 3 channels") << "vorbis" << 44100 << 3 << 0.5;
        QTest::newRow("opus 1 ms mono") << "opus" << 48000 << 1 << 0.001;
        QTest::newRow("opus 13.7 ms stereo") << "opus" << 48000 << 2 << 0.0137;
        // opusdec is run at 48 kHz, so this row passes only if the decoder also reports 48 kHz for
        // a 44.1 kHz source.
        QTest::newRow("opus 137 ms from 44.1 kHz") << "opus" << 44100 << 2 << 0.137;
        QTest::newRow("opus 1.1 s 5.1") << "opus" << 48000 << 6 << 1.1;
        QTest::newRow("flac 1 ms") << "flac" << 44100 << 1 << 0.001;
        QTest::newRow("flac 137 ms stereo") << "flac" << 44100 << 2 << 0.137;
        QTest::newRow("flac 5.1") << "flac" << 96000 << 6 << 0.3;
        QTest::newRow("speex 1 ms narrowband") << "speex" << 8000 << 1 << 0.001;
        QTest::newRow("speex 137 ms wideband") << "speex" << 16000 << 1 << 0.137;
        QTest::newRow("speex 1 s ultra-wideband") << "speex" << 32000 << 1 << 1.0;
        QTest::newRow("speex 0.5 s wideband stereo") << "speex" << 16000 << 2 << 0.5;
    }
    void matchesReferenceDecoder() {
        QFETCH(QString, codec);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(double, seconds);
        // The file is named after the data tag, so every row writes its own file in the shared
        // directory.
        const QString path = dir_.filePath(QStringLiteral("%1.ogg").arg(QTest::currentDataTag()));
        MakeAudio(path, Tones(sampleRate, channels, seconds), EncoderArguments(codec));
        QString error;
        qint64 promised = -1;
        // promised starts at -1, so a decoder that never fills it fails the comparison with the
        // reference length.
        const Pcm ours = DecodeAll({path}, &error, &promised);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        CompareToReference(ours, promised, ReferenceDecode(codec, path, path + ".wav"),
                           Tolerance(codec));
    }

    // A file of one Opus stream (mono, or stereo in channel order) is decoded through that
    // stream's own decoder: the very samples opusfile gives through its multistream decoder,
    // with the header's output gain, after a seek too.
    void opusOfOneStreamDecodesAsOpusfile_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("gain"); // in 1/256 dB
        QTest::newRow("mono") << 1 << 0;
        QTest::newRow("stereo") << 2 << 0;
        QTest::newRow("stereo, 6 dB less") << 2 << -6 * 256;
    }
    void opusOfOneStreamDecodesAsOpusfile() {
        QFETCH(int, channels);
        QFETCH(int, gain);
        const QString made =
            dir_.filePath(QStringLiteral("made-%1.opus").arg(QTest::currentDataTag()));
        const QString path =
            dir_.filePath(QStringLiteral("one-%1.opus").arg(QTest::currentDataTag()));
        MakeAudio(made, Tones(48000, channels, 1.5), EncoderArguments("opus"));
        // EditPages copies made to path with the callback applied to each page, index 0 being the
        // first, and returns an error text that is empty on success.
        QVERIFY(EditPages(made, path, [gain](ogg_page& page, int index) {
                    if (index == 0) { // OpusHead: the output gain at byte 16
                        // For -6 dB the gain is -1536, which is 0xFA00 in 16-bit two's complement,
                        // so byte 16 gets 0x00 and byte 17 gets 0xFA, low byte first.
                        page.body[16] = static_cast<unsigned char>(gain & 0xFF);
                        page.body[17] = static_cast<unsigned char>((gain >> 8) & 0xFF);
                    }
                }).isEmpty());
        QString error;
        const Pcm ours = DecodeAll({path}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const DecodedAudio opusfile = DecodeInProcess(path, OggCodec::Opus);
        QVERIFY2(opusfile.error.isEmpty(), qPrintable(opusfile.error));
        QCOMPARE(ours.channels, channels);
        // The comparison is exact: one stream through its own decoder must give the very floats of
        // opusfile's multistream path.
        QVERIFY(ours.samples == opusfile.samples);

        QString openError;
        const auto decoder = OpenDecoder({path}, &openError);
        QVERIFY2(decoder, qPrintable(openError));
        constexpr qint64 kFrom = 30011;
        QVERIFY2(decoder->Seek(kFrom), qPrintable(decoder->Error()));
        std::vector<float> after(size_t(4800 * channels));
        // Read may return fewer frames than asked, so it is called until 4800 are in; each call
        // writes after the frames already read, at read * channels floats.
        for (qint64 read = 0; read < 4800;) {
            const qint64 got = decoder->Read(after.data() + read * channels, 4800 - read);
            QVERIFY2(got > 0, qPrintable(decoder->Error()));
            read += got;
        }
        const DecodedAudio sought = DecodeInProcessAfterSeek(path, OggCodec::Opus, kFrom, 4800);
        QVERIFY2(sought.error.isEmpty(), qPrintable(sought.error));
        QVERIFY(sought.frames >= 4800);
        // Only the first 4800 frames of the opusfile decode after the seek are compared, which is
        // why at least that many are required.
        QVERIFY(std::equal(after.begin(), after.end(), sought.samples.begin()));
    }

    // Each link of a chained file, decoded through its byte range, is the file it was made from.
    void decodesEachLinkOfAChainedFile() {
        // Vorbis is both the first and the last link. The loop makes the links alternate mono and
        // stereo and grow in length: 0.05 s, 0.081 s, 0.112 s and so on.
        const QStringList codecs{"vorbis", "opus", "flac", "speex", "vorbis"};
        QByteArray chained;
        QList<DecodeSource> links;
        for (qsizetype i = 0; i < codecs.size(); ++i) {
            const QString part = dir_.filePath(QStringLiteral("link%1.ogg").arg(i));
            MakeAudio(part,
                      Tones(codecs[i] == "speex" ? 16000 : 44100, int(i % 2) + 1,
                            0.05 + 0.031 * double(i)),
                      EncoderArguments(codecs[i]));
            const QByteArray bytes = Bytes(part);
            QVERIFY(!bytes.isEmpty());
            // A link begins at the chain's size before its bytes are appended and ends at the size
            // after, so link 0 spans 0 to its own length and each next link starts where the
            // previous one ended.
            links.append(
                {dir_.filePath("chained.ogg"), chained.size(), chained.size() + bytes.size()});
            chained += bytes;
        }
        // The last link's end becomes -1, the same end value most failsWithReason rows pass, in
        // place of the file length.
        links.last().end = -1;
        QFile out(dir_.filePath("chained.ogg"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(chained), chained.size());
        out.close();
        const OggFileScan scan = ScanOggFile(dir_.filePath("chained.ogg"));
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        // The scan must find exactly one link per appended file.
        QCOMPARE(scan.links.size(), size_t(codecs.size()));
        for (qsizetype i = 0; i < codecs.size(); ++i) {
            const QString part = dir_.filePath(QStringLiteral("link%1.ogg").arg(i));
            QString error;
            qint64 promised = -1;
            const Pcm ours = DecodeAll(links[i], &error, &promised);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Each link is held to a reference decode of its own separate file, since the
            // reference tools are given that file and not the chain.
            CompareToReference(ours, promised, ReferenceDecode(codecs[i], part, part + ".wav"),
                               Tolerance(codecs[i]));
            // Opened from what the scan found, without a look at the pages, it is the same.
            const Pcm scanned = DecodeAll(DecodeSourceOf(scan.path, scan.links[size_t(i)]), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(scanned.sampleRate, ours.sampleRate);
            QVERIFY(scanned.samples == ours.samples);
        }
    }

    // A link whose first stream is video, or that carries two audio streams, decodes its first
    // audio stream.
    void decodesFirstAudioStream_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("withVideo");
        QTest::addColumn<QString>("secondAudio"); // empty: none
        QTest::newRow("theora then vorbis") << "vorbis" << true << "";
        QTest::newRow("theora then opus") << "opus" << true << "";
        QTest::newRow("theora then flac") << "flac" << true << "";
        QTest::newRow("flac then vorbis") << "flac" << false << "vorbis";
        QTest::newRow("theora, flac then opus") << "flac" << true << "opus";
    }
    void decodesFirstAudioStream() {
        QFETCH(QString, codec);
        QFETCH(bool, withVideo);
        QFETCH(QString, secondAudio);
        // Spaces become underscores so the tag can serve as a file name.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString path = dir_.filePath(tag + ".ogg");
        const QString first = Tones(32000, 1, 0.777);
        QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        if (withVideo) {
            arguments << "-f"
                      << "lavfi"
                      << "-i"
                      << "testsrc=size=64x48:rate=5";
        }
        arguments << "-f"
                  << "lavfi"
                  << "-i" << first;
        if (!secondAudio.isEmpty()) {
            arguments << "-f"
                      << "lavfi"
                      << "-i" << Tones(44100, 2, 0.5);
        }
        // input counts ffmpeg's inputs in the order they were added. The Theora source is 0 when
        // present, so the first audio input is 0 or 1, and a second audio input is the one after
        // it.
        int input = 0;
        if (withVideo) {
            arguments << "-map"
                      << "0:v"
                      << "-c:v"
                      << "libtheora";
            ++input;
        }
        arguments << "-map" << QStringLiteral("%1:a").arg(input++);
        // Keeps the codec option and, except for FLAC, its quality or bitrate option, dropping the
        // -f ogg pair that is added at the end. The :0 suffixes then bind these options to the
        // first output audio stream only.
        const QStringList firstCodec = EncoderArguments(codec).mid(0, codec == "flac" ? 2 : 4);
        arguments << QStringList(firstCodec)
                         .replaceInStrings("-c:a", "-c:a:0")
                         .replaceInStrings("-q:a", "-q:a:0")
                         .replaceInStrings("-b:a", "-b:a:0");
        if (!secondAudio.isEmpty()) {
            // The second audio stream gets only an encoder, through -c:a:1, with that encoder's
            // default settings.
            arguments << "-map" << QStringLiteral("%1:a").arg(input) << "-c:a:1"
                      << (secondAudio == "opus" ? "libopus" : "libvorbis");
        }
        // -shortest ends the output with the shortest input, and -map_metadata -1 leaves the input
        // metadata out.
        arguments << "-shortest"
                  << "-map_metadata"
                  << "-1"
                  << "-f"
                  << "ogg" << path;
        QString errors;
        QVERIFY2(RunTool("ffmpeg", arguments, &errors) == 0, qPrintable(errors));

        // The reference decoders want the audio stream alone (oggdec finds no audio behind
        // Theora, flac -d reads only the first stream).
        const QString reference = dir_.filePath(tag + "-alone.ogg");
        QVERIFY(KeepFirstAudioStream(path, reference));
        QString error;
        qint64 promised = -1;
        const Pcm ours = DecodeAll({path}, &error, &promised);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The first audio input is 32 kHz mono, but an Opus stream decodes at 48 kHz.
        QCOMPARE(ours.sampleRate, codec == "opus" ? 48000 : 32000);
        QCOMPARE(ours.channels, 1);
        // The scan finds the same stream and knows the link is not its alone.
        const OggFileScan scan = ScanOggFile(path);
        QVERIFY2(scan.ok, qPrintable(scan.reason));
        const DecodeSource scanned = DecodeSourceOf(path, scan.links.front());
        QVERIFY(!scanned.alone);
        QVERIFY(DecodeAll(scanned, &error).samples == ours.samples);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Our decode reads the full file with video or a second stream, while the reference reads
        // the copy that holds the first audio stream alone.
        CompareToReference(ours, promised, ReferenceDecode(codec, reference, path + ".wav"),
                           Tolerance(codec));
    }

    // End trimming that reaches back past the last packet into the ones before it.
    void trimsMoreThanTheLastPacket_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<qint64>("by");
        QTest::newRow("vorbis") << "vorbis" << 44100 << 1500LL;
        QTest::newRow("opus") << "opus" << 48000 << 1500LL;
        QTest::newRow("speex") << "speex" << 16000 << 700LL;
        QTest::newRow("flac, which ignores granules") << "flac" << 44100 << 1500LL;
    }
    void trimsMoreThanTheLastPacket() {
        QFETCH(QString, codec);
        QFETCH(int, sampleRate);
        QFETCH(qint64, by);
        const QString path = dir_.filePath("trimmed-" + codec + ".ogg");
        MakeAudio(path, Tones(sampleRate, 2, 0.2), EncoderArguments(codec));
        QString error;
        // before is the frame count of the untouched file; it has to be taken first because
        // LowerLastGranule rewrites the file in place.
        const qint64 before = DecodeAll({path}, &error).Frames();
        QVERIFY(LowerLastGranule(path, by));
        qint64 promised = -1;
        const Pcm ours = DecodeAll({path}, &error, &promised);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // FLAC ignores granules, so its length must not change, while the other codecs must lose
        // frames; every codec must still match the reference decode of the edited file.
        if (codec == "flac") {
            QCOMPARE(ours.Frames(), before);
        } else {
            QVERIFY2(ours.Frames() < before, qPrintable(QString::number(ours.Frames())));
        }
        CompareToReference(ours, promised, ReferenceDecode(codec, path, path + ".wav"),
                           Tolerance(codec));
    }

    void failsWithReason_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: made by ffmpeg from "how"
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("begin");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("reason");
        // A row with neither bytes nor how writes no file, so the open fails on the missing path.
        QTest::newRow("missing") << "missing.ogg" << QByteArray() << "" << 0LL << -1LL
                                 << "No such file";
        QTest::newRow("not ogg") << "text.ogg" << QByteArray("hello, this is text\n") << "" << 0LL
                                 << -1LL << "no Vorbis, Opus, FLAC or Speex";
        // The range ends a million bytes in, past the end of a 0.3 s file, and must be refused as
        // outside the file.
        QTest::newRow("range past the end")
            << "range.ogg" << QByteArray() << "vorbis" << 0LL << 1000000LL << "outside the file";
        // begin equals end, so the range holds no bytes and no stream can be found in it.
        QTest::newRow("empty range") << "empty.ogg" << QByteArray() << "vorbis" << 100LL << 100LL
                                     << "no Vorbis, Opus, FLAC or Speex";
        // Starting 3 bytes in skips the capture pattern at the start of the file, so no header
        // page is seen in the range.
        QTest::newRow("range off a page start") << "offset.ogg" << QByteArray() << "vorbis" << 3LL
                                                << -1LL << "no Vorbis, Opus, FLAC or Speex";
    }
    void failsWithReason() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, how);
        QFETCH(qint64, begin);
        QFETCH(qint64, end);
        QFETCH(QString, reason);
        const QString path = dir_.filePath(name);
        // bytes take precedence over how.
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        } else if (!how.isEmpty()) {
            MakeAudio(path, Tones(44100, 2, 0.3), EncoderArguments(how));
        }
        QString error;
        // The source is brace-initialized from path, begin and end.
        const std::unique_ptr<AudioDecoder> decoder = OpenDecoder({path, begin, end}, &error);
        QVERIFY(!decoder);
        QVERIFY2(error.contains(reason), qPrintable(error));
    }

    // After a seek, reading goes on from the frame asked for: the very frames of a straight
    // read for Vorbis and FLAC, and from the start for every codec; for Opus and Speex, away
    // from the start, the same audio once the codec has settled (Speex's gains take a while).
    // Seeks go forth and back; the FLAC file is long enough that its pages are halved before
    // they are walked.
    void seekGoesOnFromTheFrame_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("settlePackets"); // not compared after a seek away from the start
        QTest::addColumn<float>("tolerance");   // then
        QTest::newRow("vorbis") << "vorbis" << 44100 << 0 << 0.0f;
        QTest::newRow("opus") << "opus" << 48000 << 4 << 0.02f;
        QTest::newRow("flac") << "flac" << 44100 << 0 << 0.0f;
        QTest::newRow("speex") << "speex" << 16000 << 10 << 0.1f;
    }
    void seekGoesOnFromTheFrame() {
        QFETCH(QString, codec);
        QFETCH(int, sampleRate);
        QFETCH(int, settlePackets);
        QFETCH(float, tolerance);
        const QString path = dir_.filePath("seek-" + codec + ".ogg");
        MakeAudio(path, Tones(sampleRate, 2, 6.0), EncoderArguments(codec));
        if (codec == "flac") {
            QVERIFY(QFileInfo(path).size() > 4 * 65536);
        }
        QString error;
        const Pcm straight = DecodeAll({path}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const std::unique_ptr<AudioDecoder> decoder = OpenDecoder({path}, &error);
        QVERIFY2(decoder, qPrintable(error));
        const qint64 total = decoder->TotalFrames();
        QCOMPARE(total, straight.Frames());
        // PacketFrames must be positive because the settle length is counted in whole packets.
        QVERIFY(decoder->PacketFrames() > 0);

        std::vector<float> buffer(size_t(4000) * size_t(straight.channels));
        // Targets go forward, back to frame 1, forward again, near the end and finally back to 0.
        // At total - 700 only 700 frames remain, so the read below stops there.
        for (const qint64 target :
             {total / 2, total / 2 + 4097, qint64(1), total / 3, total - 700, qint64(0)}) {
            const bool atStart = target == 0;
            // Away from the start, the first settlePackets packets of frames are not compared;
            // Vorbis and FLAC have zero, so every frame is compared for them.
            const qint64 settle = atStart ? 0 : settlePackets * decoder->PacketFrames();
            QVERIFY2(decoder->Seek(target), qPrintable(decoder->Error()));
            const qint64 got = decoder->Read(buffer.data(), 4000);
            QVERIFY2(got > 0, qPrintable(decoder->Error()));
            qint64 read = got;
            // Reading goes on until 4000 frames are in or the file ends, whichever comes first.
            while (read < std::min<qint64>(4000, total - target)) {
                const qint64 more =
                    decoder->Read(buffer.data() + read * straight.channels, 4000 - read);
                QVERIFY2(more > 0, qPrintable(decoder->Error()));
                read += more;
            }
            float largest = 0;
            // The loop starts at settle but no later than the last frame read, so at least one
            // frame is compared on every seek.
            for (qint64 i = std::min(settle, read - 1); i < read; ++i) {
                for (int c = 0; c < straight.channels; ++c) {
                    largest =
                        std::max(largest, std::fabs(buffer[size_t(i * straight.channels + c)] -
                                                    straight.At(target + i, c)));
                }
            }
            // At frame 0 the match must be exact for every codec.
            QVERIFY2(
                largest <= (atStart ? 0.0f : tolerance),
                qPrintable(QStringLiteral("%1 off after a seek to %2").arg(largest).arg(target)));
        }
        // None of the seeks and reads above may have produced gaps.
        QCOMPARE(decoder->Gaps(), qint64(0));
        // The very end is a place to be, with nothing left to read; outside is not.
        QVERIFY(decoder->Seek(total));
        QCOMPARE(decoder->Read(buffer.data(), 10), qint64(0));
        // One frame past the end, and -1 below, must both be refused.
        QVERIFY(!decoder->Seek(total + 1));
        QVERIFY2(decoder->Error().contains("lies outside"), qPrintable(decoder->Error()));
        QVERIFY(!decoder->Seek(-1));
    }

    // Lost or damaged pages after the headers: the frames are still those the reference gives.
    void damagedFileDecodesLikeReference_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("truncate"); // else overwrite 4000 bytes in the middle
        for (const char* codec : {"vorbis", "opus", "flac"}) {
            QTest::addRow("%s truncated", codec) << codec << true;
            QTest::addRow("%s overwritten", codec) << codec << false;
        }
    }
    void damagedFileDecodesLikeReference() {
        QFETCH(QString, codec);
        QFETCH(bool, truncate);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        const QString path = dir_.filePath(tag + ".ogg");
        MakeAudio(path, Tones(48000, 2, 2.0), EncoderArguments(codec));
        QByteArray bytes = Bytes(path);
        // Both kinds of damage start at half the file size, after the header pages.
        const qsizetype middle = bytes.size() / 2;
        if (truncate) {
            bytes.truncate(middle + 1234);
        } else {
            for (qsizetype i = middle; i < middle + 4000; ++i) {
                // The 4000 bytes are replaced by the low byte of i * 7, a pattern unrelated to the
                // audio.
                bytes[i] = char(i * 7);
            }
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QString error;
        qint64 promised = -1;
        const Pcm ours = DecodeAll({path}, &error, &promised);
        const Pcm reference = ReferenceDecode(codec, path, path + ".wav");
        // A reference shorter than the length our decoder promised means audio was lost. Our
        // decode must then report the shortfall and still give exactly the reference's frames,
        // because promised is lowered to the reference length for the comparison.
        if (reference.Frames() < promised) {
            // Audio lost in the middle: the same frames as the reference up to where it stops,
            // then an error rather than a quietly shorter file.
            QVERIFY2(error.contains("before its stated length"), qPrintable(error));
            promised = reference.Frames();
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        CompareToReference(ours, promised, reference, Tolerance(codec));
    }

private:
    // One temporary directory serves all slots and is removed when the test object is destroyed.
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(DecodeTest)
#include "test_decode.moc"
