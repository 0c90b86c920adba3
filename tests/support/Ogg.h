#pragma once

#include <QString>
#include <QStringList>

// Real Ogg files made with the machine's ffmpeg, and facts read back with ffprobe.

// A sine tone of `seconds` at `frequency` Hz, Ogg Vorbis at 44.1 kHz stereo, quality 3
// (the same settings every time, so that such files join by stream copy).
void MakeTone(const QString& path, double seconds, int frequency = 440);

// Duration in seconds as ffprobe reads it from the container; negative when unreadable.
double ProbeDuration(const QString& path);

// Runs a program to its end; its exit code, or -1 when it could not run or crashed.
int RunTool(const QString& program, const QStringList& arguments, QString* errorOutput = nullptr);
