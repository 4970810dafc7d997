// The registry store: keys are directories, values are files.
//
// HKEY_LOCAL_MACHINE lives at $KALVOR_REGISTRY (default /etc/kalvor/registry),
// HKEY_CURRENT_USER at $HOME/.config/kalvor/registry. Key paths use "\\" (or
// "/") between names; names match without regard to case and are escaped so
// that no name can leave its key. A value file holds its type and its bytes;
// writes go to a temporary file renamed into place under flock, so readers
// never see half a value. All calls return a Windows error number (0 success,
// kErrFileNotFound for a missing key or value) and are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pl::reg {

enum class Hive { kLocalMachine, kCurrentUser };

// The Windows value type numbers.
enum class Type : std::uint32_t { kString = 1, kExpandString = 2, kBinary = 3, kDword = 4 };

struct Value {
  Type type = Type::kBinary;
  std::vector<std::uint8_t> bytes;  // strings include their terminating zero
};

// The directory that holds a hive.
std::string hive_root(Hive hive);

std::uint32_t create_key(Hive hive, std::string_view key);  // with missing parents
bool key_exists(Hive hive, std::string_view key);
std::uint32_t delete_key(Hive hive, std::string_view key);  // with its subkeys and values
std::uint32_t read_value(Hive hive, std::string_view key, std::string_view name, Value& out);
// The key must exist (kErrFileNotFound otherwise).
std::uint32_t write_value(Hive hive, std::string_view key, std::string_view name, const Value& value);
std::uint32_t delete_value(Hive hive, std::string_view key, std::string_view name);
std::uint32_t list_subkeys(Hive hive, std::string_view key, std::vector<std::string>& names);

// Conveniences for the two common types.
std::uint32_t read_string(Hive hive, std::string_view key, std::string_view name, std::string& out);
std::uint32_t write_string(Hive hive, std::string_view key, std::string_view name, std::string_view text);

}  // namespace pl::reg
