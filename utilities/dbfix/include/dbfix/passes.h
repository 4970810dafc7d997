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

}  // namespace dbfix
