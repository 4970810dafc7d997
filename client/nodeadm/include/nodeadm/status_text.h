// The names and meanings of node administration's own statuses (those of
// nodeadm/status.h and of the default settings, nodeadm/settings.h), for the
// messages its programs show a person: passed to KalStatusText as the
// program's own table. The table is static; nothing here blocks.
#pragma once

#include <span>
#include <string>

#include "base/status_text.h"

// One row for every status node administration makes itself.
std::span<const MV_StatusText> AdmStatusTexts();

// KalStatusText with node administration's table first: "status 92699
// ADM_SERVICES_UP: <sentence>", or "status N" when no table knows st.
std::string AdmStatusText(MV_Status st);
