// The pass entries of this library. Each takes an argument count and vector
// as a program's main does, writes its report to standard output, and
// returns a pass status 0-4 (dbfix/codes.h). They run in the node's perm
// directory (the working directory).
#pragma once

namespace dbfix {

// File sizes and next slots.
int main_chkf(int argc, char** argv);
// Delete chains.
int main_chkdch(int argc, char** argv);
// Record slots: null runs, headers, the unique-record files.
int main_chkrec(int argc, char** argv);
// Owner/member sets.
int main_chkset(int argc, char** argv);
// Id bins.
int main_chkbin(int argc, char** argv);
// The host node record and the remote node records.
int main_chknode(int argc, char** argv);
// Statistics of the node's files and of its users, events, tasks and groups.
int main_dbinfo(int argc, char** argv);
// Which files are worth compacting (the compaction is not in this version).
int main_dbdef(int argc, char** argv);
// The key files: each present, not empty, and as long as its page zero says
// its nodes need. Changes nothing.
int main_chkkeys(int argc, char** argv);

}  // namespace dbfix
