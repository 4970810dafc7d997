// The request handlers of items and groups.
#include "session_internal.h"

std::span<const Served> ItemHandlers() { return {}; }
