// The request handlers of stream transfer.
#include "session_internal.h"

std::span<const Served> StreamHandlers() { return {}; }
