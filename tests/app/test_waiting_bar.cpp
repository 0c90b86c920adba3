/*
 * Tests WaitingBar, which keeps a progress bar moving while one long step runs. After Begin, ticks
 * 1 to 49 change nothing. From the 50th tick on, each tick adds a counter k to the caption, and
 * every 150th count also sets a value from CreepValue. Follow replaces that guess with the work's
 * own fraction, and End puts the caption back. RecordingBar logs every caption and value set, and
 * the tests walk that log event by event. Ticks are called by hand, except in
 * ticksTenTimesASecond, which waits on the real timer.
 */
#include "RecordingBar.h"
#include "app/WaitingBar.h"

#include <QElapsedTimer>
#include <QTest>

#include <optional>

class WaitingBarTest : public QObject {
    Q_OBJECT
private slots:
    void captionCountsAndValueCreeps_data();
    void captionCountsAndValueCreeps();
    void valueFollowsTheWorkOnceItSaysHowFar();
    void shortWaitOnlyRestoresTheCaption_data();
    void shortWaitOnlyRestoresTheCaption();
    void ticksTenTimesASecond();
    void creepValue_data();
    void creepValue();
};

void WaitingBarTest::captionCountsAndValueCreeps_data() {
    QTest::addColumn<QString>("baseCaption");
    QTest::addColumn<double>("baseValue");
    QTest::addColumn<int>("itemCount");
    QTest::addColumn<QString>("countingPrefix");
    QTest::addColumn<QString>("finalCaption");
    QTest::addColumn<QList<double>>("values"); // at k = 0, 150, 300, ...; the last one repeats
    // Values creep from the base by 5 per 150 counts for two items and by 10 for one item. The
    // last entry, the cap, repeats for every later value.
    QTest::newRow("file caption, two items")
        << "Processing: z.ogg" << 100.0 << 2 << "Processing: z.ogg, Please wait.. "
        << "Processing: z.ogg" << QList<double>{100, 105, 110, 115, 120, 125, 130, 135, 140, 145};
    QTest::newRow("empty caption, one item")
        << "" << 0.0 << 1 << "Please wait.. "
        << "Progress Bar" << QList<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
}

void WaitingBarTest::captionCountsAndValueCreeps() {
    QFETCH(QString, baseCaption);
    QFETCH(double, baseValue);
    QFETCH(int, itemCount);
    QFETCH(QString, countingPrefix);
    QFETCH(QString, finalCaption);
    QFETCH(QList<double>, values);

    RecordingBar bar;
    bar.SetCaption(baseCaption);
    bar.SetValue(baseValue);
    bar.history.clear();
    WaitingBar waiting(bar);
    waiting.Begin(itemCount);
    // The 50th tick shows k = 0, so the last tick shows k = 1806. That gives 13 values (k = 0 to
    // 1800), then six captions after the last value.
    const int ticks = 49 + 150 * 12 + 7;
    for (int i = 0; i < ticks; ++i) {
        waiting.Tick();
    }
    waiting.End();
    QVERIFY(!waiting.Waiting());

    // Every tick from the 50th on shows the next k; a value goes only with k = 0, 150, 300, ...
    QCOMPARE(bar.history.last().caption, finalCaption);
    int nextK = 0;
    int lastK = -1;
    qsizetype valuesSeen = 0;
    // The last event is End's restoring caption, which is checked apart.
    for (qsizetype i = 0; i + 1 < bar.history.size(); ++i) {
        const RecordingBar::Event& e = bar.history[i];
        if (e.isCaption) {
            QCOMPARE(e.caption, countingPrefix + QString::number(nextK));
            lastK = nextK++;
            continue;
        }
        // A value event may only follow a caption whose k is a multiple of 150.
        QVERIFY2(lastK >= 0 && lastK % 150 == 0, qPrintable(QString::number(lastK)));
        // Values past the list's end are compared with its last entry, the cap.
        QCOMPARE(e.value, values[std::min(valuesSeen, values.size() - 1)]);
        ++valuesSeen;
    }
    QCOMPARE(lastK, ticks - 50);
    QCOMPARE(valuesSeen, qsizetype(lastK / 150 + 1));
    // End restores the caption but leaves the last value set on the bar.
    QCOMPARE(bar.Value(), values[std::min(valuesSeen, values.size()) - 1]);
}

void WaitingBarTest::valueFollowsTheWorkOnceItSaysHowFar() {
    RecordingBar bar;
    bar.SetCaption("Processing: c.ogg");
    bar.SetValue(100);
    WaitingBar waiting(bar);
    waiting.Begin(3);
    for (int i = 0; i < 60; ++i) {
        waiting.Follow(i / 100.0);
        waiting.Tick();
    }
    QCOMPARE(bar.Value(), 59.0); // the work's own fraction, never a creeping guess
    // After 60 ticks the counter reads 10, since k = 0 came on the 50th.
    QCOMPARE(bar.Caption(), QString("Processing: c.ogg, Please wait.. 10"));
    waiting.Follow(7.0); // out of range: held to the whole
    waiting.Tick();
    QCOMPARE(bar.Value(), 100.0);
    waiting.End();
    QCOMPARE(bar.Caption(), QString("Processing: c.ogg"));
}

void WaitingBarTest::shortWaitOnlyRestoresTheCaption_data() {
    QTest::addColumn<QString>("baseCaption");
    QTest::addColumn<QString>("finalCaption");
    QTest::newRow("file caption") << "Processing: a.ogg"
                                  << "Processing: a.ogg";
    QTest::newRow("empty caption") << ""
                                   << "Progress Bar";
}

void WaitingBarTest::shortWaitOnlyRestoresTheCaption() {
    QFETCH(QString, baseCaption);
    QFETCH(QString, finalCaption);
    RecordingBar bar;
    bar.SetCaption(baseCaption);
    bar.history.clear();
    WaitingBar waiting(bar);
    waiting.Begin(2);
    for (int i = 0; i < 49; ++i) {
        waiting.Tick();
    }
    waiting.End();
    QCOMPARE(bar.Captions(), QStringList{finalCaption});
    // The log was cleared before Begin, so its one event shows that the short wait set no value
    // and no counting caption.
    QCOMPARE(bar.history.size(), 1);
    QCOMPARE(bar.Value(), 42.0);
}

void WaitingBarTest::ticksTenTimesASecond() {
    RecordingBar bar;
    bar.SetCaption("Processing: z.ogg");
    WaitingBar waiting(bar);
    QElapsedTimer clock;
    clock.start();
    waiting.Begin(2);
    // The macro polls, processing events so WaitingBar's own timer can fire, for up to ten
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(bar.Caption().endsWith("Please wait.. 0"), 10000);
    const qint64 elapsed = clock.elapsed();
    waiting.End();
    // The 50th tick: about five seconds.
    QVERIFY2(elapsed >= 4900 && elapsed < 7000, qPrintable(QString::number(elapsed)));
}

void WaitingBarTest::creepValue_data() {
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("baseValue");
    QTest::addColumn<int>("itemCount");
    QTest::addColumn<std::optional<double>>("expected");

    // Step and cap per item count for a base of 100 (shares rounded half to even).
    struct Row {
        int count;
        double step;
        double cap;
    };
    // Each step in the table is 10 divided by the item count, rounded half to even: 4 items gives
    // 2.5, which becomes 2, and 20 items gives 0.5, which becomes 0.
    const Row rows[] = {{1, 10, 190}, {2, 5, 145},  {3, 3, 130},  {4, 2, 123},
                        {5, 2, 118},  {10, 1, 109}, {19, 1, 104}, {20, 0, 105}};
    for (const Row& r : rows) {
        const QByteArray name = QByteArray::number(r.count) + " items";
        QTest::newRow((name + ", k 0").constData())
            << 0 << 100 << r.count << std::optional<double>(100);
        QTest::newRow((name + ", k 150").constData())
            << 150 << 100 << r.count << std::optional<double>(100 + r.step);
        // A step of 0 never moves the value, so it never reaches the cap.
        QTest::newRow((name + ", far on").constData())
            << 150 * 1000 << 100 << r.count << std::optional<double>(r.step == 0 ? 100 : r.cap);
    }
    // For 2 items, k 1200 is eight steps of 5 above 100 (140), k 1350 reaches the cap of 145, and
    // later counts stay there.
    QTest::newRow("2 items, just below the cap") << 1200 << 100 << 2 << std::optional<double>(140);
    QTest::newRow("2 items, at the cap") << 1350 << 100 << 2 << std::optional<double>(145);
    QTest::newRow("2 items, past the cap") << 1500 << 100 << 2 << std::optional<double>(145);
    QTest::newRow("3 items, just below the cap") << 1350 << 100 << 3 << std::optional<double>(127);
    QTest::newRow("19 items, capped early") << 750 << 100 << 19 << std::optional<double>(104);
    // A base of 0 with one item: k 300 is two steps of 10, giving 20.
    QTest::newRow("base 0, 1 item") << 300 << 0 << 1 << std::optional<double>(20);
    // Only a k that is a non-negative multiple of 150, with at least one item, gives a value;
    // otherwise CreepValue returns none.
    QTest::newRow("k 1") << 1 << 100 << 2 << std::optional<double>();
    QTest::newRow("k 149") << 149 << 100 << 2 << std::optional<double>();
    QTest::newRow("k 151") << 151 << 100 << 2 << std::optional<double>();
    QTest::newRow("negative k") << -150 << 100 << 2 << std::optional<double>();
    QTest::newRow("no items") << 150 << 100 << 0 << std::optional<double>();
}

void WaitingBarTest::creepValue() {
    QFETCH(int, k);
    QFETCH(int, baseValue);
    QFETCH(int, itemCount);
    QFETCH(std::optional<double>, expected);
    QCOMPARE(CreepValue(k, baseValue, itemCount), expected);
}

QTEST_MAIN(WaitingBarTest)
#include "test_waiting_bar.moc"
