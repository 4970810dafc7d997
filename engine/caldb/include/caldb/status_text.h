// The names and meanings of the engine's own statuses that a person meets
// (caldb/status.h), for the messages of the engine's programs; those it
// answers clients with are in protocol/status_text.h (EngStatusTexts).
#pragma once

#include <span>

#include "base/status_text.h"

std::span<const MV_StatusText> CalStatusTexts();
