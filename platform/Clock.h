#pragma once

// Waiting without blocking the window.
class Clock {
public:
    virtual ~Clock() = default;
    // Waits `seconds` while window events go on being handled.
    virtual void pause(double seconds) = 0;
};
