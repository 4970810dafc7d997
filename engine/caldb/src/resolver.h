// Calls of the system's resolver with a bounded wait: the lookup runs on a
// thread of its own, so that a resolver that hangs costs the session the
// time-out and no more. A lookup still running when the wait gives up is left
// to finish on its thread; its answer is then dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Runs `lookup` (true with its answer in the text, false for none) and waits
// for it at most `timeoutMs`. True with the answer in *out when it answered in
// time; false when it knew none, did not answer in time, or no thread could
// be had.
bool BoundedLookup(std::int64_t timeoutMs, std::function<bool(std::string&)> lookup, std::string* out);
