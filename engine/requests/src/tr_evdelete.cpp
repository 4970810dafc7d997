// The request handlers of event deletion and instance copies.
#include "session_internal.h"

std::span<const Served> EventDeleteHandlers() { return {}; }
