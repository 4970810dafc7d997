// The request handlers of event, instance and attendee changes.
#include "session_internal.h"

std::span<const Served> EventChangeHandlers() { return {}; }
