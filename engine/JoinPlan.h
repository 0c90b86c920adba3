#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "engine/JoinOutcome.h"
#include "engine/MediaProbe.h"
#include "engine/Reencode.h"

// The decisions of a join, apart from running it.

// Reads every input's header, letting the window breathe now and then.
QList<StreamFacts> ProbeAll(const QStringList& inputs);

// The message naming the inputs that cannot be joined (the first ten, and how many more);
// empty when there are none.
QString BadEntriesMessage(const QList<RefusedInput>& refused);

// ffmpeg's concat list: one line per input, "file '<path>'" and CR LF.
QString JoinListLine(const QString& path);
// Whether a path cannot stand between the apostrophes of a list line as it is.
bool JoinListNeedsCopy(const QString& path);

// True when every input can follow the first without re-encoding.
bool AllJoinAsTheyAre(const QList<StreamFacts>& facts);

// The question asked before re-encoding: which inputs differ from the first, and how.
QString ReencodeQuestion(const QStringList& inputs, const QList<StreamFacts>& facts,
                         const ReencodeTarget& target);

// ffmpeg's arguments for joining the files of `listPath` by stream copy into `output`, giving
// the result `tags` (title, artist, album) where there are any.
QStringList JoinArguments(const QString& listPath, const QString& output,
                          const QMap<QString, QString>& tags);

// How far the joined duration may stray from the sum of the inputs': 0.2 s or 0.5 %, whichever
// is larger, plus what each junction may add.
double AllowedDeviation(const QList<StreamFacts>& facts);

// Reads the joined file back; empty when it holds what it should, else what is wrong.
QString CheckResult(const QString& joined, const QList<StreamFacts>& facts);
