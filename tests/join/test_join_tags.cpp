// Chapters of a joined file as players read them: numbered with three digits, never more, for
// any number of inputs; and a real join of a thousand inputs whose chapters ffprobe reads.

#include "Ogg.h"
#include "TestEnv.h"
#include "join/JoinTags.h"
#include "ogg/OggScan.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// CHAPTERnnn=... or CHAPTERnnnNAME=..., nnn exactly three digits: the number and whether it
// is the name.
struct ChapterField {
    int number = 0;
    bool name = false;
    QByteArray value;
};

std::optional<ChapterField> ReadChapterField(const QByteArray& field) {
    static const QRegularExpression form(QStringLiteral("^CHAPTER([0-9]+)(NAME)?=(.*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(field));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    if (match.captured(1).size() != 3) {
        return ChapterField{-1, false, {}};
    }
    return ChapterField{match.captured(1).toInt(), !match.captured(2).isEmpty(),
                        match.captured(3).toUtf8()};
}

Ran Run(const QString& program, const QStringList& arguments, const QString& folder) {
    return RunIn(folder, program, arguments);
}

} // namespace

class JoinTagsTest : public QObject {
    Q_OBJECT
private slots:
    void chaptersHaveThreeDigits_data();
    void chaptersHaveThreeDigits();
    void playersReadTheChaptersOfAThousandInputs_data();
    void playersReadTheChaptersOfAThousandInputs();
};

void JoinTagsTest::chaptersHaveThreeDigits_data() {
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("chapters");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("999") << 999 << 999;
    QTest::newRow("1,000") << 1000 << 999;
    QTest::newRow("12,345") << 12345 << 999;
}

void JoinTagsTest::chaptersHaveThreeDigits() {
    QFETCH(int, inputs);
    QFETCH(int, chapters);
    constexpr int kRate = 44100;
    const OggComments tagged{"encoder", {"TITLE=Opening", "ARTIST=Someone", "CHAPTER001=x"}};
    QList<ChapterInput> list;
    for (int i = 0; i < inputs; ++i) {
        // Every input a second and a half long; the first tagged, the rest named by file.
        list.append({QStringLiteral("/music/track %1.ogg").arg(i + 1), i == 0 ? &tagged : nullptr,
                     qint64(i) * kRate * 3 / 2});
    }
    const OggComments joined = JoinedComments(list, kRate, "vendor");
    QCOMPARE(joined.vendor, QByteArray("vendor"));

    QList<QByteArray> others;
    int times = 0;
    int names = 0;
    for (const QByteArray& field : joined.fields) {
        const std::optional<ChapterField> chapter = ReadChapterField(field);
        if (!chapter) {
            others.append(field);
            continue;
        }
        QVERIFY2(chapter->number > 0, field.constData()); // three digits, from 001 on
        // Times and names alternate, in order: CHAPTER001, CHAPTER001NAME, CHAPTER002, ...
        QCOMPARE(chapter->number, (chapter->name ? names : times) + 1);
        if (chapter->name) {
            ++names;
            QCOMPARE(chapter->value,
                     chapter->number == 1
                         ? QByteArray("Opening")
                         : QStringLiteral("track %1").arg(chapter->number).toUtf8());
        } else {
            ++times;
            QCOMPARE(chapter->value,
                     ChapterTime(qint64(times - 1) * kRate * 3 / 2, kRate).toUtf8());
        }
    }
    QCOMPARE(times, chapters);
    QCOMPARE(names, chapters);
    // The first input's own fields, less its chapter, come first and whole.
    QCOMPARE(others, (QList<QByteArray>{"TITLE=Opening", "ARTIST=Someone"}));
    QCOMPARE(joined.fields.mid(0, 2), others);
}

void JoinTagsTest::playersReadTheChaptersOfAThousandInputs_data() {
    QTest::addColumn<int>("inputs");
    QTest::newRow("999 inputs") << 999;
    QTest::newRow("1,000 inputs") << 1000;
}

void JoinTagsTest::playersReadTheChaptersOfAThousandInputs() {
    QFETCH(int, inputs);
    QTemporaryDir dir;
    // One tiny tone listed again and again: alike, so the join copies without an encoder.
    MakeTone(dir.filePath("tone.ogg"), 0.05);
    QByteArray list;
    for (int i = 0; i < inputs; ++i) {
        list += "tone.ogg\n";
    }
    WriteFile(dir.filePath("list.txt"), list);

    const Ran join = Run(QUORVANE_JOIN_TOOL, {"-o", "out.ogg", "-@", "list.txt"}, dir.path());
    QVERIFY2(join.code == 0, qPrintable(join.err));
    const QString out = dir.filePath("out.ogg");

    const Ran probe = Run("ffprobe",
                          {"-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title",
                           "-of", "csv=p=0", out},
                          dir.path());
    QVERIFY2(probe.code == 0, qPrintable(probe.err));
    const QStringList lines = probe.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 999);

    // Identical inputs follow one another at one spacing, and the result ends where the last
    // one's audio ends: from the two lengths ffprobe reads, where each input starts.
    const double whole = ProbeDuration(out);
    const double one = ProbeDuration(dir.filePath("tone.ogg"));
    QVERIFY(whole > 0 && one > 0);
    const double spacing = (whole - one) / (inputs - 1);
    QVERIFY2(spacing > one, qPrintable(QString::number(spacing)));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList values = lines.at(i).split(',');
        QCOMPARE(values.size(), 2);
        QCOMPARE(values.at(1), QString("tone"));
        const double start = values.at(0).toDouble();
        // Chapter times are whole milliseconds; ffprobe's lengths are good to one.
        QVERIFY2(std::abs(start - double(i) * spacing) < 0.0015,
                 qPrintable(QString("chapter %1 at %2 s, input %1 starts at %3 s")
                                .arg(i + 1)
                                .arg(start)
                                .arg(double(i) * spacing)));
    }
    // Nothing but three-digit chapters in the file itself.
    const OggFileScan scan = ScanOggFile(out);
    QVERIFY2(scan.ok, qPrintable(scan.reason));
    int chapterFields = 0;
    for (const QByteArray& field : scan.links.front().comments.fields) {
        if (const std::optional<ChapterField> chapter = ReadChapterField(field)) {
            QVERIFY2(chapter->number > 0, field.constData());
            ++chapterFields;
        }
    }
    QCOMPARE(chapterFields, 2 * 999);

    // The plan says so beforehand when some inputs go without.
    const Ran plan =
        Run(QUORVANE_JOIN_TOOL, {"--plan", "-o", "out.ogg", "-@", "list.txt"}, dir.path());
    QVERIFY2(plan.code == 0, qPrintable(plan.err));
    QVERIFY2(plan.out.startsWith("copy: "), qPrintable(plan.out.left(200)));
    const QString note = "chapters: the first 999 inputs; players read no more than 999\n";
    QCOMPARE(plan.out.contains(note), inputs > 999);
}

QTEST_GUILESS_MAIN(JoinTagsTest)
#include "test_join_tags.moc"
