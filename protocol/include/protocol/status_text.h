// The names and meanings of the transport's and the request protocol's
// statuses (trn.h, tr.h), and of the engine's statuses its clients see
// (eng_status.h) and of the node connection protocol (snc_status.h), for the
// messages of client programs.
#pragma once

#include <span>

#include "base/status_text.h"

std::span<const MV_StatusText> TrStatusTexts();

// Every status of eng_status.h, under the engine's own name for it.
std::span<const MV_StatusText> EngStatusTexts();

// The node connection protocol's statuses (snc_status.h).
std::span<const MV_StatusText> SncStatusTexts();
