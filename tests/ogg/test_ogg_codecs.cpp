#include "Ogg.h"
#include "OggAudio.h"
#include "ogg/OggCodecs.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <ogg/ogg.h>

Q_DECLARE_METATYPE(OggCodec)

namespace {

// The packets of the first stream of a file, and its last granule.
struct FirstStream {
    std::vector<QByteArray> packets;
    qint64 lastGranule = -1;
};

FirstStream ReadFirstStream(const QString& path) {
    FirstStream stream;
    ogg_stream_state os{};
    bool started = false;
    ForEachPage(path, [&](ogg_page& page) {
        if (!started) {
            ogg_stream_init(&os, ogg_page_serialno(&page));
            started = true;
        }
        if (ogg_page_serialno(&page) != os.serialno) {
            return;
        }
        ogg_stream_pagein(&os, &page);
        if (ogg_page_granulepos(&page) >= 0) {
            stream.lastGranule = ogg_page_granulepos(&page);
        }
        ogg_packet packet;
        while (ogg_stream_packetout(&os, &packet) == 1) {
            stream.packets.emplace_back(reinterpret_cast<const char*>(packet.packet),
                                        qsizetype(packet.bytes));
        }
    });
    if (started) {
        ogg_stream_clear(&os);
    }
    return stream;
}

const unsigned char* Bytes(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// The codec's own command-line encoder on a WAV file, as users make their files.
QStringList ReferenceEncoder(OggCodec codec, const QString& wav, const QString& out,
                             QString* program) {
    switch (codec) {
    case OggCodec::Vorbis:
        *program = "oggenc";
        return {"--quiet", "-o", out, wav};
    case OggCodec::Opus:
        *program = "opusenc";
        return {"--quiet", wav, out};
    case OggCodec::Flac:
        *program = "flac";
        return {"--silent", "--ogg", "-f", "-o", out, wav};
    case OggCodec::Speex:
        *program = "speexenc";
        return {"--quiet", wav, out};
    }
    return {};
}

} // namespace

class OggCodecsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    // Every entry of the table against real files of both encoders that make them: its magic
    // starts their first packet and names the codec, its header count is where the audio
    // begins, its reader takes those headers and its clock counts what the granules count.
    void entryAgreesWithRealFiles_data() {
        QTest::addColumn<OggCodec>("codec");
        QTest::addColumn<bool>("reference");
        for (const OggCodecEntry& entry : OggCodecTable()) {
            QTest::addRow("%s, ffmpeg", entry.lowerName) << entry.codec << false;
            QTest::addRow("%s, its own encoder", entry.lowerName) << entry.codec << true;
        }
    }
    void entryAgreesWithRealFiles() {
        QFETCH(OggCodec, codec);
        QFETCH(bool, reference);
        const OggCodecEntry& entry = CodecEntry(codec);
        QCOMPARE(entry.codec, codec);
        QCOMPARE(OggCodecName(codec), QString::fromLatin1(entry.name));
        QCOMPARE(QString::fromLatin1(entry.name).toLower(), QString::fromLatin1(entry.lowerName));

        const QString file = dir_.filePath(QStringLiteral("%1-%2.ogg")
                                               .arg(QString::fromLatin1(entry.lowerName))
                                               .arg(reference ? "own" : "ffmpeg"));
        constexpr qint64 kSamples = 40000;
        if (reference) {
            const QString wav = dir_.filePath("sine.wav");
            const QString made =
                RunFfmpeg({"-f", "lavfi", "-i",
                           QString("sine=frequency=440:sample_rate=%1").arg(FixtureRate(codec)),
                           "-af", QString("atrim=end_sample=%1").arg(kSamples), "-ac", "2", "-c:a",
                           "pcm_s16le", wav});
            QVERIFY2(made.isEmpty(), qPrintable(made));
            QString program;
            const QStringList arguments = ReferenceEncoder(codec, wav, file, &program);
            QString errors;
            QVERIFY2(RunTool(program, arguments, &errors) == 0, qPrintable(program + errors));
        } else {
            const QString made = EncodeSine(file, codec, 440, kSamples);
            QVERIFY2(made.isEmpty(), qPrintable(made));
        }

        const FirstStream stream = ReadFirstStream(file);
        QVERIFY(stream.packets.size() > 3);
        const QByteArray& first = stream.packets.front();
        QVERIFY(first.startsWith(QByteArray(entry.magic.data(), qsizetype(entry.magic.size()))));
        QCOMPARE(CodecOfFirstPacket(Bytes(first), first.size()), std::optional<OggCodec>(codec));

        size_t headers = size_t(entry.headerPacketCount(first));
        if (headers == 0) { // left open: the last metadata block says
            QCOMPARE(codec, OggCodec::Flac);
            headers = 1;
            while (headers < stream.packets.size() &&
                   !IsLastFlacHeader(stream.packets[headers - 1])) {
                ++headers;
            }
        }
        QVERIFY(headers < stream.packets.size());
        const std::vector<QByteArray> headerPackets(stream.packets.begin(),
                                                    stream.packets.begin() + qsizetype(headers));
        OggStreamSetup setup;
        QString reason;
        std::unique_ptr<OggPacketClock> clock;
        QVERIFY2(ReadStreamSetup(codec, headerPackets, &setup, &reason, &clock),
                 qPrintable(reason));
        QCOMPARE(setup.codec, codec);
        QCOMPARE(setup.channels, 2);
        QCOMPARE(setup.sampleRate, FixtureRate(codec));
        QVERIFY(clock != nullptr);

        // No header is taken for audio: every packet after them is one the clock counts.
        qint64 counted = 0;
        long largest = 0;
        for (size_t i = headers; i < stream.packets.size(); ++i) {
            const QByteArray& packet = stream.packets[i];
            const long samples = clock->Samples(Bytes(packet), packet.size());
            if (packet.isEmpty()) {
                continue; // ffmpeg ends Ogg FLAC with an empty packet
            }
            QVERIFY2(samples >= 0, qPrintable(QString("packet %1").arg(i)));
            counted += samples;
            largest = std::max(largest, samples);
        }
        // The granules count what is kept; the packets hold that and at most the trimmed
        // priming and padding, each less than a packet. FLAC trims nothing.
        QVERIFY(stream.lastGranule > 0);
        if (entry.lossless) {
            QCOMPARE(counted, stream.lastGranule);
        } else {
            QVERIFY2(counted >= stream.lastGranule - largest,
                     qPrintable(QString("%1 against %2").arg(counted).arg(stream.lastGranule)));
            QVERIFY2(counted <= stream.lastGranule + 2 * largest,
                     qPrintable(QString("%1 against %2").arg(counted).arg(stream.lastGranule)));
        }
    }

    // The magic of each codec names that codec alone, and a stream of anything else is none.
    void otherStreamsAreNoCodec_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("skeleton") << QByteArray("fishead\0\0\0", 10);
        QTest::newRow("theora") << QByteArray("\x80theora\x03\x02", 9);
        QTest::newRow("vorbis comment header") << QByteArray("\x03vorbis\0\0\0\0", 11);
        QTest::newRow("magic cut short") << QByteArray("OpusHea");
        QTest::newRow("empty") << QByteArray();
    }
    void otherStreamsAreNoCodec() {
        QFETCH(QByteArray, first);
        QVERIFY(!CodecOfFirstPacket(Bytes(first), first.size()).has_value());
    }

    // The README's table of what each junction adds is this table's.
    void readmeTellsWhatJunctionsAdd() {
        QString source = qEnvironmentVariable("QUORVANE_SOURCE_DIR");
        if (source.isEmpty()) {
            source = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../..";
        }
        QFile readme(source + "/README.md");
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        for (const OggCodecEntry& entry : OggCodecTable()) {
            const QString row =
                QStringLiteral("| %1 | %2 |")
                    .arg(QString::fromLatin1(entry.name), QString::fromUtf8(entry.junctionAdds));
            QVERIFY2(text.contains(row), qPrintable(row));
        }
    }
};

QTEST_GUILESS_MAIN(OggCodecsTest)
#include "test_ogg_codecs.moc"
