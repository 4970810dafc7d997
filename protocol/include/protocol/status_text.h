// The names and meanings of the transport's and the request protocol's
// statuses (trn.h, tr.h), for the messages of client programs.
#pragma once

#include <span>

#include "base/status_text.h"

std::span<const MV_StatusText> TrStatusTexts();
