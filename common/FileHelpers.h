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

// Writes the bytes to a new file; an existing path is left alone. Throws Failure.
void WriteBytesFile(const QByteArray& bytes, const QString& path);

// Deletes the file if it can, read-only or not. Never throws.
void DeleteFileQuietly(const QString& path);

// Deletes the file even when it is read-only; never a folder. Throws Failure.
void DeleteFileForced(const QString& path);

// Copies over any existing destination; the destination name only ever holds a whole
// copy. Errors are ignored.
void CopyFileQuietly(const QString& source, const QString& destination);

// Copies only when the source is an existing file and the destination folder exists.
// Never throws.
void CopyFileChecked(const QString& source, const QString& destination);

// "64" or "32": the word size of the running system.
QString GetAddressWidth();
