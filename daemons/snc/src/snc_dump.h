// The context dump: every host, pool and list entry of the daemon's context
// written to its log (log id 326) as fixed texts, one message per host, pool
// and entry. It changes nothing and never blocks beyond the log's writes.
#pragma once

#include "snc_context.h"

void SncDumpContext(const SncContext* context);
