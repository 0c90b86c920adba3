#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "join/JoinJob.h"

// What the window says about a join, composed from the job's plain values.

// What to tell the user when there is no ffmpeg for a re-encode.
extern const QString kNoEngineMessage;

// The message naming the inputs that cannot be joined (the first ten, and how many more);
// empty when there are none.
QString BadEntriesMessage(const QList<RefusedInput>& refused);

// The question that offers to join the other `rest` inputs without the refused ones.
QString LeaveOutQuestion(const QList<RefusedInput>& refused, qsizetype rest);

// The question asked before re-encoding: which inputs differ from the first, and how.
QString ReencodeQuestion(const QStringList& inputs, const JoinPlanFacts& plan);

// Why the join as a whole was refused; empty when there is nothing to say (a declined
// re-encode).
QString RefusalText(const JoinOutcome& refused);
