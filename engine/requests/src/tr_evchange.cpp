// The request handlers of event creation and changes.
#include "session_internal.h"

std::span<const Served> EventChangeHandlers() { return {}; }
