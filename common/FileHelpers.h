#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Small file-system routines. Paths use '/' separators; '*' and '?' are ordinary name
// characters here and are never expanded.

// True when the path (file or folder, symlinks followed) can be examined. Never throws.
bool PathExists(const QString& path);

// True for an existing regular file, symlinks followed. Never throws.
bool IsExistingFile(const QString& path);

// True for a folder, false for something else that exists, nullopt when nothing can be
// found out (missing, empty). Never throws.
std::optional<bool> FolderExists(const QString& path);

// The text after the last '/' (the whole path when there is none).
QString FileNamePart(const QString& path);

// The text up to and including the last '/' (empty when there is none).
QString FolderPart(const QString& path);

// Collapses every run of '/' into one.
QString TidyPath(const QString& path);

// Replaces the file with the text in UTF-8 and a closing CR LF. Throws Failure.
void WriteTextFile(const QString& text, const QString& path);

// Copies only when the source is an existing file and the destination folder exists.
// Never throws.
void CopyFileChecked(const QString& source, const QString& destination);
