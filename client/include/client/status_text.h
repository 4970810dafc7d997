// The names and meanings of the statuses a client program can meet, for the
// messages it shows a person: this library's own (client/status.h) and, in
// one call, those of the engine, the request protocol and the transport.
// The tables are static; nothing here blocks.
#pragma once

#include <span>
#include <string>

#include "base/status_text.h"

// One row for every status of client/status.h.
std::span<const MV_StatusText> KalClientStatusTexts();

// "status 78345 CAL_NO_RIGHT: <sentence>" for st, looked up first in a
// program's own table (more), then in this library's, the engine's, the
// request protocol's and transport's, and the base layer's; "status N" when
// none knows it.
std::string KalStatusText(MV_Status st, std::span<const MV_StatusText> more = {});
