#include "join/JoinPlan.h"

#include "common/FileHelpers.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBadShown = 10;
constexpr int kDifferentShown = 5;
} // namespace

QList<StreamFacts> ProbeAll(const QStringList& inputs, const std::atomic<bool>* cancel) {
    QList<StreamFacts> facts;
    facts.reserve(inputs.size());
    for (const QString& input : inputs) {
        if (cancel != nullptr && *cancel) {
            break;
        }
        facts.append(ProbeFile(input));
    }
    return facts;
}

namespace {

// The first ten refused inputs, one a line, and how many more.
QString RefusedLines(const QList<RefusedInput>& refused) {
    QStringList lines;
    for (qsizetype i = 0; i < refused.size() && i < kBadShown; ++i) {
        lines.append(refused.at(i).path + QStringLiteral(": ") + refused.at(i).reason);
    }
    if (refused.size() > kBadShown) {
        lines.append(QStringLiteral("... and %1 more.").arg(refused.size() - kBadShown));
    }
    return lines.join(QLatin1Char('\r'));
}

} // namespace

QString BadEntriesMessage(const QList<RefusedInput>& refused) {
    if (refused.isEmpty()) {
        return QString();
    }
    return QStringLiteral("These files cannot be joined, so nothing was done:\r\r") +
           RefusedLines(refused) +
           QStringLiteral("\r\rOnly Ogg audio files (Vorbis, Opus, FLAC, Speex) can be joined.");
}

QString LeaveOutQuestion(const QList<RefusedInput>& refused, qsizetype rest) {
    return QStringLiteral("These files cannot be joined:\r\r") + RefusedLines(refused) +
           QStringLiteral(
               "\r\rOnly Ogg audio files (Vorbis, Opus, FLAC, Speex) can be joined. Leave "
               "them out and join the other %1 files?")
               .arg(rest);
}

bool AllJoinAsTheyAre(const QList<StreamFacts>& facts) {
    // An empty key stands for a chained file whose links differ among themselves.
    return std::all_of(facts.begin(), facts.end(), [&facts](const StreamFacts& f) {
        return !f.joinKey.isEmpty() && f.joinKey == facts.constFirst().joinKey;
    });
}

QString ReencodeQuestion(const QStringList& inputs, const QList<StreamFacts>& facts,
                         const TargetFormat& target) {
    const StreamFacts& first = facts.constFirst();
    QStringList lines;
    int different = 0;
    for (qsizetype i = 1; i < facts.size(); ++i) {
        const StreamFacts& f = facts.at(i);
        if (!f.joinKey.isEmpty() && f.joinKey == first.joinKey) {
            continue;
        }
        if (++different <= kDifferentShown) {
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
           QStringLiteral("\r\rRe-encode all files into one file (%1)? %2")
               .arg(target.Describe(),
                    target.codec == OggCodec::Flac
                        ? QStringLiteral("All of them are lossless, and so is the result.")
                        : QStringLiteral("Re-encoding costs a little sound quality."));
}
