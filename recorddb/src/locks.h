// The lock layer's bookkeeping shared with open, close and commit: the
// per-file lock words follow from the states of the lock descriptors.
#pragma once

namespace rdb {

// Sets every file's lock words from the descriptors: the read locks counted,
// -1 while any descriptor holds the file for writing, the exclusive locks
// counted apart. The lock to keep is left as it is.
void recount_file_locks();

}  // namespace rdb
