/*
 * Tests the text scrambling used for the stored sample list and the loading of sample files into
 * the form's list. The scramble rows check the byte arithmetic and a round trip through the
 * settings file. The load tests build a fake program folder, call FormFixture::Start, then change
 * files or settings before calling LoadSampleFiles. They check the list, the messages shown by the
 * fake dialogs and the URLs given to the fake opener. Starting the form records the samples
 * present at that moment, so a file written after Start is not treated as a sample.
 */
#include "FormFixture.h"
#include "Ogg.h"
#include "app/AppInfo.h"
#include "app/SampleFiles.h"
#include "settings/SettingsStore.h"

#include <QFileInfo>
#include <QTest>

namespace {

const QString kQuestion =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";

// The sample files kept in this checkout.
QString ShippedSamplesFolder() {
    // QUORVANE_SOURCE_DIR, when set, wins; otherwise the path is taken relative to the folder
    // above this source file's own directory.
    QString source = qEnvironmentVariable("QUORVANE_SOURCE_DIR");
    if (source.isEmpty()) {
        source = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/..";
    }
    return source + "/app/beside/Samples/";
}

// Passes the fixture's fake dialogs, fake URL opener and program folder, so every test sees the
// question, the answers and the opened folders in one place.
void Load(FormFixture& f, Form1& form) {
    LoadSampleFiles(form.List(), form.Settings(), f.test.dialogs, f.test.urls, f.test.paths.program,
                    &form);
}

} // namespace

class SamplesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void scrambleAddsKeyBytesAndWrapsPast255_data();
    void scrambleAddsKeyBytesAndWrapsPast255();
    void scrambledTextComesBackThroughTheSettingsFile_data();
    void scrambledTextComesBackThroughTheSettingsFile();

    void loadAppendsRecordedFilesInOrderAndAsks();
    void loadAgainAppendsNothingAndAsksAgain();
    void loadKeepsTheListAndSkipsWhatItHolds();
    void loadSkipsDeletedSamplesSilently();
    void loadRecordsAgainWhenNoRecordedFileIsThere_data();
    void loadRecordsAgainWhenNoRecordedFileIsThere();
    void loadAfterTheProgramMovedFindsTheNewFolder();
    void loadWithoutSamplesFolderSaysWhereItLooked();
    void answerDecidesWhetherTheFolderOpens_data();
    void answerDecidesWhetherTheFolderOpens();
    void programFolderWithNonAsciiNames();
    void shippedSamplesLoadInCountingOrderAndJoin();

private:
    // Kept as a member so the temporary config home lives for the whole test case rather than for
    // one test.
    QTemporaryDir config_;
};

void SamplesTest::initTestCase() {
    UseTemporaryConfigHome(config_);
}

void SamplesTest::init() {
    // Clearing both the settings in memory and the settings file gives each test no recorded
    // snapshot to start from.
    ForgetAllSettings();
    QFile::remove(SettingsFilePath());
}

void SamplesTest::scrambleAddsKeyBytesAndWrapsPast255_data() {
    // Both sides count in UTF-8 bytes: "π" is CF 80, "€" is E2 82 AC, "é" is C3 A9 and
    // "😀" is F0 9F 98 80. Sums above 255 lose 255.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("scrambled");
    // 65 + 66 = 131, which is 0x83 and needs no wrap.
    QTest::newRow("no wrap: 65 + 66") << "A"
                                      << "B" << QByteArray("\x83");
    QTest::newRow("48 + 207 = 255 stays") << "0"
                                          << "π" << QByteArray("\xff");
    QTest::newRow("49 + 207 = 256 gives 1") << "1"
                                            << "π" << QByteArray("\x01");
    QTest::newRow("74 + 226 = 300 gives 45") << "J"
                                             << "€" << QByteArray("-");
    QTest::newRow("second key byte: 127 + 128 = 255")
        << "a\x7f"
        << "π" << QByteArray("1\xff"); // 97 + 207 = 304 gives 49
    // The two key bytes alternate: 65 + 97 = 162 (0xa2), then 65 + 98 = 163 (0xa3), and the key
    // starts over for the third text byte.
    QTest::newRow("key starts over") << "AAAA"
                                     << "ab" << QByteArray("\xa2\xa3\xa2\xa3");
    QTest::newRow("text bytes, not characters")
        << "é"
        << "a" << QByteArray("\x25\x0b"); // 195 + 97, 169 + 97
    // Byte by byte: 240 + 240 = 480 gives 225 (0xe1), 159 + 159 = 318 gives 63 ('?'), 152 + 152 =
    // 304 gives 49 ('1'), and 128 + 128 = 256 gives 1.
    QTest::newRow("four-byte text and key") << "😀"
                                            << "😀" << QByteArray("\xe1?1\x01");
}

void SamplesTest::scrambleAddsKeyBytesAndWrapsPast255() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QByteArray, scrambled);
    // Each scrambled byte is one character in the returned string, so the expected bytes are read
    // as Latin-1 to compare like with like.
    QCOMPARE(ScrambleText(text, key), QString::fromLatin1(scrambled));
    QCOMPARE(UnscrambleText(QString::fromLatin1(scrambled), key), text);
}

void SamplesTest::scrambledTextComesBackThroughTheSettingsFile_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("Polish") << "Łódź" << kSampleKey;
    QTest::newRow("Cyrillic") << "Музыка" << kSampleKey;
    QTest::newRow("Japanese") << "日本語" << kSampleKey;
    QTest::newRow("emoji") << "🎵 song 🎶" << kSampleKey;
    QTest::newRow("paths with separators")
        << "/opt/Łódź/Samples/Sample 1.ogg|/opt/Łódź/Samples/日本 2.ogg||/x" << kSampleKey;
    QTest::newRow("non-ASCII key") << "/home/zoë/Музыка/a.ogg"
                                   << "ключ🔑";
    QString controls;
    // Builds U+0001 through U+00FF, so the text mixes characters of one and two UTF-8 bytes.
    for (char16_t c = 1; c < 0x100; ++c) {
        controls.append(QChar(c));
    }
    QTest::newRow("every Latin-1 character") << controls << kSampleKey;
    // "Łódź|日本/" is 15 UTF-8 bytes (2+2+1+2+1+3+3+1), so 8000 copies come to 120000 bytes.
    QTest::newRow("longer than 65535 bytes") << QString("Łódź|日本/").repeated(8000) << kSampleKey;
}

void SamplesTest::scrambledTextComesBackThroughTheSettingsFile() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    const QString scrambled = ScrambleText(text, key);
    QVERIFY(scrambled != text);
    // One character per UTF-8 byte of the input, so the length grows with every multi-byte
    // character.
    QCOMPARE(scrambled.size(), text.toUtf8().size());
    for (const QChar c : scrambled) {
        // Every character must fit in one byte, as the scramble sums always do.
        QVERIFY(c.unicode() <= 0xff);
    }
    // Stored and read back under the same key that LoadSampleFiles uses, proving that the settings
    // file keeps every value from 0x01 to 0xff.
    StoreSetting("Snapshot", scrambled);
    const std::optional<QString> stored = StoredSetting("Snapshot");
    QVERIFY(stored.has_value());
    QCOMPARE(UnscrambleText(*stored, key), text);
}

void SamplesTest::loadAppendsRecordedFilesInOrderAndAsks() {
    FormFixture f;
    const QString samples = f.test.paths.program + "/Samples/";
    WriteFile(samples + "Track 10.ogg");
    WriteFile(samples + "track 1.ogg");
    WriteFile(samples + "Track 2.ogg");
    auto form = f.Start();
    // Starting the form shows nothing; the question comes only from Load.
    QVERIFY(f.test.dialogs.messages.isEmpty());

    Load(f, *form);

    // Written as 10, 1, 2, the files are expected in counting order, 1, 2, 10, and "track 1" comes
    // first despite its lower-case first letter.
    QCOMPARE(form->List().Texts(), QStringList({samples + "track 1.ogg", samples + "Track 2.ogg",
                                                samples + "Track 10.ogg"}));
    QCOMPARE(f.test.dialogs.messages.size(), 1);
    const FakeDialogs::Shown& shown = f.test.dialogs.messages.first();
    QCOMPARE(shown.title, ApplicationTitle());
    QCOMPARE(shown.text, kQuestion);
    QCOMPARE(shown.icon, Dialogs::Icon::None);
    QCOMPARE(shown.buttons, Dialogs::Buttons::YesNo);
}

void SamplesTest::loadAgainAppendsNothingAndAsksAgain() {
    FormFixture f;
    const QString samples = f.test.paths.program + "/Samples/";
    WriteFile(samples + "a.ogg");
    WriteFile(samples + "b.ogg");
    auto form = f.Start();
    Load(f, *form);
    const QStringList first = form->List().Texts();
    QCOMPARE(first.size(), 2);

    Load(f, *form);

    QCOMPARE(form->List().Texts(), first);
    // A second Load adds no duplicates yet still asks the question each time.
    QCOMPARE(f.test.dialogs.texts(), QStringList({kQuestion, kQuestion}));
}

void SamplesTest::loadKeepsTheListAndSkipsWhatItHolds() {
    FormFixture f;
    const QString samples = f.test.paths.program + "/Samples/";
    WriteFile(samples + "1.ogg");
    WriteFile(samples + "2.ogg");
    WriteFile(samples + "3.ogg");
    auto form = f.Start();
    form->List().Append("/elsewhere/mine.ogg");
    form->List().Append(samples + "2.ogg");

    Load(f, *form);

    // Entries already in the list stay at the front, the sample the list holds is not added twice,
    // and the other samples follow in counting order.
    QCOMPARE(form->List().Texts(), QStringList({"/elsewhere/mine.ogg", samples + "2.ogg",
                                                samples + "1.ogg", samples + "3.ogg"}));
}

void SamplesTest::loadSkipsDeletedSamplesSilently() {
    FormFixture f;
    const QString samples = f.test.paths.program + "/Samples/";
    WriteFile(samples + "1.ogg");
    WriteFile(samples + "2.ogg");
    WriteFile(samples + "3.ogg");
    auto form = f.Start();
    // Deleting a recorded sample after Start must not raise any message beyond the usual question.
    QVERIFY(QFile::remove(samples + "2.ogg"));
    WriteFile(samples + "4.ogg"); // added after recording: not a sample

    Load(f, *form);

    QCOMPARE(form->List().Texts(), QStringList({samples + "1.ogg", samples + "3.ogg"}));
    QCOMPARE(f.test.dialogs.texts(), QStringList({kQuestion}));
}

void SamplesTest::loadRecordsAgainWhenNoRecordedFileIsThere_data() {
    // Three ways of having no usable snapshot: no setting, an empty one, and one whose files all
    // are absent.
    QTest::addColumn<std::optional<QString>>("snapshot");
    QTest::newRow("missing") << std::optional<QString>();
    QTest::newRow("empty") << std::optional<QString>(QString());
    QTest::newRow("only missing files")
        << std::optional<QString>(ScrambleText("/nowhere/a.ogg|/nowhere/b.ogg", kSampleKey));
}

void SamplesTest::loadRecordsAgainWhenNoRecordedFileIsThere() {
    QFETCH(std::optional<QString>, snapshot);
    FormFixture f;
    const QString sample = f.test.paths.program + "/Samples/a.ogg";
    WriteFile(sample);
    auto form = f.Start();
    // Drops the snapshot that Start recorded, so only this row's value is seen by Load.
    ForgetAllSettings();
    if (snapshot) {
        StoreSetting("Snapshot", *snapshot);
    }
    // The queued Yes answers the question, so the folder is opened.
    f.test.dialogs.messageAnswers.push_back(Dialogs::Answer::Yes);

    Load(f, *form);

    QCOMPARE(form->List().Texts(), QStringList({sample}));
    // The snapshot is expected to be rewritten with just the sample present now; value_or makes a
    // missing setting fail the comparison instead of throwing.
    QCOMPARE(UnscrambleText(StoredSetting("Snapshot").value_or(QString()), kSampleKey), sample);
    QCOMPARE(f.test.dialogs.texts(), QStringList({kQuestion}));
    QCOMPARE(f.test.urls.opened,
             QList<QUrl>({QUrl::fromLocalFile(f.test.paths.program + "/Samples/")}));
}

void SamplesTest::loadAfterTheProgramMovedFindsTheNewFolder() {
    FormFixture f;
    const QString before = f.root.filePath("before");
    WriteFile(before + "/Samples/Sample 1.ogg");
    WriteFile(before + "/Samples/Sample 2.ogg");
    f.test.paths.program = before;
    // This first Start records paths under before, and these stop existing once the folder is
    // renamed.
    f.Start();
    const QString after = f.root.filePath("after");
    QVERIFY(QDir().rename(before, after));
    f.test.paths.program = after;
    auto form = f.Start();
    f.test.dialogs.messageAnswers.push_back(Dialogs::Answer::Yes);

    // The test expects the recorded names to be found again under the moved program folder, and
    // that folder to be the one opened.
    Load(f, *form);

    QCOMPARE(form->List().Texts(),
             QStringList({after + "/Samples/Sample 1.ogg", after + "/Samples/Sample 2.ogg"}));
    QCOMPARE(f.test.urls.opened, QList<QUrl>({QUrl::fromLocalFile(after + "/Samples/")}));
}

void SamplesTest::loadWithoutSamplesFolderSaysWhereItLooked() {
    FormFixture f;
    auto form = f.Start();
    f.test.dialogs.messageAnswers.push_back(Dialogs::Answer::Yes);

    Load(f, *form);

    // With no Samples folder, the only message names the folder it looked for and no question is
    // asked, so the queued Yes is never used and nothing is opened.
    QCOMPARE(form->List().Count(), 0);
    QCOMPARE(f.test.dialogs.texts(),
             QStringList({"The sample files are not installed: " + f.test.paths.program +
                          "/Samples/ does not exist."}));
    QVERIFY(f.test.urls.opened.isEmpty());
}

void SamplesTest::answerDecidesWhetherTheFolderOpens_data() {
    QTest::addColumn<Dialogs::Answer>("answer");
    QTest::addColumn<bool>("openerSucceeds");
    QTest::addColumn<bool>("opened");
    QTest::newRow("yes") << Dialogs::Answer::Yes << true << true;
    // A failing opener still counts as an attempt, and no further message follows it.
    QTest::newRow("yes, no file manager") << Dialogs::Answer::Yes << false << true;
    QTest::newRow("no") << Dialogs::Answer::No << true << false;
}

void SamplesTest::answerDecidesWhetherTheFolderOpens() {
    QFETCH(Dialogs::Answer, answer);
    QFETCH(bool, openerSucceeds);
    QFETCH(bool, opened);
    FormFixture f;
    WriteFile(f.test.paths.program + "/Samples/a.ogg");
    auto form = f.Start();
    QVERIFY(f.test.urls.opened.isEmpty());
    f.test.dialogs.messageAnswers.push_back(answer);
    f.test.urls.succeed = openerSucceeds;

    Load(f, *form);

    const QUrl folder = QUrl::fromLocalFile(f.test.paths.program + "/Samples/");
    QCOMPARE(f.test.urls.opened, opened ? QList<QUrl>{folder} : QList<QUrl>{});
    QCOMPARE(f.test.dialogs.texts(), QStringList({kQuestion})); // nothing more to say
    QCOMPARE(form->List().Count(), 1);
}

void SamplesTest::programFolderWithNonAsciiNames() {
    FormFixture f;
    // Accents, Polish, Japanese and an emoji in the program folder must survive in list texts and
    // in the local file URL.
    f.test.paths.program = f.root.filePath("Prógram Łódź 日本 🎵");
    const QString samples = f.test.paths.program + "/Samples/";
    WriteFile(samples + "Sample 2 - два.ogg");
    WriteFile(samples + "Sample 1 - один.ogg");
    auto form = f.Start();
    f.test.dialogs.messageAnswers.push_back(Dialogs::Answer::Yes);

    Load(f, *form);

    // Written as 2 then 1, the files are still expected by their numbers, whatever the non-ASCII
    // words after them.
    QCOMPARE(form->List().Texts(),
             QStringList({samples + "Sample 1 - один.ogg", samples + "Sample 2 - два.ogg"}));
    QCOMPARE(f.test.urls.opened.size(), 1);
    QCOMPARE(f.test.urls.opened.first().toLocalFile(), samples);
}

void SamplesTest::shippedSamplesLoadInCountingOrderAndJoin() {
    const QString shipped = ShippedSamplesFolder();
    const QStringList names = QDir(shipped).entryList({"*.ogg"}, QDir::Files);
    // The shipped folder must hold exactly four ogg files, and the test fails early if it does
    // not.
    QCOMPARE(names.size(), 4);
    FormFixture f;
    const QString samples = f.test.paths.program + "/Samples/";
    QVERIFY(QDir().mkpath(samples));
    for (const QString& name : names) {
        QVERIFY(QFile::copy(shipped + name, samples + name));
    }
    auto form = f.Start();

    Load(f, *form);

    const QStringList loaded = form->List().Texts();
    QCOMPARE(loaded.size(), 4);
    const QStringList words = {"one", "two", "three", "four"};
    double total = 0;
    // Each loaded name must end in the counting word for its position, and each file must last
    // between 2 and 3 seconds.
    for (int i = 0; i < loaded.size(); ++i) {
        QVERIFY2(loaded[i].endsWith(" - " + words[i] + ".ogg"), qPrintable(loaded[i]));
        const double seconds = ProbeDuration(loaded[i]);
        QVERIFY2(seconds >= 2 && seconds <= 3, qPrintable(QString::number(seconds)));
        total += seconds;
    }

    // Stream copy, as a join does it: not a word from ffmpeg, and nothing lost.
    QString list;
    for (const QString& path : loaded) {
        // ffmpeg's concat demuxer reads one "file 'path'" line per input; "-safe 0" lets it accept
        // the absolute paths.
        list += "file '" + path + "'\n";
    }
    const QString listPath = f.test.paths.temp + "/list.txt";
    const QString joined = f.test.paths.temp + "/joined.ogg";
    WriteFile(listPath, list.toUtf8());
    QString errors;
    // "-loglevel error" means that any text in errors is an error report, and "-c copy" joins the
    // streams without encoding them again.
    QCOMPARE(RunTool("ffmpeg",
                     {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe",
                      "0", "-i", listPath, "-c", "copy", "-y", joined},
                     &errors),
             0);
    QCOMPARE(errors, QString());
    // The joined length must be within 0.05 seconds of the sum of the parts, so no part was
    // dropped or cut short.
    QVERIFY2(qAbs(ProbeDuration(joined) - total) < 0.05,
             qPrintable(QString::number(ProbeDuration(joined))));
}

QTEST_MAIN(SamplesTest)
#include "test_samples.moc"
