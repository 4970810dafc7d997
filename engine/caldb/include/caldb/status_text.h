// The names and meanings of the statuses the calendar layer answers clients
// with (module 306, caldb/status.h), for the messages of client programs.
#pragma once

#include <span>

#include "base/status_text.h"

std::span<const MV_StatusText> CalStatusTexts();
