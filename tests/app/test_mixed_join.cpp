/*
 * Tests probing and joining of Ogg audio in Vorbis, Opus and FLAC against a corpus of sine-tone
 * files that initTestCase makes once with ffmpeg. ProbeFile's results are compared with the
 * settings each file was made with, and its join key must match exactly when two files share those
 * settings. Joins run through the window's Start Joining button. The results are decoded with
 * reference decoders and compared by sample count, bytes, tags and which tone sounds where. Joins
 * that do not happen must leave the earlier result, the temp folder and the list unchanged.
 * kCorpus, Made and TagsOf are the single record of what each file holds.
 */
#include "FormFixture.h"
#include "Ogg.h"
#include "RecordingBar.h"
#include "join/Engine.h"
#include "join/JoinPlan.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"
#include "ogg/OggScan.h"

#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

// One file of the corpus: a sine tone of its own frequency in one of the formats a user brings.
struct CorpusFile {
    // Used as the file stem, as the data row name and as the key for Made.
    const char* name;
    const char* codec; // as ProbeFile names it
    int quality;       // libvorbis -q:a; Vorbis only
    int sampleRate;
    int channels;
    double seconds;
    // Every file in the table has its own frequency, so PowerAt can tell which input sounds at any
    // point of a joined file.
    int frequency;
    // Tagged files get title, artist and album from TagsOf; untagged files get no tags at all.
    bool tagged;
};

// The "q2" files share one format, as do the "m22", "opus" and "flac" ones; every other file
// differs from its neighbours in exactly one setting.
constexpr CorpusFile kCorpus[] = {
    {"q2a", "vorbis", 2, 44100, 2, 1.0, 330, true},
    {"q2b", "vorbis", 2, 44100, 2, 1.5, 550, false},
    {"q2c", "vorbis", 2, 44100, 2, 0.7, 770, true},
    {"q6", "vorbis", 6, 44100, 2, 1.0, 440, false},
    {"v48", "vorbis", 2, 48000, 2, 0.8, 600, false},
    {"mono44", "vorbis", 2, 44100, 1, 0.8, 500, false},
    {"m22a", "vorbis", 6, 22050, 1, 1.2, 990, false},
    {"m22b", "vorbis", 6, 22050, 1, 0.6, 660, true},
    {"opusa", "opus", 0, 48000, 2, 1.0, 1320, false},
    {"opusb", "opus", 0, 48000, 2, 0.5, 880, true},
    {"flaca", "flac", 0, 48000, 1, 1.0, 1100, false},
    {"flacb", "flac", 0, 48000, 1, 1.3, 250, true},
    {"flacc", "flac", 0, 48000, 1, 0.6, 1500, false},
    {"flac44", "flac", 0, 44100, 1, 1.0, 700, false},
};

// Linear search by name. An unknown name aborts the whole test program through qFatal and never
// returns.
const CorpusFile& Made(const QString& name) {
    for (const CorpusFile& file : kCorpus) {
        if (name == QLatin1String(file.name)) {
            return file;
        }
    }
    qFatal("no corpus file %s", qPrintable(name));
}

// The tags are built from the name: q2a, for example, gets the title "Title of q2a". An untagged
// file yields an empty map, which is also what a probe must report for it.
QMap<QString, QString> TagsOf(const CorpusFile& file) {
    if (!file.tagged) {
        return {};
    }
    const QString name = QString::fromLatin1(file.name);
    return {{"title", "Title of " + name},
            {"artist", "Artist of " + name},
            {"album", "Album of " + name}};
}

void MakeCorpusFile(const QString& path, const CorpusFile& file) {
    // -map_metadata -1 drops the source's metadata, so the only tags in the file are the ones
    // added below. The lavfi sine source sets rate and length, and -ac sets the channel count.
    QStringList arguments{"-nostdin",
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          QString("sine=frequency=%1:sample_rate=%2:duration=%3")
                              .arg(file.frequency)
                              .arg(file.sampleRate)
                              .arg(file.seconds),
                          "-ac",
                          QString::number(file.channels),
                          "-map_metadata",
                          "-1"};
    const QString codec = QLatin1String(file.codec);
    // Any codec other than vorbis or opus becomes FLAC. Opus uses a fixed 96k bitrate, so the
    // quality field only affects Vorbis.
    if (codec == "vorbis") {
        arguments << "-c:a"
                  << "libvorbis"
                  << "-q:a" << QString::number(file.quality);
    } else if (codec == "opus") {
        arguments << "-c:a"
                  << "libopus"
                  << "-b:a"
                  << "96k";
    } else {
        arguments << "-c:a"
                  << "flac";
    }
    const QMap<QString, QString> tags = TagsOf(file);
    for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag) {
        arguments << "-metadata" << tag.key() + "=" + tag.value();
    }
    arguments << "-f"
              << "ogg" << path;
    QString errors;
    // QVERIFY inside a void helper returns only from the helper. Callers must check
    // QTest::currentTestFailed afterwards.
    QVERIFY2(RunTool("ffmpeg", arguments, &errors) == 0, qPrintable(errors));
}

// Decodes a file to raw signed 16-bit samples with the codec's reference decoder (oggdec,
// flac, opusdec); with `output`, through ffmpeg at another rate or layout. Empty on failure.
QByteArray DecodePcm(const QString& path, const QStringList& output = {}) {
    QProcess process;
    // Standard input is taken from the null device, so a decoder never waits on the test's input.
    process.setStandardInputFile(QProcess::nullDevice());
    const OggFileScan scan = ScanOggFile(path);
    // ffmpeg decodes when a rate or layout change is asked for, or when the Ogg scan fails.
    // Otherwise the first link's codec picks the reference decoder.
    if (!output.isEmpty() || !scan.ok) {
        process.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-i", path} + output +
                                    QStringList{"-f", "s16le", "-"});
    } else if (scan.links.front().codec == OggCodec::Vorbis) {
        process.start("oggdec", {"--quiet", "--raw", "--bits=16", "--endianness=0", "--sign=1",
                                 "--output=-", path});
    } else if (scan.links.front().codec == OggCodec::Flac) {
        process.start("flac", {"--silent", "--decode", "--stdout", "--force-raw-format",
                               "--endian=little", "--sign=signed", path});
    } else {
        // --rate 48000 asks opusdec for 48 kHz output, so the samples are compared at that rate.
        process.start("opusdec", {"--quiet", "--rate", "48000", path, "-"});
    }
    // Waits with no time limit. A crash or a nonzero exit gives an empty result, which callers
    // treat as failure.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return {};
    }
    return process.readAllStandardOutput();
}

// What ffmpeg says while decoding the whole file, less the null muxer's note about
// timestamps that every joined Vorbis stream gets (it is about the muxer, not the sound).
QStringList DecoderComplaints(const QString& path) {
    QString errors;
    // A failed decode returns a single complaint carrying ffmpeg's messages, so the caller's list
    // comparison fails and shows why.
    if (RunTool("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, &errors) !=
        0) {
        return {"ffmpeg failed: " + errors};
    }
    // Static, so the pattern is compiled only once across calls.
    static const QRegularExpression muxerNote(
        R"(^\[null @ 0x[0-9a-f]+\] Application provided invalid, non monotonically increasing dts)");
    QStringList complaints;
    for (const QString& line : errors.split('\n', Qt::SkipEmptyParts)) {
        if (!muxerNote.match(line).hasMatch()) {
            complaints.append(line);
        }
    }
    return complaints;
}

// Signal power at one frequency (Goertzel) over `count` samples from `from`.
double PowerAt(const QByteArray& pcm, qsizetype from, qsizetype count, double frequency,
               int sampleRate) {
    // Reads the bytes as native-endian 16-bit samples, which are the s16le data the decoders
    // produce on a little-endian host. The caller must make sure that from + count stays within
    // the data.
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    // The recurrence coefficient is 2cos(2πf/rate). For example, 1320 Hz at 48000 Hz gives
    // 2cos(0.1728), about 1.970.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0;
    double s2 = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The result is the squared magnitude at that frequency. It is not normalized, so it is only
    // compared across frequencies over the same window.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// A copy of an Ogg file whose header pages and last page are intact, so that its header reads
// as usual, with the audio between them zeroed.
void MakeGarbledCopy(const QString& from, const QString& to) {
    QByteArray data = Bytes(from);
    qsizetype firstAudio = -1;
    qsizetype lastPage = -1;
    // A page header is 27 bytes plus one lacing byte per segment. The page size is that header
    // plus the sum of the lacing values.
    for (qsizetype pos = 0; pos + 27 <= data.size();) {
        QVERIFY(data.mid(pos, 4) == "OggS");
        const int segments = static_cast<uchar>(data[pos + 26]);
        qsizetype size = 27 + segments;
        for (int s = 0; s < segments; ++s) {
            size += static_cast<uchar>(data[pos + 27 + s]);
        }
        // The granule position is 8 bytes, least significant first, at offset 6. Header pages
        // carry 0, so the first page with a nonzero value is taken as the first audio page.
        qint64 granule = 0;
        for (int b = 7; b >= 0; --b) {
            granule = granule << 8 | static_cast<uchar>(data[pos + 6 + b]);
        }
        if (firstAudio < 0 && granule != 0) {
            firstAudio = pos;
        }
        lastPage = pos;
        pos += size;
    }
    // Zeroing starts no earlier than byte 4096, even if audio begins sooner. If the audio starts
    // at 3800, for example, bytes 3800 to 4095 stay intact. It stops at the start of the last
    // page, which is kept whole.
    const qsizetype start = std::max<qsizetype>(4096, firstAudio);
    // A file with too little audio to leave room between these limits fails here instead of
    // producing a copy that is not garbled.
    QVERIFY2(firstAudio > 0 && start < lastPage, "the file is too short to garble");
    std::fill(data.begin() + start, data.begin() + lastPage, '\0');
    WriteFile(to, data);
}

} // namespace

class MixedJoinTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void probeReadsTheHeader_data();
    void probeReadsTheHeader();
    void joinKeyTellsWhatFollowsAsItIs_data();
    void joinKeyTellsWhatFollowsAsItIs();
    void probeRejectsWhatIsNotOggAudio_data();
    void probeRejectsWhatIsNotOggAudio();
    void sameFormatJoinsWithoutAsking_data();
    void sameFormatJoinsWithoutAsking();
    void mixedFormatsAreReencodedAfterAsking();
    void nothingIsTouchedWhenTheJoinDoesNotHappen_data();
    void nothingIsTouchedWhenTheJoinDoesNotHappen();
    void whatIsNotAudioCanBeLeftOut();

private:
    // Corpus files are named after the table entry, with an .ogg extension, inside the temporary
    // corpus folder.
    QString File(const char* name) const { return corpus_.filePath(QLatin1String(name) + ".ogg"); }

    QTemporaryDir config_;
    QTemporaryDir corpus_;
};

void MixedJoinTest::initTestCase() {
    UseTemporaryConfigHome(config_);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // FindEngine must find ffmpeg, because both the corpus and the re-encoding depend on it.
    QVERIFY2(!FindEngine().isEmpty(), "ffmpeg must be installed (make test installs it)");
    for (const CorpusFile& file : kCorpus) {
        MakeCorpusFile(File(file.name), file);
        // Stops at the first corpus file that ffmpeg could not make, because MakeCorpusFile's own
        // QVERIFY only leaves the helper.
        QVERIFY(!QTest::currentTestFailed());
    }
}

void MixedJoinTest::probeReadsTheHeader_data() {
    QTest::addColumn<QString>("name");
    for (const CorpusFile& file : kCorpus) {
        QTest::newRow(file.name) << QString::fromLatin1(file.name);
    }
}

void MixedJoinTest::probeReadsTheHeader() {
    QFETCH(QString, name);
    const CorpusFile& made = Made(name);
    // Probes each corpus file and compares it with the settings it was made with.
    const StreamFacts facts = ProbeFile(corpus_.filePath(name + ".ogg"));
    QVERIFY2(facts.ok, qPrintable(facts.problem));
    QCOMPARE(facts.problem, QString());
    QCOMPARE(facts.CodecName(), QString::fromLatin1(made.codec));
    QCOMPARE(facts.sampleRate, made.sampleRate);
    QCOMPARE(facts.channels, made.channels);
    // Allows 0.05 s either way, because encoders may pad or trim the end of a stream.
    QVERIFY2(std::abs(facts.duration - made.seconds) <= 0.05,
             qPrintable(QString("%1 s, made %2 s").arg(facts.duration).arg(made.seconds)));
    // Only FLAC counts as lossless. The bitrate only has to be positive, since its value depends
    // on the encoder.
    QCOMPARE(facts.lossless, QLatin1String(made.codec) == "flac");
    QVERIFY(facts.bitrate > 0);
    QCOMPARE(facts.tags, TagsOf(made));
}

void MixedJoinTest::joinKeyTellsWhatFollowsAsItIs_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("equal");
    // Same settings, other tones, lengths and tags.
    QTest::newRow("vorbis, tagged and not") << "q2a"
                                            << "q2b" << true;
    QTest::newRow("vorbis, both tagged") << "q2a"
                                         << "q2c" << true;
    QTest::newRow("vorbis 22 kHz mono") << "m22a"
                                        << "m22b" << true;
    QTest::newRow("opus") << "opusa"
                          << "opusb" << true;
    QTest::newRow("flac") << "flaca"
                          << "flacb" << true;
    QTest::newRow("flac, third length") << "flacb"
                                        << "flacc" << true;
    // One setting apart.
    QTest::newRow("vorbis quality") << "q2b"
                                    << "q6" << false;
    QTest::newRow("vorbis rate") << "q2b"
                                 << "v48" << false;
    QTest::newRow("vorbis channels") << "q2b"
                                     << "mono44" << false;
    QTest::newRow("flac rate") << "flaca"
                               << "flac44" << false;
    QTest::newRow("vorbis and opus") << "v48"
                                     << "opusa" << false;
    QTest::newRow("opus and flac") << "opusa"
                                   << "flaca" << false;
    QTest::newRow("vorbis and flac") << "mono44"
                                     << "flac44" << false;
}

void MixedJoinTest::joinKeyTellsWhatFollowsAsItIs() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, equal);
    const StreamFacts a = ProbeFile(corpus_.filePath(first + ".ogg"));
    const StreamFacts b = ProbeFile(corpus_.filePath(second + ".ogg"));
    QVERIFY(a.ok && b.ok);
    QVERIFY(!a.joinKey.isEmpty());
    // Checks that two files have equal join keys exactly when the data row says they share
    // settings, and that AllJoinAsTheyAre gives the same answer.
    QCOMPARE(a.joinKey == b.joinKey, equal);
    QCOMPARE(AllJoinAsTheyAre({a, b}), equal);
}

void MixedJoinTest::probeRejectsWhatIsNotOggAudio_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing") << "missing"
                             << "not found";
    QTest::newRow("empty") << "empty"
                           << "empty";
    QTest::newRow("folder") << "folder"
                            << "not a file";
    QTest::newRow("text") << "text"
                          << "not Ogg audio";
    QTest::newRow("first 200 bytes of an Ogg") << "cut"
                                               << "cut short";
    QTest::newRow("wav") << "wav"
                         << "not Ogg audio";
    QTest::newRow("ogg with video only") << "video"
                                         << "no audio stream";
}

void MixedJoinTest::probeRejectsWhatIsNotOggAudio() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath("input.ogg");
    // The "missing" row matches none of the branches, so nothing is created at the path.
    if (kind == "empty") {
        WriteFile(path, "");
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "text") {
        WriteFile(path, "title=not audio\n");
    } else if (kind == "cut") {
        // Keeps only the first 200 bytes of a real Ogg file, so the file starts well but ends
        // inside its headers.
        WriteFile(path, Bytes(File("q2a")).left(200));
    } else if (kind == "wav" || kind == "video") {
        // The WAV row is real audio but not Ogg. The video row is an Ogg file with only a Theora
        // stream and no audio.
        const QStringList source =
            kind == "wav" ? QStringList{"-f", "lavfi", "-i", "sine=duration=0.5", "-f", "wav"}
                          : QStringList{"-f",   "lavfi",     "-i", "testsrc=d=0.5:s=64x48",
                                        "-c:v", "libtheora", "-f", "ogg"};
        QString errors;
        QVERIFY2(RunTool("ffmpeg",
                         QStringList{"-nostdin", "-v", "error", "-y"} + source + QStringList{path},
                         &errors) == 0,
                 qPrintable(errors));
    }
    const StreamFacts facts = ProbeFile(path);
    QVERIFY(!facts.ok);
    QCOMPARE(facts.problem, problem);
}

void MixedJoinTest::sameFormatJoinsWithoutAsking_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("exact");
    // Vorbis: each file's priming and end trimming cannot be carried into one stream, so each
    // junction may come out up to one long block (2048 frames here) longer, and differ there.
    QTest::newRow("vorbis") << QStringList{"q2a", "q2b", "q2c"} << false;
    // FLAC frames stand alone: the joined samples are the inputs' samples, one after another.
    QTest::newRow("flac") << QStringList{"flaca", "flacb", "flacc"} << true;
}

void MixedJoinTest::sameFormatJoinsWithoutAsking() {
    QFETCH(QStringList, names);
    QFETCH(bool, exact);
    FormFixture f;
    auto form = f.Start();
    const QString out = f.root.filePath("out");
    QVERIFY(QDir().mkpath(out));
    QStringList inputs;
    QList<QByteArray> decoded;
    for (const QString& name : std::as_const(names)) {
        inputs.append(corpus_.filePath(name + ".ogg"));
        // Each input is decoded before the join, so the joined samples can be compared with what
        // the inputs held.
        decoded.append(DecodePcm(inputs.constLast()));
        QVERIFY(!decoded.constLast().isEmpty());
    }
    form->List().AppendAll(inputs);
    form->Text1->setText(out);

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    QCOMPARE(f.test.dialogs.texts(), QStringList{"Done."});
    QCOMPARE(FilesBelow(out), QStringList{"joined.ogg"});
    // An empty temp folder after the join shows that no intermediate file was left behind.
    QCOMPARE(FilesBelow(f.test.paths.temp), QStringList());
    const QByteArray joined = DecodePcm(out + "/joined.ogg");
    // frame is the number of bytes per sample frame: the stereo Vorbis files give 4, so one block
    // of 2048 frames is 8192 bytes. The mono FLAC files give 2.
    const qsizetype frame = 2 * Made(names[0]).channels;
    const qsizetype block = 2048 * frame;
    qsizetype sum = 0;
    for (const QByteArray& pcm : std::as_const(decoded)) {
        sum += pcm.size();
    }
    if (exact) {
        // In the exact case the joined bytes must equal the three inputs' bytes, one after
        // another.
        QCOMPARE(joined.size(), sum);
        QVERIFY(joined == decoded[0] + decoded[1] + decoded[2]);
        return;
    }
    // Three inputs make two junctions. The Vorbis result must not be shorter than the inputs
    // together, and may be longer by at most one block per junction.
    const qsizetype junctions = decoded.size() - 1;
    QVERIFY2(
        joined.size() >= sum && joined.size() <= sum + junctions * block,
        qPrintable(
            QString("%1 frames joined, %2 apart").arg(joined.size() / frame).arg(sum / frame)));
    QVERIFY(joined.startsWith(decoded.constFirst()));
    // The last input's first block is skipped, because the junction before it may differ there.
    // Its remaining samples must end the file.
    QVERIFY(joined.endsWith(decoded.constLast().mid(block)));
    // The middle one, past its first block, somewhere near where it belongs.
    const QByteArray middle = decoded[1].mid(block);
    // Where the middle file's samples would start, past its first block, if the first junction
    // added nothing.
    const qsizetype expected = decoded[0].size() + block;
    std::optional<qsizetype> shift;
    // Tries every shift from -2048 to +2048 frames around that point and stops at the first exact
    // match.
    for (qsizetype s = -2048; s <= 2048 && !shift; ++s) {
        const qsizetype at = expected + s * frame;
        if (at + middle.size() <= joined.size() &&
            QByteArrayView(joined).sliced(at, middle.size()) == middle) {
            shift = s;
        }
    }
    QVERIFY2(shift.has_value(), "the middle file's samples are not where they belong");
}

void MixedJoinTest::mixedFormatsAreReencodedAfterAsking() {
    const QStringList names{"q2a", "m22a", "opusa", "flaca"};
    FormFixture f;
    auto form = f.Start();
    const QString out = f.root.filePath("out");
    QVERIFY(QDir().mkpath(out));
    // An earlier result in the output folder, which a successful join must replace.
    WriteFile(out + "/joined.ogg", "an earlier result");
    QStringList inputs;
    for (const QString& name : names) {
        inputs.append(corpus_.filePath(name + ".ogg"));
    }
    form->List().AppendAll(inputs);
    form->Text1->setText(out);
    // One Yes is queued, the answer to the re-encoding question.
    f.test.dialogs.messageAnswers = {Dialogs::Answer::Yes};

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    const auto& shown = f.test.dialogs.messages;
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].title, QString("Quorvane"));
    QCOMPARE(shown[0].icon, Dialogs::Icon::None);
    QCOMPARE(shown[0].buttons, Dialogs::Buttons::YesNo);
    const QString question = shown[0].text;
    // The first entry's format appears in parentheses. The formats of the other three entries
    // appear elsewhere in the question.
    QVERIFY2(question.contains("(q2a.ogg: 44100 Hz stereo Vorbis)"), qPrintable(question));
    for (const char* line : {"m22a.ogg: 22050 Hz mono Vorbis", "opusa.ogg: 48000 Hz stereo Opus",
                             "flaca.ogg: 48000 Hz mono FLAC"}) {
        QVERIFY2(question.contains(QLatin1String(line)), line);
    }
    QList<StreamFacts> inputFacts;
    for (const QString& input : std::as_const(inputs)) {
        inputFacts.append(ProbeFile(input));
    }
    // The test chooses the target format from the same probe facts, and the question must name
    // that same target.
    const TargetFormat target = ChooseTargetFormat(inputFacts);
    QVERIFY2(question.contains("(" + target.Describe() + ")"), qPrintable(question));
    QCOMPARE(shown[1].text, QString("Done."));
    QCOMPARE(shown[1].buttons, Dialogs::Buttons::Ok);
    QCOMPARE(FilesBelow(out), QStringList{"joined.ogg"});
    QCOMPARE(FilesBelow(f.test.paths.temp), QStringList());
    QCOMPARE(form->List().Texts(), inputs);

    const QString joined = out + "/joined.ogg";
    QCOMPARE(DecoderComplaints(joined), QStringList());
    const StreamFacts facts = ProbeFile(joined);
    QVERIFY2(facts.ok, qPrintable(facts.problem));
    QCOMPARE(facts.codec, std::optional<OggCodec>(OggCodec::Vorbis));
    QCOMPARE(facts.sampleRate, target.sampleRate);
    QCOMPARE(facts.channels, target.channels);
    // The joined file carries the first input's tags.
    QCOMPARE(facts.tags, TagsOf(Made("q2a")));
    // Sample-exact: every input's exact length at the target rate, nothing more or less.
    qint64 total = 0;
    for (const StreamFacts& input : std::as_const(inputFacts)) {
        // Each input's length is converted to the target rate and rounded to the nearest sample:
        // (n·T·2 + r) / (2r) is n·T/r + ½ rounded down. For example, 26460 samples at 22050 Hz
        // become 57600 at 48000 Hz.
        total += (input.samples * target.sampleRate * 2 + input.sampleRate) /
                 (2 * static_cast<qint64>(input.sampleRate));
    }
    QCOMPARE(facts.samples, total);
    // The decoded byte length divided by two bytes times the channel count must give the same
    // total.
    QCOMPARE(qint64(DecodePcm(joined).size() / (2 * target.channels)), total);

    // Each input's tone in the middle of its own stretch of the joined file.
    constexpr int rate = 48000;
    // The file is downmixed to mono and resampled to 48 kHz, so a single PowerAt call covers every
    // stretch.
    const QByteArray pcm = DecodePcm(joined, {"-ac", "1", "-ar", QString::number(rate)});
    const qsizetype samples = pcm.size() / 2;
    double start = 0;
    for (const QString& name : names) {
        const CorpusFile& made = Made(name);
        // Each input's middle comes from the summed lengths of the inputs before it. q2a's middle
        // is at 0.5 s; m22a starts at 1.0 s, so its middle is at 1.6 s.
        const double middle = start + made.seconds / 2;
        start += made.seconds;
        // The window covers 0.2 s, or 9600 samples, centred on that middle, well clear of the
        // junctions.
        const auto from = static_cast<qsizetype>((middle - 0.1) * rate);
        const qsizetype count = rate / 5;
        QVERIFY(from + count <= samples);
        QString loudest;
        double best = -1;
        for (const QString& candidate : names) {
            // Among all four input tones, the loudest in the window must be the tone of the input
            // that belongs there.
            const double power = PowerAt(pcm, from, count, Made(candidate).frequency, rate);
            if (power > best) {
                best = power;
                loudest = candidate;
            }
        }
        QCOMPARE(loudest, name);
    }
}

void MixedJoinTest::nothingIsTouchedWhenTheJoinDoesNotHappen_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("said"); // in the last message
    QTest::addColumn<QStringList>("unsaid");
    // Only the vanishing case below queues an answer, so in the other rows every question goes
    // unanswered with Yes.
    QTest::newRow("answered No") << "no" << true << QStringList{"m22a.ogg", "Re-encode all files"}
                                 << QStringList{};
    QStringList named;
    for (int i = 1; i <= 10; ++i) {
        // Names are zero-padded to two digits (bad01 to bad10). Only the first ten are listed
        // before the "... and 2 more." line.
        named.append(QString("bad%1.ogg: ").arg(i, 2, 10, QLatin1Char('0')));
    }
    // Asked whether to leave them out, and answered No.
    QTest::newRow("twelve bad entries")
        << "bad" << true
        << named + QStringList{"... and 2 more.", "bad01.ogg: not found", "join the other 4 files?"}
        << QStringList{"bad11.ogg", "bad12.ogg", "q2a.ogg", "m22a.ogg"};
    // The headers read well, the pages between them do not: found out before anything else.
    QTest::newRow("garbled audio")
        << "garbled" << true << QStringList{"garbled.ogg: damaged", "Leave them out"}
        << QStringList{"Done."};
    QTest::newRow("input gone before re-encoding")
        << "vanishes" << true
        << QStringList{"could not be joined", "gone.ogg could not be decoded",
                       "No such file or directory"}
        << QStringList{"Done."};
}

void MixedJoinTest::nothingIsTouchedWhenTheJoinDoesNotHappen() {
    QFETCH(QString, situation);
    QFETCH(bool, asked);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    FormFixture f;
    auto form = f.Start();
    const QString out = f.root.filePath("out");
    const QByteArray earlier = Bytes(File("q2b"));
    WriteFile(out + "/joined.ogg", earlier);
    const QString in = f.root.filePath("in");
    QVERIFY(QDir().mkpath(in));
    QStringList inputs{File("q2a"), File("m22a")};
    // bad01 is missing, even-numbered files hold text, and the other odd-numbered files are the
    // first 100 bytes of q6. q2b follows bad04, and m22a follows bad08 and bad12. Together with
    // q2a that makes the 4 good files that the message counts.
    if (situation == "bad") {
        // Twelve that cannot be joined among good ones: missing, text, a cut-off header.
        inputs = {File("q2a")};
        for (int i = 1; i <= 12; ++i) {
            const QString bad = in + QString("/bad%1.ogg").arg(i, 2, 10, QLatin1Char('0'));
            if (i > 1) {
                WriteFile(bad, i % 2 == 0 ? QByteArray("no audio") : Bytes(File("q6")).left(100));
            }
            inputs.append(bad);
            if (i % 4 == 0) {
                inputs.append(File(i == 4 ? "q2b" : "m22a"));
            }
        }
    } else if (situation == "garbled") {
        const QString source = in + "/long.ogg";
        // The source is a 2-second tone, so there is audio past byte 4096 for MakeGarbledCopy to
        // zero.
        MakeCorpusFile(source, {"long", "vorbis", 6, 44100, 2, 2.0, 440, false});
        const QString garbled = in + "/garbled.ogg";
        MakeGarbledCopy(source, garbled);
        QVERIFY(!QTest::currentTestFailed());
        // ffmpeg must complain about the copy, which confirms that the garbling really damaged the
        // audio.
        QVERIFY(!DecoderComplaints(garbled).isEmpty());
        inputs.append(garbled);
    } else if (situation == "vanishes") {
        const QString gone = in + "/gone.ogg";
        QVERIFY(QFile::copy(File("opusa"), gone));
        inputs.append(gone);
        // The input is removed while a pause runs, so it disappears only after the Yes answer,
        // when the re-encoding is about to read it.
        f.test.clock.during = [gone] { QFile::remove(gone); };
    }
    if (situation == "vanishes") {
        f.test.dialogs.messageAnswers = {Dialogs::Answer::Yes};
    }
    form->List().AppendAll(inputs);
    form->Text1->setText(out);

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    const auto& shown = f.test.dialogs.messages;
    QVERIFY(!shown.isEmpty());
    // Only the vanishing case gets as far as the warning after its answered question. Every other
    // row ends with its one message.
    QCOMPARE(shown.size(), situation == "vanishes" ? 2 : 1);
    QCOMPARE(shown[0].buttons, asked ? Dialogs::Buttons::YesNo : Dialogs::Buttons::Ok);
    const QString last = shown.constLast().text;
    for (const QString& text : std::as_const(said)) {
        QVERIFY2(last.contains(text), qPrintable(text + " missing from:\n" + last));
    }
    for (const QString& text : std::as_const(unsaid)) {
        QVERIFY2(!last.contains(text), qPrintable(text + " in:\n" + last));
    }
    QCOMPARE(shown.constLast().icon,
             situation == "vanishes" ? Dialogs::Icon::Warning : Dialogs::Icon::None);
    QVERIFY(!f.test.dialogs.texts().contains("Done."));
    // The earlier result must still be there, unchanged down to the byte.
    QCOMPARE(Bytes(out + "/joined.ogg"), earlier);
    QCOMPARE(FilesBelow(out), QStringList{"joined.ogg"});
    QCOMPARE(FilesBelow(f.test.paths.temp), QStringList());
    QCOMPARE(form->List().Texts(), inputs);
    QCOMPARE(form->MousePointer(), Form1::Pointer::Default);
    if (situation == "no" || situation == "bad" || situation == "garbled") {
        QVERIFY(f.test.clock.asked.isEmpty()); // stopped before the first entry
    }
}

void MixedJoinTest::whatIsNotAudioCanBeLeftOut() {
    // A dropped album folder brings its cover and notes along.
    FormFixture f;
    auto form = f.Start();
    const QString album = f.root.filePath("album");
    const QString out = f.root.filePath("out");
    QVERIFY(QDir().mkpath(out));
    // A cover image and a notes file, neither of which is Ogg audio, placed between the three good
    // inputs.
    WriteFile(album + "/cover.jpg", "\xff\xd8 not audio");
    WriteFile(album + "/notes.txt", "recorded live");
    const QStringList inputs{File("q2a"), album + "/cover.jpg", File("q2b"), album + "/notes.txt",
                             File("q2c")};
    form->List().AppendAll(inputs);
    form->Text1->setText(out);
    f.test.dialogs.messageAnswers = {Dialogs::Answer::Yes};

    form->PushButton2_Click();
    QVERIFY(RunsToEnd(*form));

    const auto& shown = f.test.dialogs.messages;
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].buttons, Dialogs::Buttons::YesNo);
    // The question names each entry that is not audio and counts the 3 files that would still be
    // joined.
    QVERIFY2(shown[0].text.contains(album + "/cover.jpg: not Ogg audio") &&
                 shown[0].text.contains("join the other 3 files?"),
             qPrintable(shown[0].text));
    QCOMPARE(shown[1].text, QString("Done."));
    QCOMPARE(f.test.clock.asked.size(), 3); // one pause per file joined
    QCOMPARE(form->List().Texts(), inputs); // the list stays as it was
    qint64 samples = 0;
    for (const char* name : {"q2a", "q2b", "q2c"}) {
        samples += ProbeFile(File(name)).samples;
    }
    const StreamFacts joined = ProbeFile(out + "/joined.ogg");
    // The three Vorbis inputs make two junctions, and each may add up to 2048 frames.
    QVERIFY(joined.samples >= samples && joined.samples <= samples + 2 * 2048);
}

QTEST_MAIN(MixedJoinTest)
#include "test_mixed_join.moc"
