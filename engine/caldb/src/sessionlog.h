// What the session operations share: the engine's options (their defaults
// when the session has none) and the activity lines of sign-on, sign-off and
// working on behalf. A line names items by their X.400 names and the client
// by its identity and address; it never carries a password.
#pragma once

#include <functional>

#include "caldb/context.h"
#include "schema/records.h"

// The session's options, or the defaults of every key.
const CalOptions& SessionOptions(const SessionContext& ctx);

// Writes one activity line (log id 316) by `write`, between the switch to
// module logging and back to master logging; a failed switch is logged under
// `logId` as "<op>: SetLogLevel(...)" and the line is skipped.
void ActivityLine(std::uint32_t logId, const char* op, const std::function<void()>& write);

// "SIGNOFF: surname,given name,initials (node,item)"; `rec` null when the
// item could not be read.
void SignOffLine(const SessionContext& ctx, const char* op, kalvor::XItemId item, const kalvor::ItemRec* rec);
// "<title>: names (node,item)" and the client's identity and address; `rec`
// null for a sign-off.
void SignOnLine(const SessionContext& ctx, const char* op, const char* title, const kalvor::ItemRec* rec);
// "WORKONBEHALFOF: SUCCESSFUL" or "... PERMISSION DENIED", by whom, for whom.
void WorkOnBehalfLine(const SessionContext& ctx, const char* op, bool allowed, const kalvor::ItemRec& by,
                      const kalvor::ItemRec& target);
