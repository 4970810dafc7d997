// The request handlers of event creation.
#include "session_internal.h"

std::span<const Served> EventCreateHandlers() { return {}; }
