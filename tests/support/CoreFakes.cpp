#include "CoreFakes.h"

#include "common/Pause.h"

void ShortClock::pause(double seconds) {
    asked.append(seconds);
    if (during) {
        during();
    }
    Pause(seconds * scale);
}
