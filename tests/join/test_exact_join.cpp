// Whole joins as the user gets them, checked against the codecs' own command-line decoders on
// files made here: exact lengths, chapters, tags and cover, odd inputs, and inputs that change
// under the job.

#include "JobRun.h"
#include "Ogg.h"
#include "OggAudio.h"
#include "TestEnv.h"
#include "join/Engine.h"
#include "join/JoinJob.h"
#include "ogg/OggRepage.h"
#include "ogg/OggScan.h"
#include "platform/QtProcessRunner.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Lets OggCodec values travel through QTest data columns, which copyJoinIsExact_data and QFETCH
// need.
Q_DECLARE_METATYPE(OggCodec)

namespace {

// One generated input: a sine of `frames` frames at `rate`.
struct Sine {
    // Chooses the ffmpeg encoder in Encode; Speex inputs are never made through Encode.
    OggCodec codec;
    int rate;
    int channels;
    int frequency;
    // Exact length in frames at `rate`: atrim cuts the tone to this count, and initTestCase checks
    // each reference decoder returns it.
    qint64 frames;
    QStringList tags; // KEY=value, written by ffmpeg as comment fields
};

// Builds one ffmpeg command: a lavfi sine at the given frequency and rate, trimmed to the exact
// frame count and set to `channels`. Then -map_metadata -1 so only the given tags reach the file,
// then the codec options, then one -metadata pair per tag. The ogg container is forced. An empty
// return means success, as callers test it.
QString Encode(const QString& path, const Sine& sine) {
    QStringList codec;
    switch (sine.codec) {
    case OggCodec::Vorbis:
        codec = {"-c:a", "libvorbis", "-q:a", "3"};
        break;
    case OggCodec::Opus:
        codec = {"-c:a", "libopus", "-b:a", "96k"};
        break;
    case OggCodec::Flac:
        codec = {"-c:a", "flac"};
        break;
    case OggCodec::Speex:
        // The text is non-empty, so Make reports it as a problem; speexCopyKeepsEverySample makes
        // its own Speex files.
        return "not made here";
    }
    QStringList tags;
    // Each KEY=value becomes its own -metadata option, in list order.
    for (const QString& tag : sine.tags) {
        tags << "-metadata" << tag;
    }
    return RunFfmpeg(
        QStringList{"-f", "lavfi", "-i",
                    QString("sine=frequency=%1:sample_rate=%2").arg(sine.frequency).arg(sine.rate),
                    "-af", QString("atrim=end_sample=%1").arg(sine.frames), "-ac",
                    QString::number(sine.channels), "-map_metadata", "-1"} +
        codec + tags + QStringList{"-f", "ogg", path});
}

// ffmpeg always writes an encoder field; this writes the file anew with none at all.
QString WithoutComments(const QString& source, const QString& destination) {
    // Scans first so that Finish can be given the first link's length; a failed scan returns its
    // reason as the problem.
    const OggFileScan scan = ScanOggFile(source);
    if (!scan.ok) {
        return scan.reason;
    }
    // O_TRUNC keeps bytes of an earlier file from trailing the new one; O_CLOEXEC keeps the
    // descriptor out of child processes such as ffmpeg.
    const int fd = ::open(QFile::encodeName(destination).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return "cannot write " + destination;
    }
    QString problem;
    {
        // The inner block ends the repager's lifetime before ::close(fd) runs. An empty
        // OggComments gives the new file no comment fields at all.
        OggRepager repager(fd, OggComments{});
        const QByteArray bytes = Bytes(source);
        // The whole source goes in one Feed call. A failure in Feed or in Finish leaves the
        // repager's error as the result, and an empty result means success.
        if (!repager.Feed(bytes.constData(), bytes.size()) ||
            !repager.Finish(scan.links.front().length)) {
            problem = repager.error();
        }
    }
    ::close(fd);
    return problem;
}

// A FLAC PICTURE block (front cover) around `data`, as METADATA_BLOCK_PICTURE carries it.
QByteArray PictureBlock(const QByteArray& data) {
    QByteArray block;
    // Appends `value` as four big-endian bytes; 300 becomes 00 00 01 2C.
    const auto be32 = [&block](quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            block.append(char(value >> shift & 0xff));
        }
    };
    const QByteArray mime = "image/png";
    const QByteArray description = "front";
    // Picture type 3, the front cover; then the MIME type and the description, each preceded by
    // its length.
    be32(3);
    be32(quint32(mime.size()));
    block += mime;
    be32(quint32(description.size()));
    block += description;
    be32(300); // width, height, depth, colours
    be32(300);
    be32(24);
    be32(0);
    // The image length comes right before the image bytes, as the block layout requires.
    be32(quint32(data.size()));
    block += data;
    return block;
}

// Converts a frame count between rates, rounding to nearest with halves going up. Doubling the
// product and adding `from` adds half a unit before the division. Example: 14960 frames from 48000
// to 44100 give (14960·44100·2+48000)/96000 = 13745, where the exact value is 13744.5.
qint64 RoundHalfUp(qint64 frames, int from, int to) {
    return (frames * to * 2 + from) / (2 * qint64(from));
}

// "CHAPTER" is seven characters, so index 7 must be a digit. CHAPTER001NAME counts as a chapter
// field; a bare "CHAPTER" or "CHAPTERS=…" does not.
bool IsChapterField(const QByteArray& field) {
    return field.startsWith("CHAPTER") && field.size() > 7 &&
           std::isdigit(static_cast<unsigned char>(field.at(7)));
}

// Keeps the chapter fields in their original order; OtherFields takes the rest, so together the
// two split every field exactly once.
QList<QByteArray> ChapterFields(const OggComments& comments) {
    QList<QByteArray> chapters;
    for (const QByteArray& field : comments.fields) {
        if (IsChapterField(field)) {
            chapters.append(field);
        }
    }
    return chapters;
}

QList<QByteArray> OtherFields(const OggComments& comments) {
    QList<QByteArray> other;
    for (const QByteArray& field : comments.fields) {
        if (!IsChapterField(field)) {
            other.append(field);
        }
    }
    return other;
}

// The chapters a join should write: one per input at its start, named by title or file name.
QList<QByteArray> ExpectedChapters(const JoinedFile& joined, const QStringList& names) {
    QList<QByteArray> chapters;
    for (size_t i = 0; i < joined.starts.size(); ++i) {
        const qint64 ms = RoundHalfUp(joined.starts[i], joined.rate, 1000);
        // The chapter number is zero-padded to three digits, so i = 0 gives "001".
        const QString number = QString("%1").arg(i + 1, 3, 10, QChar('0'));
        chapters.append(QString("CHAPTER%1=%2:%3:%4.%5")
                            .arg(number)
                            .arg(ms / 3600000, 2, 10, QChar('0'))
                            .arg(ms / 60000 % 60, 2, 10, QChar('0'))
                            .arg(ms / 1000 % 60, 2, 10, QChar('0'))
                            .arg(ms % 1000, 3, 10, QChar('0'))
                            .toUtf8());
        chapters.append(
            QString("CHAPTER%1NAME=%2").arg(number, names.value(qsizetype(i))).toUtf8());
    }
    return chapters;
}

// Where in [from, to) channel 0 is not a tone of `frequency`, measured in windows of 2048
// frames, the last one ending at `to`; empty when the tone is there throughout.
QString ToneGaps(const DecodedAudio& audio, qint64 from, qint64 to, int frequency, int rate) {
    // Windows step by kWindow from `from`. The last one is clamped to end at `to`, so it may
    // overlap the one before: for [0, 5000) the windows start at 0, 2048 and 2952. A span shorter
    // than one window is itself reported as a gap.
    constexpr qint64 kWindow = 2048;
    if (to - from < kWindow) {
        return QString("only %1 frames at %2").arg(to - from).arg(from);
    }
    for (qint64 at = from; at < to; at += kWindow) {
        const qint64 start = std::min(at, to - kWindow);
        const double tone = ToneAt(audio, start, kWindow, rate);
        // The tolerance is 8% of the expected frequency; the first window outside it ends the
        // search.
        if (std::abs(tone - frequency) > 0.08 * frequency) {
            return QString("%1 Hz instead of %2 Hz at frame %3")
                .arg(tone)
                .arg(frequency)
                .arg(start);
        }
    }
    return QString();
}

// Root mean square of one channel over [from, to). max(1, …) keeps an empty range from dividing by
// zero, giving 0.
double Rms(const DecodedAudio& audio, int channel, qint64 from, qint64 to) {
    double sum = 0;
    for (qint64 i = from; i < to; ++i) {
        sum += double(audio.at(i, channel)) * audio.at(i, channel);
    }
    return std::sqrt(sum / double(std::max<qint64>(1, to - from)));
}

// Joins with the real ffmpeg, saying yes when asked to re-encode.
struct Joined {
    // Outcome and result of one whole run; `asked` records whether the job asked for consent to
    // re-encode.
    JoinOutcome outcome;
    JoinedFile result;
    bool asked = false;
};

// The consent handler captures `job` and `joined` by reference; both outlive RunToEnd, which
// drives the job within this call. The result is read only after the run has ended.
Joined Join(const QStringList& inputs, const QString& output) {
    QtProcessRunner runner;
    JoinJob job(runner, {inputs, output, FindEngine()});
    Joined joined;
    QObject::connect(&job, &JoinJob::consentNeeded, [&] {
        joined.asked = true;
        job.GiveConsent(true);
    });
    joined.outcome = RunToEnd(job);
    joined.result = job.Result();
    return joined;
}

qint64 EndOf(const JoinedFile& joined, size_t input) {
    // An input ends where the next one starts; the last one ends at the total sample count.
    return input + 1 < joined.starts.size() ? joined.starts[input + 1] : joined.samples;
}

QString CodecFileName(OggCodec codec) {
    // The lower-case codec name is the prefix of the per-codec corpus files, as in "<name>-1".
    return OggCodecName(codec).toLower();
}

} // namespace

// The slots share one corpus made in initTestCase. made_ tells each test the tone and length of
// every file it joins, so the decoded output can be checked against them.
class ExactJoinTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void copyJoinIsExact_data();
    void copyJoinIsExact();
    void speexCopyKeepsEverySample_data();
    void speexCopyKeepsEverySample();
    void oddInputsLoseNoAudio_data();
    void oddInputsLoseNoAudio();
    void reencodeIsExact();
    void tagsAndCoverComeThrough_data();
    void tagsAndCoverComeThrough();
    void changedInputFailsTheJoin_data();
    void changedInputFailsTheJoin();

private:
    // Makes `name` in the corpus; its path.
    QString Make(const QString& name, const Sine& sine);
    // Appends ".ogg" to any name, whether or not a file was made under it.
    QString Path(const QString& name) const { return corpus_.filePath(name + ".ogg"); }
    QStringList Paths(const QStringList& names) const;

    // Lives as long as the test object, so every slot sees the files initTestCase made.
    QTemporaryDir corpus_;
    // Files made outside Make are entered by hand. "chained" has no entry: oddInputsLoseNoAudio
    // uses link-1 and link-2 in its place.
    QMap<QString, Sine> made_;
    QByteArray picture_; // the cover's METADATA_BLOCK_PICTURE value
};

// A failed encode only warns and is still recorded; the length check at the end of initTestCase
// then fails on that file.
QString ExactJoinTest::Make(const QString& name, const Sine& sine) {
    QString path = Path(name);
    const QString problem = Encode(path, sine);
    if (!problem.isEmpty()) {
        qWarning("%s: %s", qPrintable(name), qPrintable(problem));
    }
    made_.insert(name, sine);
    return path;
}

QStringList ExactJoinTest::Paths(const QStringList& names) const {
    QStringList paths;
    for (const QString& name : names) {
        paths.append(Path(name));
    }
    return paths;
}

void ExactJoinTest::initTestCase() {
    // An empty result from FindEngine means no ffmpeg was found, and nothing else here can run.
    QVERIFY2(!FindEngine().isEmpty(), "ffmpeg must be installed");
    QVERIFY(corpus_.isValid());
    // Stereo Vorbis at 44.1 kHz, the format most of the odd inputs share.
    const auto v44 = [](int frequency, qint64 frames, QStringList tags = {}) {
        return Sine{OggCodec::Vorbis, 44100, 2, frequency, frames, std::move(tags)};
    };

    // Three of a kind per codec, at odd lengths (0.137 s, 1.003 s, 0.511 s).
    for (const OggCodec codec : {OggCodec::Vorbis, OggCodec::Opus, OggCodec::Flac}) {
        // Each codec's fixture rate. Lengths are llround of seconds times rate, so none is a round
        // number of packets.
        const int rate = FixtureRate(codec);
        const QString name = CodecFileName(codec);
        Make(name + "-1", {codec,
                           rate,
                           2,
                           400,
                           std::llround(0.137 * rate),
                           {"TITLE=First of " + name, "ARTIST=Quorvane tests"}});
        Make(name + "-2", {codec, rate, 2, 620, std::llround(1.003 * rate), {}});
        Make(name + "-3", {codec, rate, 2, 950, std::llround(0.511 * rate), {"TITLE=Third"}});
    }

    // Inputs that hold more than one stream of audio, or other streams first.
    Make("plain", v44(400, 6042));
    // The video stream is mapped first, then the trimmed audio. The options split on spaces
    // because none of them holds one. The output path is appended as its own element, so a space
    // in the temporary path cannot split it.
    QVERIFY2(RunFfmpeg(QString("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                               "-f lavfi -i sine=frequency=500:sample_rate=44100 "
                               "-map 0:v -map 1:a -af atrim=end_sample=30870 -ac 2 "
                               "-map_metadata -1 -c:v libtheora -c:a libvorbis -q:a 3")
                           .split(' ') +
                       QStringList{Path("theora")})
                 .isEmpty(),
             "theora");
    // Entered by hand because Make did not write this file; its expected tone is the 500 Hz audio.
    made_.insert("theora", v44(500, 30870));
    Make("skeleton-source", v44(620, 18522));
    // An empty string from AddSkeleton means success. "skeleton" is then given the source's Sine,
    // so the same length and tone are expected.
    QCOMPARE(AddSkeleton(Path("skeleton-source"), Path("skeleton")), QString());
    made_.insert("skeleton", made_.value("skeleton-source"));
    // Two audio streams, each trimmed to 23373 frames. The entry below records the first stream's
    // 770 Hz as the tone the join must keep.
    QVERIFY2(RunFfmpeg(QString("-f lavfi -i sine=frequency=770:sample_rate=44100 "
                               "-f lavfi -i sine=frequency=1800:sample_rate=44100 -filter_complex "
                               "[0]atrim=end_sample=23373[a];[1]atrim=end_sample=23373[b] "
                               "-map [a] -map [b] -ac 2 -map_metadata -1 -c:a libvorbis -q:a 3")
                           .split(' ') +
                       QStringList{Path("two-streams")})
                 .isEmpty(),
             "two streams");
    made_.insert("two-streams", v44(770, 23373));
    Make("link-1", v44(950, 13671));
    Make("link-2", v44(1180, 12789));
    // Two complete Ogg files byte for byte, so the result holds two links one after the other.
    WriteFile(Path("chained"), Bytes(Path("link-1")) + Bytes(Path("link-2")));
    Make("tail", v44(1460, 8820));
    // Mono at 22050 Hz differs from the rest, so adding this input makes the odd-inputs join
    // re-encode.
    Make("mono-tail", {OggCodec::Vorbis, 22050, 1, 1180, 7011, {}});

    // Four formats; the Opus and FLAC lengths land on exact halves at 44.1 kHz.
    Make("v44", v44(440, 44236));
    // Example: fl32's 4320 frames at 32000 Hz make 5953.5 at 44.1 kHz, which RoundHalfUp takes to
    // 5954.
    Make("m22", {OggCodec::Vorbis, 22050, 1, 660, 11841, {}});
    Make("op48", {OggCodec::Opus, 48000, 2, 990, 14960, {}});
    Make("fl32", {OggCodec::Flac, 32000, 2, 1480, 4320, {}});

    // Tags and a cover that spans more than one page.
    QByteArray image(60000, '\0');
    for (qsizetype i = 0; i < image.size(); ++i) {
        image[i] = char((i * 131 + i / 251) & 0xff);
    }
    // Base64 of the whole picture block, the form the METADATA_BLOCK_PICTURE field carries.
    picture_ = PictureBlock(image).toBase64();
    // This input carries its own chapter fields; tagsAndCoverComeThrough expects them gone from
    // the join, replaced by the join's own.
    Make("cover",
         v44(500, 11025,
             {"TITLE=Cover tone", "ARTIST=Ærøskøbing Ensemble", "ALBUM=Exact joins", "NOTE=a=b, c",
              "METADATA_BLOCK_PICTURE=" + QString::fromLatin1(picture_), "CHAPTER001=00:00:00.000",
              "CHAPTER001NAME=Intro", "CHAPTER002=00:00:00.100", "CHAPTER002NAME=Theme"}));
    // A single chapter field that the join must likewise drop.
    Make("second", v44(770, 9261, {"TITLE=Second", "ARTIST=Other", "CHAPTER001=00:00:00.050"}));
    Make("bare-source", v44(620, 8820));
    // Rewritten with no comment fields at all; the check below confirms none are left.
    QCOMPARE(WithoutComments(Path("bare-source"), Path("bare")), QString());
    made_.insert("bare", made_.value("bare-source"));
    QVERIFY(ScanOggFile(Path("bare")).links.front().comments.fields.isEmpty());

    // The corpus is what it claims: every file decodes to the length it was made with.
    for (auto it = made_.cbegin(); it != made_.cend(); ++it) {
        // These names are skipped; "chained" has no entry in made_ to begin with.
        if (it.key() == "chained" || it.key() == "theora" || it.key() == "two-streams") {
            continue; // made of checked parts; oggdec finds no audio beside another stream
        }
        QCOMPARE(ReferenceDecoderFrames(Path(it.key()), it.value().codec, corpus_.path()),
                 it.value().frames);
    }
    // Confirms the cover field survived encoding whole, so later tests can look for it in joins.
    QVERIFY(OtherFields(ScanOggFile(Path("cover")).links.front().comments)
                .contains("METADATA_BLOCK_PICTURE=" + picture_));
}

void ExactJoinTest::copyJoinIsExact_data() {
    QTest::addColumn<OggCodec>("codec");
    QTest::newRow("vorbis") << OggCodec::Vorbis;
    QTest::newRow("opus") << OggCodec::Opus;
    QTest::newRow("flac") << OggCodec::Flac;
}

// Three inputs of one codec, joined by copying without asking to re-encode. The output's length
// must agree across the job's result, the Ogg scan, the reference decoder and ffprobe. Chapters,
// FLAC bit-exactness and the tone found after a seek into each input are checked too.
void ExactJoinTest::copyJoinIsExact() {
    QFETCH(OggCodec, codec);
    const QString name = CodecFileName(codec);
    const QStringList names{name + "-1", name + "-2", name + "-3"};
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    const Joined joined = Join(Paths(names), output);
    QVERIFY2(joined.outcome.IsDone(), qPrintable(joined.outcome.reason));
    QVERIFY(!joined.asked);
    const JoinedFile& result = joined.result;
    const int rate = FixtureRate(codec);
    QCOMPARE(result.rate, rate);

    // One length, whoever reads it.
    const OggFileScan scan = ScanOggFile(output);
    QVERIFY2(scan.ok, qPrintable(scan.reason));
    QCOMPARE(scan.links.size(), size_t(1));
    QCOMPARE(scan.links.front().codec, codec);
    QCOMPARE(scan.links.front().length, result.samples);
    QCOMPARE(ReferenceDecoderFrames(output, codec, out.path()), result.samples);
    // ffprobe counts Opus's pre-skip into the duration, as it does for ffmpeg's own files.
    const qint64 probedSamples = result.samples + scan.links.front().preSkip;
    const double probed = ProbeDuration(output);
    // The tolerance is one millisecond: 48 samples at 48 kHz.
    QVERIFY2(std::abs(probed - double(probedSamples) / rate) <= 0.001,
             qPrintable(QString("ffprobe says %1 s, %2 samples are %3 s")
                            .arg(probed)
                            .arg(probedSamples)
                            .arg(double(probedSamples) / rate)));

    // The first and third inputs have a TITLE; the second has none and is named by its file name
    // without ".ogg".
    QCOMPARE(ChapterFields(scan.links.front().comments),
             ExpectedChapters(result, {"First of " + name, name + "-2", "Third"}));
    QCOMPARE(result.starts.size(), size_t(3));
    QCOMPARE(result.starts[0], qint64(0));

    // FLAC is lossless, so the output must decode to exactly the inputs' samples in order; flac -t
    // checks the stream itself.
    if (codec == OggCodec::Flac) {
        QString errors;
        QVERIFY2(RunTool("flac", {"-t", "-s", output}, &errors) == 0, qPrintable(errors));
        std::vector<float> expected;
        for (const QString& input : Paths(names)) {
            const DecodedAudio audio = DecodeInProcess(input, codec);
            QVERIFY2(audio.error.isEmpty(), qPrintable(audio.error));
            expected.insert(expected.end(), audio.samples.begin(), audio.samples.end());
        }
        const DecodedAudio decoded = DecodeInProcess(output, codec);
        QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
        QVERIFY(decoded.samples == expected);
    }

    // A seek into the middle of each input lands in that input's tone.
    constexpr qint64 kCount = 4096;
    for (size_t i = 0; i < result.starts.size(); ++i) {
        const qint64 middle = (result.starts[i] + EndOf(result, i)) / 2;
        const int frequency = made_.value(names[qsizetype(i)]).frequency;
        const double tone = ToneAfterSeek(output, codec, middle - kCount / 2, kCount, rate);
        QVERIFY2(
            std::abs(tone - frequency) < 0.03 * frequency,
            qPrintable(QString("input %1: %2 Hz, not %3").arg(i + 1).arg(tone).arg(frequency)));
    }
}

// packet and lookAhead are used only to bound how many extra samples a junction may add.
void ExactJoinTest::speexCopyKeepsEverySample_data() {
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("packet");    // samples
    QTest::addColumn<int>("lookAhead"); // samples the encoder leaves out of the granules
    QTest::newRow("speexenc wideband, several pages") << "speexenc" << 16000 << 320 << 143;
    QTest::newRow("speexenc narrowband, one page each") << "speexenc" << 8000 << 160 << 40;
    QTest::newRow("libspeex through ffmpeg") << "libspeex" << 16000 << 320 << 143;
}

void ExactJoinTest::speexCopyKeepsEverySample() {
    QFETCH(QString, encoder);
    QFETCH(int, rate);
    QFETCH(int, packet);
    QFETCH(int, lookAhead);
    QTemporaryDir dir;
    QStringList inputs;
    // The sum of what the reference decoder plays for each input on its own.
    qint64 played = 0; // what speexdec plays of the inputs one by one
    for (const int frequency : {300, 500, 700}) {
        const QString input = dir.filePath(QString("%1.spx").arg(frequency));
        const QString tone = QString("sine=frequency=%1:sample_rate=%2:duration=%3")
                                 .arg(frequency)
                                 .arg(rate)
                                 .arg(rate == 8000 ? 1.5 : 2.5);
        if (encoder == "speexenc") {
            // One WAV file is reused for every input, overwritten each time around the loop.
            const QString wave = dir.filePath("in.wav");
            QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", tone, wave}).isEmpty());
            // speexenc's -n selects narrowband and -w wideband, matching the row's rate.
            QCOMPARE(RunTool("speexenc", {rate == 8000 ? "-n" : "-w", wave, input}), 0);
        } else {
            QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", tone, "-c:a", "libspeex", "-f", "ogg", input})
                        .isEmpty());
        }
        inputs.append(input);
        const qint64 frames = ReferenceDecoderFrames(input, OggCodec::Speex, dir.path());
        QVERIFY(frames > 0);
        played += frames;
    }
    const QString output = dir.filePath("joined.ogg");
    const Joined joined = Join(inputs, output);
    QVERIFY2(joined.outcome.IsDone(), qPrintable(joined.outcome.reason));
    QVERIFY(!joined.asked); // copied as they are
    const OggFileScan scan = ScanOggFile(output);
    QVERIFY2(scan.ok, qPrintable(scan.reason));
    QCOMPARE(scan.links.front().length, joined.result.samples);
    // Nothing of any input is lost; a junction adds at most the end padding of one file (less
    // than a packet) and the look-ahead of the next.
    const qint64 extra = ReferenceDecoderFrames(output, OggCodec::Speex, dir.path()) - played;
    // Example for wideband: two junctions may add at most 2·(320+143) = 926 samples.
    QVERIFY2(extra >= 0 && extra <= 2 * (packet + lookAhead),
             qPrintable(QString("%1 samples more than the inputs").arg(extra)));
    // Each input plays where the chapters say (ffmpeg decodes every packet, the look-ahead
    // included: a few milliseconds either way do not move a tone's middle).
    const QString pcm = dir.filePath("joined.f32");
    // ffmpeg writes raw mono f32le, which is loaded into a DecodedAudio by hand. With one channel,
    // frames equals the sample count.
    QVERIFY(RunFfmpeg({"-i", output, "-f", "f32le", "-ac", "1", pcm}).isEmpty());
    DecodedAudio decoded;
    decoded.channels = 1;
    const QByteArray bytes = Bytes(pcm);
    decoded.samples.resize(size_t(bytes.size()) / sizeof(float));
    std::memcpy(decoded.samples.data(), bytes.constData(), decoded.samples.size() * sizeof(float));
    decoded.frames = qint64(decoded.samples.size());
    for (size_t i = 0; i < joined.result.starts.size(); ++i) {
        const qint64 middle = (joined.result.starts[i] + EndOf(joined.result, i)) / 2;
        // 300, 500 and 700 Hz, the order in which the inputs were made.
        const int frequency = 300 + 200 * int(i);
        // The window is rate/10 frames, 100 ms, at each input's middle.
        const double heard = ToneAt(decoded, middle, rate / 10, rate);
        QVERIFY2(std::abs(heard - frequency) < 0.05 * frequency,
                 qPrintable(QString("input %1 sounds at %2 Hz").arg(i + 1).arg(heard)));
    }
}

void ExactJoinTest::oddInputsLoseNoAudio_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("reencode");
    // Every one of these inputs is 44.1 kHz stereo Vorbis audio, so the copy row must not ask.
    const QStringList odd{"plain", "theora", "skeleton", "two-streams", "chained", "tail"};
    QTest::newRow("copied") << odd << false;
    // Adding mono-tail makes the row re-encode, so the job must ask.
    QTest::newRow("re-encoded") << odd + QStringList{"mono-tail"} << true;
}

void ExactJoinTest::oddInputsLoseNoAudio() {
    QFETCH(QStringList, names);
    QFETCH(bool, reencode);
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    const Joined joined = Join(Paths(names), output);
    QVERIFY2(joined.outcome.IsDone(), qPrintable(joined.outcome.reason));
    QCOMPARE(joined.asked, reencode);
    const JoinedFile& result = joined.result;
    QCOMPARE(result.rate, 44100);
    QCOMPARE(result.starts.size(), size_t(names.size()));
    const DecodedAudio decoded = DecodeInProcess(output, OggCodec::Vorbis);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    QCOMPARE(decoded.frames, result.samples);

    for (qsizetype i = 0; i < names.size(); ++i) {
        const qint64 start = result.starts[size_t(i)];
        const qint64 end = EndOf(result, size_t(i));
        // A chained input is checked link by link, each link with its own tone.
        QList<Sine> parts{made_.value(names[i])};
        if (names[i] == "chained") {
            parts = {made_.value("link-1"), made_.value("link-2")};
        }
        qint64 length = 0;
        for (const Sine& part : parts) {
            // Each part's length at 44.1 kHz; mono-tail's 7011 frames at 22050 Hz become 14022.
            length += RoundHalfUp(part.frames, part.rate, 44100);
        }
        // A copy join may play a little more at a junction (an end trim, a block's overlap),
        // never less; a re-encode plays exactly the inputs.
        QVERIFY2(
            reencode ? end - start == length : end - start >= length,
            qPrintable(QString("%1: %2 frames for %3").arg(names[i]).arg(end - start).arg(length)));
        // The first link starts where the input does; a later one somewhere after the link
        // before it, leaving room for the rest.
        qint64 from = start;
        // For each part, a window of its full length slides in steps of 32 frames from `from` to
        // `latest`, until the whole window is its tone. The first part must start exactly at the
        // input's start. A later part may start no later than leaves room for the parts after it.
        // Example for chained: link-1 needs 13671 frames and link-2 12789, so link-2 is searched
        // up to end − 12789.
        qint64 left = length;
        for (qsizetype k = 0; k < parts.size(); ++k) {
            const qint64 partLength = RoundHalfUp(parts[k].frames, parts[k].rate, 44100);
            left -= partLength;
            const qint64 latest = k == 0 ? start : end - left - partLength;
            QString gap;
            qint64 at = from;
            for (; at <= latest; at += 32) {
                gap = ToneGaps(decoded, at, at + partLength, parts[k].frequency, 44100);
                if (gap.isEmpty()) {
                    break;
                }
            }
            QVERIFY2(gap.isEmpty(),
                     qPrintable(QString("%1, link %2: %3").arg(names[i]).arg(k + 1).arg(gap)));
            // The next part is searched only after this part's end.
            from = at + partLength;
        }
    }
}

// Four formats differ in rate, channels or codec, so the join must ask and re-encode to 44.1 kHz
// stereo Vorbis. Lengths, starts and chapters must then match each input's reference length,
// converted exactly.
void ExactJoinTest::reencodeIsExact() {
    const QStringList names{"v44", "m22", "op48", "fl32"};
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    const Joined joined = Join(Paths(names), output);
    QVERIFY2(joined.outcome.IsDone(), qPrintable(joined.outcome.reason));
    QVERIFY(joined.asked);
    const JoinedFile& result = joined.result;
    QCOMPARE(result.rate, 44100);

    // Each input's exact length, as its reference decoder gives it, at 44.1 kHz.
    std::vector<qint64> starts;
    qint64 total = 0;
    for (const QString& name : names) {
        const Sine& sine = made_.value(name);
        // Each input's length comes from its reference decoder, not from made_, because the output
        // must match what that decoder plays.
        const qint64 frames = ReferenceDecoderFrames(Path(name), sine.codec, out.path());
        QVERIFY(frames > 0);
        starts.push_back(total);
        // Starts accumulate the converted lengths: v44 starts at 0 and m22 at 44236.
        total += RoundHalfUp(frames, sine.rate, 44100);
    }
    QCOMPARE(result.samples, total);
    QCOMPARE(result.starts, starts);
    const OggFileScan scan = ScanOggFile(output);
    QVERIFY2(scan.ok, qPrintable(scan.reason));
    QCOMPARE(scan.links.front().codec, OggCodec::Vorbis);
    QCOMPARE(scan.links.front().channels, 2);
    QCOMPARE(scan.links.front().length, total);
    QCOMPARE(ReferenceDecoderFrames(output, OggCodec::Vorbis, out.path()), total);
    QCOMPARE(ChapterFields(scan.links.front().comments), ExpectedChapters(result, names));

    const DecodedAudio decoded = DecodeInProcess(output, OggCodec::Vorbis);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    for (size_t i = 0; i < starts.size(); ++i) {
        const qint64 middle = (starts[i] + EndOf(result, i)) / 2;
        const int frequency = made_.value(names[qsizetype(i)]).frequency;
        // A 2048-frame window centred on each input's middle, within a 5% tolerance.
        const double tone = ToneAt(decoded, middle - 1024, 2048, 44100);
        QVERIFY2(std::abs(tone - frequency) < 0.05 * frequency,
                 qPrintable(QString("%1: %2 Hz").arg(names[qsizetype(i)]).arg(tone)));
    }

    // The mono input fills both channels at its own level (edges left out: the encoder's
    // blocks smear the junctions).
    const DecodedAudio mono = DecodeInProcess(Path("m22"), OggCodec::Vorbis);
    QVERIFY2(mono.error.isEmpty(), qPrintable(mono.error));
    const double own = Rms(mono, 0, 0, mono.frames);
    for (int channel = 0; channel < 2; ++channel) {
        // m22 is input 1, so its span runs from starts[1] to starts[2], with 2048 frames left out
        // at each end.
        const double joinedLevel = Rms(decoded, channel, starts[1] + 2048, starts[2] - 2048);
        const double db = 20 * std::log10(joinedLevel / own);
        // Both channels must be within 0.5 dB of the mono file's own level.
        QVERIFY2(std::abs(db) < 0.5, qPrintable(QString("channel %1: %2 dB").arg(channel).arg(db)));
    }
}

void ExactJoinTest::tagsAndCoverComeThrough_data() {
    QTest::addColumn<QStringList>("names");
    // When the first input has no fields, the next input's fields are carried: "bare" gives way to
    // "second".
    QTest::addColumn<QString>("source"); // whose comment fields the result carries
    QTest::addColumn<QStringList>("chapterNames");
    QTest::newRow("copied, first tagged")
        << QStringList{"cover", "second"} << "cover" << QStringList{"Cover tone", "Second"};
    QTest::newRow("copied, first bare") << QStringList{"bare", "second", "cover"} << "second"
                                        << QStringList{"bare", "Second", "Cover tone"};
    QTest::newRow("re-encoded, first tagged")
        << QStringList{"cover", "op48"} << "cover" << QStringList{"Cover tone", "op48"};
    QTest::newRow("re-encoded, first bare") << QStringList{"bare", "second", "op48"} << "second"
                                            << QStringList{"bare", "Second", "op48"};
}

void ExactJoinTest::tagsAndCoverComeThrough() {
    QFETCH(QStringList, names);
    QFETCH(QString, source);
    QFETCH(QStringList, chapterNames);
    QTemporaryDir out;
    const QString output = out.filePath("joined.ogg");
    const Joined joined = Join(Paths(names), output);
    QVERIFY2(joined.outcome.IsDone(), qPrintable(joined.outcome.reason));
    const OggFileScan scan = ScanOggFile(output);
    QVERIFY2(scan.ok, qPrintable(scan.reason));
    const OggComments& comments = scan.links.front().comments;

    // The source's fields whole and in order, less its chapters; then ours alone.
    const QList<QByteArray> expected =
        OtherFields(ScanOggFile(Path(source)).links.front().comments);
    // The other fields must match the source's exactly and in the same order; only the chapter
    // fields are replaced.
    QCOMPARE(OtherFields(comments), expected);
    QCOMPARE(ChapterFields(comments), ExpectedChapters(joined.result, chapterNames));
    if (source == "cover") {
        // Checked one by one as well, so a missing cover or a mangled UTF-8 artist is reported
        // directly.
        QVERIFY(comments.fields.contains("METADATA_BLOCK_PICTURE=" + picture_));
        QVERIFY(comments.fields.contains("TITLE=Cover tone"));
        QVERIFY(comments.fields.contains(QString("ARTIST=Ærøskøbing Ensemble").toUtf8()));
        QVERIFY(comments.fields.contains("ALBUM=Exact joins"));
        QVERIFY(comments.fields.contains("NOTE=a=b, c"));
    }
}

void ExactJoinTest::changedInputFailsTheJoin_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("change");
    // Two joins, one copied and one re-encoded, each tried with three kinds of change: six rows.
    for (const auto& [path, names] :
         {std::pair{"copy", QStringList{"vorbis-1", "vorbis-2", "vorbis-3"}},
          std::pair{"re-encode", QStringList{"v44", "m22", "fl32"}}}) {
        for (const char* change : {"rewritten", "touched", "replaced"}) {
            QTest::addRow("%s, last input %s", path, change) << names << QString(change);
        }
    }
}

// Inputs are copied into their own directory, so the changes never touch the shared corpus.
void ExactJoinTest::changedInputFailsTheJoin() {
    QFETCH(QStringList, names);
    QFETCH(QString, change);
    QTemporaryDir in;
    QTemporaryDir out;
    QStringList inputs;
    for (const QString& name : names) {
        inputs.append(in.filePath(name + ".ogg"));
        QVERIFY(QFile::copy(Path(name), inputs.back()));
    }
    const QString output = out.filePath("joined.ogg");
    const QByteArray earlier = "an earlier result";
    // An earlier output is put in place first; a failed join must leave it byte for byte.
    WriteFile(output, earlier);

    QtProcessRunner runner;
    JoinJob job(runner, {inputs, output, FindEngine()});
    // Consent is given so the re-encode rows reach the point where the changed input matters.
    connect(&job, &JoinJob::consentNeeded, [&job] { job.GiveConsent(true); });
    // The change comes after this step and before the run, so the job must notice that the last
    // input is no longer what it prepared with.
    QVERIFY(!PrepareToEnd(job));

    const QString& changed = inputs.back();
    if (change == "rewritten") {
        // Same name and path, but now the first input's bytes.
        WriteFile(changed, Bytes(Path(names.front())));
    } else if (change == "touched") {
        QFile file(changed);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Same bytes, but the modification time is set 60 seconds ahead.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                 QFileDevice::FileModificationTime));
    } else {
        // The same bytes, but another file in its place.
        const QString copy = in.filePath("copy.ogg");
        QVERIFY(QFile::copy(changed, copy));
        // rename replaces the directory entry in one step with a new file holding the same bytes.
        QVERIFY(::rename(QFile::encodeName(copy).constData(),
                         QFile::encodeName(changed).constData()) == 0);
    }

    const JoinOutcome outcome = RunToEnd(job);
    // The job must fail and name the changed file in its reason. It must also leave the earlier
    // output as it was, with no other file left in the output directory.
    QCOMPARE(outcome.kind, JoinOutcome::Kind::Failed);
    QVERIFY2(outcome.reason.contains(names.back() + ".ogg"), qPrintable(outcome.reason));
    QCOMPARE(Bytes(output), earlier);
    QCOMPARE(FilesBelow(out.path()), QStringList{"joined.ogg"});
}

// Runs without a GUI. The .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(ExactJoinTest)
#include "test_exact_join.moc"
