#include "caldb/status_text.h"

#include "caldb/status.h"

namespace {

// The engine's own statuses that reach a person: its start-up's, which
// kalengd reports when it cannot serve. What the engine answers clients is
// in the protocol's table.
constexpr MV_StatusText kTexts[] = {
#include "protocol/kal_internal_status_texts.inc"
};

}  // namespace

std::span<const MV_StatusText> CalStatusTexts() { return kTexts; }
