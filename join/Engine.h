#pragma once

#include <QString>

// The media engine that does the joining: the system's ffmpeg, found on PATH. Empty when
// there is none.
QString FindEngine();

// What to tell the user when FindEngine() finds nothing.
extern const QString kNoEngineMessage;
