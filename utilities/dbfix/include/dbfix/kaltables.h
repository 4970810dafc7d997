// What the calendar schema requires of a node database beyond its
// dictionary: which files hold exactly one record, which sets must have
// members and whose members cannot live without their owner, the id bins,
// and the operator records every node must have. The rows name the schema's
// records, sets and fields through the numbers generated from the one schema
// source; init_kaltables checks them against the node's dictionary one to one
// (a mismatch is fatal) and links every rec_tab and set_tab entry to its row.
#pragma once

#include <cstddef>

#include "dbfix/env.h"

namespace dbfix {

Code init_kaltables(Eb& eb);
void free_kaltables(Eb& eb);

// The built-in rows, for the tests that compare them with the schema.
const KalRecRow* builtin_kalrec(std::size_t* count);
const KalSetRow* builtin_kalset(std::size_t* count);
const BinRow* builtin_bins(std::size_t* count);
const DurEntry* builtin_dur(std::size_t* count);

}  // namespace dbfix
