#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

#include "join/JoinOutcome.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"

// The decisions of a join, apart from running it.

// Reads every input; stops early (fewer facts than inputs) once `*cancel` is set. Takes as long
// as the reading does: callers with a window run it on a worker thread.
QList<StreamFacts> ProbeAll(const QStringList& inputs, const std::atomic<bool>* cancel = nullptr);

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
