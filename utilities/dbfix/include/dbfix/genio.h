// Small file utilities of the passes, each reporting its own failure through
// the catalogue with its name as the place. Paths are suite paths; relative
// ones stay relative to the working directory (the node's perm directory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbfix/env.h"

namespace dbfix {

// The number and text of the last system error of the calling thread.
int sys_error();
std::string sys_error_text();

// 1 when the file can be looked at, 0 when it does not exist.
int check_file_exists(const char* path);
Code truncate_file(Eb& eb, const char* path, std::uint64_t size);
// A missing file is no failure.
Code delete_file(Eb& eb, const char* path);
Code get_filesize(Eb& eb, std::uint64_t* size, const char* path);
Code copy_file(Eb& eb, const char* to, const char* from);
Code get_freespace(Eb& eb);

// The node ids of the "[n]" lines of a node list file; at most `capacity`
// (more are refused with 94658, never written past the array).
inline constexpr std::size_t kMaxNodes = 512;
Code make_nlist(Eb& eb, std::vector<std::uint32_t>* nodes, std::uint16_t* count, const char* path,
                std::size_t capacity = kMaxNodes);

Code print_all_error_counts(Eb& eb);

}  // namespace dbfix
