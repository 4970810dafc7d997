// The compaction's all-or-nothing step. It works on copies of the node's
// files in the directory "defrag.new" of the perm directory; only when it has
// finished are the copies made durable, a commit mark written, and the data
// files renamed over the node's own. A run killed before the mark leaves the
// node as it was; one killed after it is completed by `stage_recover`, which
// every start of the driver and of the compaction calls first. All of it
// runs in the perm directory (the working directory) and blocks on disk I/O.
#pragma once

#include <string>

namespace dbfix {

inline constexpr const char* kStageDir = "defrag.new";

// Finishes a committed compaction or throws an unfinished one away; false
// when a file could not be renamed or removed (the node must not be used).
bool stage_recover();
// Copies every file of the perm directory into the stage; false on failure
// (the stage is removed again).
bool stage_prepare();
// Makes the staged data files durable, marks the stage committed and puts
// the data files in place; false when that could not be done (before the
// mark: the node is as it was; after it: stage_recover finishes it).
bool stage_commit();
// Removes the stage without using it.
bool stage_discard();

}  // namespace dbfix
