/*
 * Makes the decisions of a join, apart from running it. It probes the inputs while keeping the
 * window responsive and words the message for refused inputs. It builds ffmpeg's concat list lines
 * and arguments, tells whether every input shares the first one's join key, and words the
 * re-encode question. After a join, CheckResult reads the joined file back and compares its
 * duration with the sum of the inputs', within the tolerance from AllowedDeviation.
 */
#include "engine/JoinPlan.h"

#include "common/FileHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {
// At most this many refused inputs, and this many differing ones, are named; the rest are counted.
constexpr int kBadShown = 10;
constexpr int kDifferentShown = 5;
} // namespace

QList<StreamFacts> ProbeAll(const QStringList& inputs) {
    QList<StreamFacts> facts;
    facts.reserve(inputs.size());
    QElapsedTimer sincePump;
    sincePump.start();
    for (const QString& input : inputs) {
        facts.append(ProbeFile(input));
        // Events are handled once at least 10 ms of probing has passed, checked after each file,
        // so a long list does not freeze the window.
        if (sincePump.elapsed() >= 10) {
            QCoreApplication::processEvents();
            sincePump.restart();
        }
    }
    return facts;
}

QString BadEntriesMessage(const QList<RefusedInput>& refused) {
    if (refused.isEmpty()) {
        return QString();
    }
    QStringList lines;
    // E.g. 13 refused inputs give 10 lines and "... and 3 more.".
    for (qsizetype i = 0; i < refused.size() && i < kBadShown; ++i) {
        lines.append(refused.at(i).path + QStringLiteral(": ") + refused.at(i).reason);
    }
    if (refused.size() > kBadShown) {
        lines.append(QStringLiteral("... and %1 more.").arg(refused.size() - kBadShown));
    }
    // Lines are separated by CR alone.
    return QStringLiteral("These files cannot be joined, so nothing was done:\r\r") +
           lines.join(QLatin1Char('\r')) +
           QStringLiteral("\r\rOnly Ogg audio files (Vorbis, Opus, FLAC) can be joined.");
}

QString JoinListLine(const QString& path) {
    // The path goes between the apostrophes unchanged; callers screen it with JoinListNeedsCopy
    // first.
    return QStringLiteral("file '") + path + QStringLiteral("'\r\n");
}

bool JoinListNeedsCopy(const QString& path) {
    // An apostrophe would end the quoted path; a line break would end the line.
    return path.contains(QLatin1Char('\'')) || path.contains(QLatin1Char('\n')) ||
           path.contains(QLatin1Char('\r'));
}

bool AllJoinAsTheyAre(const QList<StreamFacts>& facts) {
    // For an empty list all_of never calls the lambda, so the answer is true and constFirst() is
    // not touched.
    return std::all_of(facts.begin(), facts.end(), [&facts](const StreamFacts& f) {
        return f.joinKey == facts.constFirst().joinKey;
    });
}

QString ReencodeQuestion(const QStringList& inputs, const QList<StreamFacts>& facts,
                         const ReencodeTarget& target) {
    // Needs at least one input and one fact.
    const StreamFacts& first = facts.constFirst();
    QStringList lines;
    int different = 0;
    // Starts at 1: the first input is the reference and is never listed.
    for (qsizetype i = 1; i < facts.size(); ++i) {
        const StreamFacts& f = facts.at(i);
        if (f.joinKey == first.joinKey) {
            continue;
        }
        // Every differing input is counted, but only the first five are described.
        if (++different <= kDifferentShown) {
            // Same description but a different key means the difference lies in the encoder
            // settings.
            const QString how = f.Describe() == first.Describe()
                                    ? f.Describe() + QStringLiteral(", other encoder settings")
                                    : f.Describe();
            lines.append(FileNamePart(inputs.at(i)) + QStringLiteral(": ") + how);
        }
    }
    if (different > kDifferentShown) {
        lines.append(QStringLiteral("... and %1 more.").arg(different - kDifferentShown));
    }
    return QStringLiteral("These files differ in format from the first one (%1: %2), so they "
                          "cannot simply be put one after another:\r\r")
               .arg(FileNamePart(inputs.constFirst()), first.Describe()) +
           lines.join(QLatin1Char('\r')) +
           QStringLiteral("\r\rRe-encode all files into one Vorbis file (%1)? Re-encoding "
                          "costs a little sound quality.")
               .arg(target.Describe());
}

QStringList JoinArguments(const QString& listPath, const QString& output,
                          const QMap<QString, QString>& tags) {
    // "-safe 0" lets the concat list hold absolute paths.
    QStringList arguments{QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-f"),        QStringLiteral("concat"),
                          QStringLiteral("-safe"),     QStringLiteral("0"),
                          QStringLiteral("-i"),        listPath,
                          QStringLiteral("-acodec"),   QStringLiteral("libvorbis"),
                          QStringLiteral("-c"),        QStringLiteral("copy")};
    // One -metadata:s:a:0 pair per tag on the first audio stream, in key order because the map is
    // sorted.
    for (auto tag = tags.cbegin(); tag != tags.cend(); ++tag) {
        arguments << QStringLiteral("-metadata:s:a:0")
                  << tag.key() + QLatin1Char('=') + tag.value();
    }
    // The format is named since the output ends in ".part". "-y" is needed because the reserved
    // empty file already exists.
    arguments << QStringLiteral("-f") << QStringLiteral("ogg") << QStringLiteral("-y") << output;
    return arguments;
}

double AllowedDeviation(const QList<StreamFacts>& facts) {
    double sum = 0;
    double junctions = 0;
    for (qsizetype i = 0; i < facts.size(); ++i) {
        sum += facts.at(i).duration;
        if (i > 0) {
            junctions += std::max(facts.at(i - 1).junctionSlack, facts.at(i).junctionSlack);
        }
    }
    // E.g. three inputs of 60 s each: 0.5 % of 180 s is 0.9 s, more than 0.2 s. With a slack of
    // 0.05 s at each of the two junctions, the result may stray by 1.0 s.
    return std::max(0.2, sum * 0.005) + junctions;
}

QString CheckResult(const QString& joined, const QList<StreamFacts>& facts) {
    // Probed afresh, so a file ffmpeg left unreadable is caught here.
    const StreamFacts result = ProbeFile(joined);
    if (!result.ok) {
        return QStringLiteral("The joined file cannot be read back (%1).").arg(result.problem);
    }
    double expected = 0;
    for (const StreamFacts& f : facts) {
        expected += f.duration;
    }
    // Too long or too short both fail.
    if (std::abs(result.duration - expected) > AllowedDeviation(facts)) {
        return QStringLiteral("The joined file lasts %1 s where the inputs last %2 s together.")
            .arg(result.duration, 0, 'f', 2)
            .arg(expected, 0, 'f', 2);
    }
    return QString();
}
