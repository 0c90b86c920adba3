#pragma once

#include <QString>

// Reads the "key=value" lines that ffmpeg writes with -progress: how much of the output it has
// written so far, and whether it has finished.
class EngineProgress {
public:
    // Takes one line; true when it moved the figures.
    bool Feed(const QString& line);

    // Seconds of output written so far (never going back).
    double Seconds() const { return seconds_; }
    // ffmpeg said "progress=end".
    bool Ended() const { return ended_; }

private:
    double seconds_ = 0;
    bool ended_ = false;
};
