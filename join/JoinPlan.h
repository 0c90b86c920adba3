#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "join/JoinOutcome.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"

// The decisions of a join, apart from running it.

// Reads every input, letting the window breathe now and then.
QList<StreamFacts> ProbeAll(const QStringList& inputs);

// The message naming the inputs that cannot be joined (the first ten, and how many more);
// empty when there are none.
QString BadEntriesMessage(const QList<RefusedInput>& refused);

// The question that offers to join the other `rest` inputs without the refused ones.
QString LeaveOutQuestion(const QList<RefusedInput>& refused, qsizetype rest);

// True when every link of every input can follow the first without re-encoding.
bool AllJoinAsTheyAre(const QList<StreamFacts>& facts);

// The question asked before re-encoding: which inputs differ from the first, and how.
QString ReencodeQuestion(const QStringList& inputs, const QList<StreamFacts>& facts,
                         const TargetFormat& target);
