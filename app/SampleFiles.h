#pragma once

#include <QString>

class Dialogs;
class JoinList;
class QWidget;
class SettingsStore;
class UrlOpener;

inline const QString kSampleKey = QStringLiteral("tqmrvlex");

// A light scramble over the bytes of the text's UTF-8 form: each byte plus the next key
// byte, wrapping past 255 by subtracting 255. The scrambled bytes travel as a text whose
// characters carry those byte values (Latin-1). UnscrambleText undoes it for every text
// without NUL characters.
QString ScrambleText(const QString& text, const QString& key);
QString UnscrambleText(const QString& text, const QString& key);

// Stores the full paths of the files in <dataFolder>/Samples, joined by "|" and
// scrambled, under Snapshot (the empty text when there are none).
void RecordSampleFiles(SettingsStore& store, const QString& dataFolder);

// True when the stored record (as scrambled in the settings) names no file that still
// exists: nothing was recorded, or the program has been moved or installed elsewhere since.
bool SampleRecordIsStale(const QString& snapshot);

// Appends the recorded sample files that still exist and are not in the list yet, in the
// recorded order, then offers to open <dataFolder>/Samples/ in the file manager. A stale record
// is made again from <dataFolder> first. The offer comes every time, even when nothing was
// added; without a Samples folder a message says where the files were looked for instead.
// Errors are left to the caller.
void LoadSampleFiles(JoinList& list, SettingsStore& store, Dialogs& dialogs, UrlOpener& urls,
                     const QString& dataFolder, QWidget* owner);
