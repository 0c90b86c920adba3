#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

#include "join/JoinOutcome.h"
#include "join/MediaProbe.h"
#include "join/TargetFormat.h"

// The decisions of a join, apart from running it.

// Reads every input; stops early and answers nothing once `*cancel` is set. Takes as long
// as the reading does: callers with a window run it on a worker thread.
QList<StreamFacts> ProbeAll(const QStringList& inputs, const std::atomic<bool>* cancel = nullptr);

// True when every link of every input can follow the first without re-encoding.
bool AllJoinAsTheyAre(const QList<StreamFacts>& facts);

// An input that cannot follow the first without re-encoding, and how it differs.
struct FormatDifference {
    qsizetype index = 0; // in the inputs
    QString how;         // its format; "<format>, other encoder settings" when only those differ
};

// The inputs that differ in format from the first one, in order.
QList<FormatDifference> DifferingInputs(const QList<StreamFacts>& facts);
