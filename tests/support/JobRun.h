#pragma once

#include "join/JoinJob.h"

#include <optional>

// A job's Prepare() or Start() carried on to its signal, the way a caller's event loop would.
// A job that sends nothing within ten minutes answers Failed ("no signal came").

// The refusal that Prepare() came to, or nothing when the join can go ahead.
std::optional<JoinOutcome> PrepareToEnd(JoinJob& job);
// The outcome that Start() came to.
JoinOutcome RunToEnd(JoinJob& job);
