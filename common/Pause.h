#pragma once

// Waits `seconds` (fractions allowed) while window events go on being handled. The wait
// sleeps in the event loop instead of polling, and a monotonic clock makes it immune to
// midnight and to changes of the wall clock.
void Pause(double seconds);
