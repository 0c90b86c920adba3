/*
 * Tests how the target format for joined Ogg inputs is chosen from each input's share of the total
 * duration, and how Vorbis quality and bit rate are read back from real files. Inputs builds
 * StreamFacts from compact strings for ChooseTargetFormat, whose codec, rate, channels, and Vorbis
 * quality or Opus bit rate are compared with each row. Other tests make files in dir_ with ffmpeg
 * or oggenc (through OggencFile, which caches them), probe them with ProbeFile and compare against
 * VorbisQualityOf, VorbisQualityForBitrate, or packet bytes counted with libogg by
 * VorbisAudioBytes. The last test feeds raw float frames through ffmpeg with EncoderArguments and
 * decodes the output to check format, frame count and, for FLAC, exact samples.
 */
#include "DecodeFixtures.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"
#include "ogg/OggCodecs.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <ogg/ogg.h>

namespace {

// "codec:rate:channels:seconds:bitrate", with an optional "xN" for N such inputs.
QList<StreamFacts> Inputs(const QStringList& lines) {
    QList<StreamFacts> inputs;
    for (const QString& line : lines) {
        // Splitting on 'x' works because no codec name or number used in these rows contains that
        // letter.
        const QStringList parts = line.split(QLatin1Char('x'));
        const QStringList fields = parts.first().split(':');
        StreamFacts facts;
        facts.ok = true;
        // The codec is the table entry whose lower-case name matches; an unknown name leaves the
        // codec at its default.
        for (const OggCodecEntry& entry : OggCodecTable()) {
            if (fields.value(0) == QLatin1String(entry.lowerName)) {
                facts.codec = entry.codec;
            }
        }
        facts.sampleRate = fields.value(1).toInt();
        facts.channels = fields.value(2).toInt();
        facts.duration = fields.value(3).toDouble();
        facts.bitrate = fields.value(4).toDouble();
        // Only FLAC counts as lossless.
        facts.lossless = facts.codec == OggCodec::Flac;
        // "vorbis:44100:2:5:128000x20" appends twenty identical entries; with no suffix, one is
        // appended.
        for (int n = parts.size() > 1 ? parts.at(1).toInt() : 1; n > 0; --n) {
            inputs.append(facts);
        }
    }
    return inputs;
}

// The bytes of a one-stream Vorbis file's packets after its three headers.
qint64 VorbisAudioBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // -1 marks an unreadable file, which a caller's bytes > 0 check rejects.
        return -1;
    }
    const QByteArray data = file.readAll();
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into the sync buffer at once, so a single pageout loop sees every page.
    char* buffer = ogg_sync_buffer(&sync, long(data.size()));
    std::memcpy(buffer, data.constData(), size_t(data.size()));
    ogg_sync_wrote(&sync, long(data.size()));
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    ogg_packet packet;
    qint64 packets = 0;
    qint64 bytes = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            // The stream follows the first page's serial number; ogg_stream_pagein refuses pages
            // of any other serial, so only the first logical stream counts.
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            // The first three packets are the Vorbis identification, comment and setup headers,
            // which are left out of the count.
            if (++packets > 3) {
                bytes += packet.bytes;
            }
        }
    }
    // ogg_stream_clear is called only on a stream that was initialised, which an empty or
    // page-less file never does.
    if (started) {
        ogg_stream_clear(&stream);
    }
    ogg_sync_clear(&sync);
    return bytes;
}

using Codec = OggCodec;

} // namespace

// Registers OggCodec with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(OggCodec)

class TargetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void choosesByShareOfDuration_data() {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("level"); // Vorbis quality or Opus bit/s; -1: the first input's
        QTest::addColumn<QString>("described");
        // libvorbis nominal rates: 44.1/48 kHz stereo q3 112k, q4 128k, q5 160k, q9 320k; mono q0
        // 48k.
        QTest::newRow("short FLAC does not lift a long q5 file")
            << QStringList{"vorbis:44100:2:630:160000", "flac:44100:2:0.3:900000"} << Codec::Vorbis
            << 44100 << 2 << 5 << "44100 Hz stereo, Vorbis quality 5";
        // 600 of 605 seconds are the 8 kHz mono memo, so its rate and channels win, and level -1
        // takes its own quality.
        QTest::newRow("short 96 kHz file does not upsample a voice memo")
            << QStringList{"vorbis:8000:1:600:20000", "vorbis:96000:2:5:320000"} << Codec::Vorbis
            << 8000 << 1 << -1 << "";
        // Every input is lossless, so FLAC is kept, at the higher of the two rates.
        QTest::newRow("all FLAC stays FLAC")
            << QStringList{"flac:48000:2:100:900000", "flac:44100:2:50:900000"} << Codec::Flac
            << 48000 << 2 << 0 << "48000 Hz stereo, FLAC";
        // Opus holds 300 of 400 seconds (75%), and the expected 160 kbit/s is above the Opus
        // input's own 96 kbit/s.
        QTest::newRow("mostly Opus becomes Opus at the best level with a tenth")
            << QStringList{"opus:48000:2:300:96000", "vorbis:44100:2:100:160000"} << Codec::Opus
            << 48000 << 2 << 160000 << "48000 Hz stereo, Opus 160 kbit/s";
        // A single mono Opus input keeps its 48 kbit/s.
        QTest::newRow("Opus mono at its rate per channel")
            << QStringList{"opus:48000:1:100:48000"} << Codec::Opus << 48000 << 1 << 48000
            << "48000 Hz mono, Opus 48 kbit/s";
        // 100 of 200 seconds is exactly half, not a majority, so Vorbis; the tied rates go to the
        // higher 48000, and 112 kbit/s stereo is quality 3.
        QTest::newRow("half Opus is not most: Vorbis, rate tie to the higher")
            << QStringList{"opus:48000:2:100:96000", "vorbis:44100:2:100:112000"} << Codec::Vorbis
            << 48000 << 2 << 3 << "48000 Hz stereo, Vorbis quality 3";
        // Equal durations resolve to the higher rate and more channels; 112 kbit/s stereo at 48
        // kHz is quality 3.
        QTest::newRow("equal shares: higher rate, more channels")
            << QStringList{"vorbis:48000:2:10:112000", "vorbis:44100:1:10:48000"} << Codec::Vorbis
            << 48000 << 2 << 3 << "48000 Hz stereo, Vorbis quality 3";
        // 10 of 100 seconds is exactly a tenth, enough for the 320 kbit/s (q9) input to set the
        // quality.
        QTest::newRow("a tenth of the audio sets the quality")
            << QStringList{"vorbis:44100:2:90:160000", "vorbis:44100:2:10:320000"} << Codec::Vorbis
            << 44100 << 2 << 9 << "44100 Hz stereo, Vorbis quality 9";
        // 9 of 100 seconds is under a tenth, so quality stays at the q5 majority's.
        QTest::newRow("under a tenth does not")
            << QStringList{"vorbis:44100:2:91:160000", "vorbis:44100:2:9:320000"} << Codec::Vorbis
            << 44100 << 2 << 5 << "44100 Hz stereo, Vorbis quality 5";
        // Twenty 5-second files add up to 100 s at q4, while the 1 s at 320 kbit/s is 1/101 of the
        // whole, under a tenth.
        QTest::newRow("many short files of one quality count together")
            << QStringList{"vorbis:44100:2:5:128000x20", "vorbis:44100:2:1:320000"} << Codec::Vorbis
            << 44100 << 2 << 4 << "44100 Hz stereo, Vorbis quality 4";
        // One lossy input is enough to leave FLAC, while the lossless majority keeps its 96 kHz
        // rate and gets quality 8.
        QTest::newRow("mostly lossless with a little lossy: high quality")
            << QStringList{"flac:96000:2:95:1500000", "vorbis:44100:2:5:96000"} << Codec::Vorbis
            << 96000 << 2 << 8 << "96000 Hz stereo, Vorbis quality 8";
        // The six-channel input has 100 of 150 seconds, so its channels and rate are kept and
        // level -1 takes its own quality.
        QTest::newRow("multichannel majority keeps its channels")
            << QStringList{"vorbis:48000:6:100:300000", "vorbis:44100:2:50:112000"} << Codec::Vorbis
            << 48000 << 6 << -1 << "";
    }
    void choosesByShareOfDuration() {
        QFETCH(QStringList, inputs);
        QFETCH(Codec, codec);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(int, level);
        QFETCH(QString, described);
        const QList<StreamFacts> facts = Inputs(inputs);
        const TargetFormat target = ChooseTargetFormat(facts);
        QCOMPARE(target.codec, codec);
        QCOMPARE(target.sampleRate, sampleRate);
        QCOMPARE(target.channels, channels);
        if (level < 0) { // the first input carries most: its own quality
            const StreamFacts& first = facts.first();
            level = VorbisQualityForBitrate(first.bitrate, first.channels, first.sampleRate);
        }
        // The level is checked only for the chosen codec, so the FLAC row's 0 is never compared.
        if (codec == Codec::Vorbis) {
            QCOMPARE(target.vorbisQuality, level);
        } else if (codec == Codec::Opus) {
            QCOMPARE(target.opusBitrate, level);
        }
        // Rows with an empty description skip the Describe check.
        if (!described.isEmpty()) {
            QCOMPARE(target.Describe(), described);
        }
    }

    // A real Vorbis file's nominal rate, as the probe reads it, gives back its quality.
    void readsVorbisQualityBack_data() {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("quality");
        QTest::newRow("44.1 kHz stereo q5") << 44100 << 2 << 5;
        QTest::newRow("44.1 kHz mono q3") << 44100 << 1 << 3;
        QTest::newRow("22.05 kHz mono q6") << 22050 << 1 << 6;
        QTest::newRow("48 kHz 5.1 q2") << 48000 << 6 << 2;
        QTest::newRow("8 kHz mono q4") << 8000 << 1 << 4;
        QTest::newRow("44.1 kHz stereo q10") << 44100 << 2 << 10;
    }
    void readsVorbisQualityBack() {
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        QFETCH(int, quality);
        // The data tag keeps each row's file apart in dir_.
        const QString path = dir_.filePath(QStringLiteral("q-%1.ogg").arg(QTest::currentDataTag()));
        MakeAudio(path, Tones(sampleRate, channels, 0.5),
                  {"-c:a", "libvorbis", "-q:a", QString::number(quality), "-f", "ogg"});
        const StreamFacts facts = ProbeFile(path);
        QVERIFY2(facts.ok, qPrintable(facts.problem));
        // The probed nominal rate, channels and sample rate must map back to the quality the file
        // was encoded with.
        QCOMPARE(VorbisQualityForBitrate(facts.bitrate, facts.channels, facts.sampleRate), quality);
    }

    // Files oggenc made at 96 kHz carry no nominal rate (libvorbis has none for that rate), and
    // their audio takes more bits than 44.1 kHz audio of the same quality. Their setup tells
    // their quality, and the target is what the inputs are, never more.
    void vorbisQualityIsWhatTheFilesAre_data() {
        QTest::addColumn<QStringList>("inputs"); // "quality@rate", one second each
        QTest::addColumn<QList<int>>("qualities");
        QTest::addColumn<int>("target");
        // With one second per file each input is a third of the audio, so the best quality among
        // them sets the target: 3, 4, 4 gives 4.
        QTest::newRow("q3 and q4 at 44.1 kHz, q4 at 96 kHz")
            << QStringList{"3@44100", "4@44100", "4@96000"} << QList<int>{3, 4, 4} << 4;
        QTest::newRow("q4 and q3 at 96 kHz, q3 at 44.1 kHz")
            << QStringList{"4@96000", "3@96000", "3@44100"} << QList<int>{4, 3, 3} << 4;
        // Every file is q3, so the 96 kHz files' higher bit rate must not raise the target above
        // 3.
        QTest::newRow("only q3, mostly at 96 kHz")
            << QStringList{"3@96000", "3@96000", "3@44100"} << QList<int>{3, 3, 3} << 3;
        // Between two qualities: its setup is libvorbis' q4 one, its rate is not q5's.
        QTest::newRow("q4.5 at 96 kHz, q3 at 44.1 kHz")
            << QStringList{"4.5@96000", "3@44100"} << QList<int>{4, 3} << 4;
    }
    void vorbisQualityIsWhatTheFilesAre() {
        QFETCH(QStringList, inputs);
        QFETCH(QList<int>, qualities);
        QFETCH(int, target);
        QList<StreamFacts> facts;
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QString path = OggencFile(inputs.at(i));
            QVERIFY(!path.isEmpty());
            facts.append(ProbeFile(path));
            QVERIFY2(facts.back().ok, qPrintable(facts.back().problem));
            // Each file's quality as read from it must match the row before the files are
            // combined.
            QCOMPARE(VorbisQualityOf(facts.back()), qualities.at(i));
        }
        const TargetFormat chosen = ChooseTargetFormat(facts);
        QCOMPARE(chosen.codec, Codec::Vorbis);
        QCOMPARE(chosen.vorbisQuality, target);
    }

    // Without a nominal rate, the rate is the audio's own: the bytes of its packets (read here
    // with libogg) over its duration; neither the headers nor the pages count.
    void bitRateIsTheAudiosWithoutANominalOne() {
        const QString path = OggencFile("4@96000");
        QVERIFY(!path.isEmpty());
        const qint64 bytes = VorbisAudioBytes(path);
        // The packets must be fewer bytes than the file minus the setup's size, so headers and
        // page overhead are not counted.
        QVERIFY(bytes > 0 && bytes < QFileInfo(path).size() - 4000); // the setup alone is 4 KB
        const StreamFacts facts = ProbeFile(path);
        QVERIFY2(facts.ok, qPrintable(facts.problem));
        // Packet bits over seconds: for example, 20000 bytes over 1.0 s gives 160000 bit/s.
        const double expected = double(bytes) * 8 / facts.duration;
        // The probe's rate must match the packet count to within 1 bit/s.
        QVERIFY2(
            std::abs(facts.bitrate - expected) < 1,
            qPrintable(QString("%1 bit/s, the packets make %2").arg(facts.bitrate).arg(expected)));
    }

    // The encoder arguments, run on raw frames fed to ffmpeg's standard input, give an untagged
    // Ogg file of the target format.
    void encoderArgumentsMakeTheTarget_data() {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        // Mono at 22.05 kHz for Vorbis, stereo at 48 kHz for Opus and six channels at 44.1 kHz for
        // FLAC.
        QTest::newRow("vorbis") << Codec::Vorbis << 22050 << 1;
        QTest::newRow("opus") << Codec::Opus << 48000 << 2;
        QTest::newRow("flac") << Codec::Flac << 44100 << 6;
    }
    void encoderArgumentsMakeTheTarget() {
        QFETCH(Codec, codec);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        TargetFormat target;
        target.codec = codec;
        target.sampleRate = sampleRate;
        target.channels = channels;
        const QStringList arguments = target.EncoderArguments();
        // The raw audio comes through ffmpeg's standard input, which -nostdin would shut off.
        QVERIFY(!arguments.contains("-nostdin"));
        // 0.7 s plus 13 frames, for example 22050 * 7 / 10 + 13 = 15448, so the count is not a
        // round number of frames.
        const qint64 frames = sampleRate * 7 / 10 + 13;
        // Interleaved 32-bit floats, four bytes per sample and channels samples per frame.
        QByteArray raw(qsizetype(frames * channels) * 4, Qt::Uninitialized);
        auto* samples = reinterpret_cast<float*>(raw.data());
        for (qint64 i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Channel c carries a 300 + 100c Hz sine at amplitude 0.4.
                samples[i * channels + c] =
                    float(0.4 * std::sin(2 * M_PI * (300 + 100 * c) * double(i) / sampleRate));
            }
        }
        QProcess ffmpeg;
        const QString path = dir_.filePath(QStringLiteral("made-%1.ogg").arg(channels));
        // Standard output goes to the file, so the arguments are expected to write the Ogg stream
        // there.
        ffmpeg.setStandardOutputFile(path);
        ffmpeg.start("ffmpeg", arguments);
        // -1 waits with no time limit.
        QVERIFY(ffmpeg.waitForStarted(-1));
        ffmpeg.write(raw);
        // Closing the write channel ends ffmpeg's input so that it can finish the file.
        ffmpeg.closeWriteChannel();
        QVERIFY(ffmpeg.waitForFinished(-1));
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());

        QString error;
        const Pcm decoded = DecodeAll({path}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(decoded.sampleRate, sampleRate);
        QCOMPARE(decoded.channels, channels);
        const StreamFacts facts = ProbeFile(path);
        QVERIFY(facts.ok);
        QCOMPARE(facts.CodecName(), codec == Codec::Flac   ? QString("flac")
                                    : codec == Codec::Opus ? QString("opus")
                                                           : QString("vorbis"));
        // The made file must carry no tags; the keys are shown if it does.
        QVERIFY2(facts.tags.isEmpty(), qPrintable(facts.tags.keys().join(',')));
        // The encoders mark the length in the last granule, so every codec gives back exactly
        // the frames fed in; FLAC gives back the samples too.
        QCOMPARE(decoded.Frames(), frames);
        if (codec == Codec::Flac) {
            // FLAC is lossless, so each decoded sample must match its input within 1e-6.
            for (qint64 i = 0; i < frames * channels; ++i) {
                QVERIFY(std::fabs(decoded.samples[size_t(i)] - samples[i]) < 1e-6f);
            }
        }
    }

private:
    // A second of noise, each channel its own (the hardest audio to encode, so the bit rate
    // is high), encoded by oggenc at "quality@rate"; made once. Empty when it cannot be made.
    QString OggencFile(const QString& made) {
        // Files are cached in dir_ by their "quality@rate" name, so each is made only once per
        // test run.
        QString path = dir_.filePath("oggenc-" + made + ".ogg");
        if (QFileInfo::exists(path)) {
            return path;
        }
        // "4.5@96000" gives quality "4.5" and rate "96000".
        const QString quality = made.section('@', 0, 0);
        const QString rate = made.section('@', 1, 1);
        // One noise WAV per rate is shared by every quality at that rate.
        const QString wave = dir_.filePath("noise-" + rate + ".wav");
        // Seeds 1 and 2 give two different noise sources, merged into the two channels of the WAV.
        const QString noise = "anoisesrc=sample_rate=" + rate + ":duration=1:amplitude=0.5:seed=";
        if (!QFileInfo::exists(wave) &&
            QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                         noise + "1", "-f", "lavfi", "-i", noise + "2",
                                         "-filter_complex", "amerge=inputs=2", wave}) != 0) {
            return QString();
        }
        // oggenc runs quietly with -Q; any failure yields an empty path, which callers reject.
        if (QProcess::execute("oggenc", {"-Q", "-q", quality, "-o", path, wave}) != 0) {
            return QString();
        }
        return path;
    }

    // Holds every file the tests make for as long as the test object lives; initTestCase checks
    // that it could be created.
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TargetTest)
#include "test_decode_target.moc"
