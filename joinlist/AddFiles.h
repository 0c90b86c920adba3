#pragma once

#include <QStringList>

// The file dialog hands back its choice as one text: a single full path, or the folder and
// then each name, separated and ended by NUL characters. That text must fit in this many
// characters.
inline constexpr qsizetype kFileDialogBuffer = 30000;

// True when `chosen` (the paths the dialog returned) would not fit in the dialog's buffer.
bool SelectionTooLarge(const QStringList& chosen);

// The join-list entries for the chosen paths, in their order: a single path as it is; several
// as their folder joined with each name, tidied (so that "/" never doubles).
QStringList EntriesForSelection(const QStringList& chosen);

// What the file dialog offers: the Ogg audio extensions, in any letter case.
inline const QString kOggFileFilter = QStringLiteral("OGG Files (*.ogg *.oga *.opus)");
