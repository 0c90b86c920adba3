#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

// Points XDG_CONFIG_HOME at a fresh temporary folder. Call before anything touches QSettings:
// Qt reads the variable once per process.
void UseTemporaryConfigHome(QTemporaryDir& dir);

// The settings file the program writes, and direct access to it behind the program's back.
QString SettingsFilePath();
std::optional<QString> StoredSetting(const QString& key);
void StoreSetting(const QString& key, const QString& value);
void ForgetAllSettings();

// Everything below `folder` (files and folders, hidden ones too), relative and sorted.
QStringList FilesBelow(const QString& folder);

// Every entry below `folder` by the bytes of its name (names that are not text included), with
// the bytes of each file and, for a symbolic link, where it points: what a run must leave alone.
QMap<QByteArray, QByteArray> FileContents(const QString& folder);

// A file's bytes; empty when it cannot be read.
QByteArray Bytes(const QString& path);

// CPU time this process has used, user and system, in seconds.
double CpuSeconds();

// Writes a small file, creating its folder.
void WriteFile(const QString& path, const QByteArray& bytes = QByteArray("x"));

// What a program said and how it ended.
struct Ran {
    int code = -1; // -1: it crashed or could not run
    QString out;
    QString err;
};

// Runs `program` in `folder` to its end, with `input` on its standard input.
Ran RunIn(const QString& folder, const QString& program, const QStringList& arguments,
          const QByteArray& input = {});
