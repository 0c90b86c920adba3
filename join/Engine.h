#pragma once

#include <QString>

// The media engine that does the joining: the system's ffmpeg, found on PATH. Empty when
// there is none.
QString FindEngine();
