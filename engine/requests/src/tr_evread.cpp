// The request handlers of event reads and selections.
#include "session_internal.h"

std::span<const Served> EventReadHandlers() { return {}; }
