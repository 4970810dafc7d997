// Temporary sorted indexes of a pass: up to 16 key-file indexes in the
// node's temporary directory ("../tmp", the perm directory being current),
// each deleted when it is closed, so nothing outlives the pass. Integer
// parts of a key (format letters I) are stored most significant byte first
// so that keys sort as unsigned numbers; the caller sees its own byte order.
// Every failure is an I/O error of the catalogue, which ends the pass.
#pragma once

#include <cstdint>
#include <string>

#include "dbfix/env.h"

namespace dbfix {

inline constexpr std::size_t kMaxIndexKey = 70;
inline constexpr std::size_t kMaxIndexData = 60;

Code init_index(Eb& eb);
Code close_index_module(Eb& eb);
Code make_index_fname(Eb& eb, std::string* out, const std::string& name);
Code new_index(Eb& eb, int* slot, const std::string& name, std::uint16_t key_len, std::uint16_t data_len,
               const std::string& format);
Code open_index(Eb& eb, int* slot, const std::string& name);
Code close_index(Eb& eb, int slot);
Code add_index(Eb& eb, int slot, const void* key, const void* data);
Code add_index_unique(Eb& eb, bool* added, int slot, const void* key, const void* data);
Code del_index(Eb& eb, int slot, const void* key, const void* data, bool must_exist);
Code get_first_index(Eb& eb, bool* end, int slot, void* key, void* data);
Code get_next_index(Eb& eb, bool* end, int slot, void* key, void* data);
Code find_key(Eb& eb, bool* found, int slot, const void* key, void* data);
Code get_num_index(Eb& eb, int slot, std::uint32_t* count);
// Reverses the integer parts of a key in place (its own inverse).
Code convert_key(Eb& eb, std::uint8_t* key, std::size_t key_len, const std::string& format);

}  // namespace dbfix
