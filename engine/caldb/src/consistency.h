// A consistency walk over the event side of a node: events, instances,
// attendee records, their sets and keys, and the streams they name. It reads
// every record of those types in file order, every entry of their keys and
// every member of their sets, and tells in plain words what does not fit:
// a key entry that does not match its record (or a record without its key
// entry), an instance or attendee record outside its owner's set or without
// an owner at all, counts and attendee copies that disagree with their
// instance, a stream still owned by STREAMOP, and a reference (event stream,
// task link) to something that is gone. Notes and projects are walked too:
// their keys, a private project's owner word, and task links to projects.
//
// It changes nothing and takes no locks: it is meant for a node that no other
// session changes meanwhile (opened alone, as a checker or a test does).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"

// Appends one line per fault found to `faults`. 0 when the walk could read
// everything (whatever it found); CAL_DB_FAILED for an engine failure, logged.
[[nodiscard]] MV_Status EventSideConsistencyWalk(SessionContext& ctx, std::vector<std::string>* faults);

// The same over the tasks: their keys, their trees (every parent there, of
// the same owner, counting its sub-tasks, no cycle, a derived completion that
// is its sub-tasks'), both sides of every delegation, and their streams and
// project links.
[[nodiscard]] MV_Status TaskSideConsistencyWalk(SessionContext& ctx, std::vector<std::string>* faults);

// The same over every record that names an item (event owners, attendees,
// task, group, note, project and stream owners, group members, security
// grantors and grantees, synchronisation keys): a user or resource of this
// node, or a foreign item, that such a record names must exist.
[[nodiscard]] MV_Status ItemReferenceConsistencyWalk(SessionContext& ctx, std::vector<std::string>* faults);
