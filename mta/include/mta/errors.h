// Handing a module's failure to the error handler through the spool: the
// failed message's own control file becomes an error request, or a fresh
// error control file is written. When even that cannot be written the
// request's text goes to the standard error stream, so nothing is lost
// silently. Ids of fresh requests come from one counter of the process:
// one thread at a time.
#pragma once

#include "mta/sstring.h"

class SControl;

// Turns control into an error request ("Action:" "failed") and announces it.
void ProcessError(SControl& control, SString& where, SString& word, SStringList& texts);
// Writes a new error request and announces it.
void ProcessError(SString& where, SString& word, SStringList& texts);
// As the variant without a control, unless the error handler has already
// handled control (its "Trace:" names it): then one line on the standard
// error stream and no request.
void ProcessNotifyError(const SControl& control, SString& where, SString& word, SStringList& texts);
