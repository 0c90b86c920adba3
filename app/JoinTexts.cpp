/*
 * Builds the texts the window shows about a join from the job's plain values: the message naming
 * refused inputs, the leave-out and re-encode questions, and the text for a refusal of the whole
 * join. Refused inputs and differing formats are listed one a line, capped at ten and five lines
 * with a count of the rest, and lines are parted by carriage returns. RefusalText picks a fixed
 * text for some refusal reasons and falls back to the outcome's own reason for the others.
 */
#include "app/JoinTexts.h"

#include "common/FileHelpers.h"
#include "join/JoinPlan.h"

namespace {

// Caps on the lines listed: refused inputs, then inputs whose format differs from the first.
constexpr int kBadShown = 10;
constexpr int kDifferentShown = 5;

// The first ten refused inputs, one a line, and how many more.
QString RefusedLines(const QList<RefusedInput>& refused) {
    QStringList lines;
    // The loop stops at whichever comes first, the list's end or the cap; 14 refused inputs give
    // ten lines plus "... and 4 more.".
    for (qsizetype i = 0; i < refused.size() && i < kBadShown; ++i) {
        lines.append(refused.at(i).path + QStringLiteral(": ") + refused.at(i).reason);
    }
    if (refused.size() > kBadShown) {
        lines.append(QStringLiteral("... and %1 more.").arg(refused.size() - kBadShown));
    }
    return lines.join(QLatin1Char('\r'));
}

} // namespace

const QString kNoEngineMessage =
    QStringLiteral("ffmpeg, the program that does the joining, was not found.\r\r"
                   "Please install it (on Debian: sudo apt-get install ffmpeg) and try again.");

QString BadEntriesMessage(const QList<RefusedInput>& refused) {
    // An empty list gives an empty text rather than a heading over no lines.
    if (refused.isEmpty()) {
        return QString();
    }
    return QStringLiteral("These files cannot be joined, so nothing was done:\r\r") +
           RefusedLines(refused) +
           QStringLiteral("\r\rOnly Ogg audio files (Vorbis, Opus, FLAC, Speex) can be joined.");
}

// `rest` is shown as the caller gives it; nothing here checks it against the list.
QString LeaveOutQuestion(const QList<RefusedInput>& refused, qsizetype rest) {
    return QStringLiteral("These files cannot be joined:\r\r") + RefusedLines(refused) +
           QStringLiteral(
               "\r\rOnly Ogg audio files (Vorbis, Opus, FLAC, Speex) can be joined. Leave "
               "them out and join the other %1 files?")
               .arg(rest);
}

// Names are looked up in `inputs` by each difference's index, so `inputs` must be in the plan's
// order, cover every index, and not be empty, since its first entry names the file the others are
// compared with.
QString ReencodeQuestion(const QStringList& inputs, const JoinPlanFacts& plan) {
    const QList<FormatDifference> differing = DifferingInputs(plan.inputs);
    QStringList lines;
    for (qsizetype i = 0; i < differing.size() && i < kDifferentShown; ++i) {
        const FormatDifference& d = differing.at(i);
        lines.append(FileNamePart(inputs.at(d.index)) + QStringLiteral(": ") + d.how);
    }
    if (differing.size() > kDifferentShown) {
        lines.append(QStringLiteral("... and %1 more.").arg(differing.size() - kDifferentShown));
    }
    // The closing sentence depends only on the target codec: a FLAC target is called lossless, any
    // other codec warns of a quality cost.
    return QStringLiteral("These files differ in format from the first one (%1: %2), so they "
                          "cannot simply be put one after another:\r\r")
               .arg(FileNamePart(inputs.constFirst()), plan.inputs.constFirst().Describe()) +
           lines.join(QLatin1Char('\r')) +
           QStringLiteral("\r\rRe-encode all files into one file (%1)? %2")
               .arg(plan.target.Describe(),
                    plan.target.codec == OggCodec::Flac
                        ? QStringLiteral("All of them are lossless, and so is the result.")
                        : QStringLiteral("Re-encoding costs a little sound quality."));
}

QString RefusalText(const JoinOutcome& refused) {
    // Declined gives an empty text, so callers show no box; FolderBusy, OutputIsFolder and None
    // fall through to the outcome's own reason.
    switch (refused.why) {
    case JoinOutcome::Why::OutputIsInput:
        return QStringLiteral("%1 is one of the files in the list, and the joined file would "
                              "replace it. Please choose another output folder.")
            .arg(refused.subject);
    case JoinOutcome::Why::Inputs:
        return BadEntriesMessage(refused.refused);
    case JoinOutcome::Why::NoEngine:
        return kNoEngineMessage;
    case JoinOutcome::Why::Declined:
        return QString();
    case JoinOutcome::Why::FolderBusy:
    case JoinOutcome::Why::OutputIsFolder:
    case JoinOutcome::Why::None:
        break;
    }
    return refused.reason;
}
