#pragma once

#include <functional>

class QObject;

// Waiting without blocking anything: the wait ends in a call from the event loop.
class Clock {
public:
    virtual ~Clock() = default;
    // Calls `then` from the event loop after `seconds` (fractions allowed), measured on a
    // monotonic clock; never before this returns, and not at all once `context` is gone.
    virtual void after(double seconds, QObject* context, std::function<void()> then) = 0;
};
