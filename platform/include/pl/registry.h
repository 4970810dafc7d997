// The registry store: keys are directories, values are files.
//
// HKEY_LOCAL_MACHINE lives at $KALVOR_REGISTRY (default /etc/kalvor/registry),
// HKEY_CURRENT_USER at $HOME/.config/kalvor/registry. Key paths use "\\" (or
// "/") between names; names match without regard to case and are escaped so
// that no name can leave its key. A value file holds its type and its bytes;
// writes go to a temporary file renamed into place under flock, so readers
// never see half a value. All calls return a Windows error number (0 success,
// kErrFileNotFound for a missing key or value) and are thread-safe; they
// block on the file system and on another thread's change of the same key.
//
// On-disk form (shared with the mail transfer library's own store):
// - A name is lower-cased (ASCII letters only) and every byte other than
//   "a"-"z", "0"-"9", " ", "-" and "_" is written as "%" and two lower-case
//   hex digits ("Install Directory" -> "install directory", "a.b" ->
//   "a%2eb", "..\\x" -> "%2e%2e%5cx"). No escaped name contains "/" or ".",
//   so none can leave its key, and names that differ only in ASCII case are
//   one name. list_subkeys() therefore reports names in lower case.
// - A key is a directory named by its escaped name (mode 0750).
// - A value is a file named by its escaped name plus ".val" (the default
//   value, named "", is ".val"; mode 0640): the type as a 32-bit
//   little-endian number, then the value's bytes. A file shorter than four
//   bytes reads as kErrBadDb.
// - Files whose names start with ".tmp-" are values being written.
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

[[nodiscard]] std::uint32_t create_key(Hive hive, std::string_view key);  // with missing parents
[[nodiscard]] bool key_exists(Hive hive, std::string_view key);
[[nodiscard]] std::uint32_t delete_key(Hive hive, std::string_view key);  // with its subkeys and values
[[nodiscard]] std::uint32_t read_value(Hive hive, std::string_view key, std::string_view name, Value& out);
// The key must exist (kErrFileNotFound otherwise).
[[nodiscard]] std::uint32_t write_value(Hive hive, std::string_view key, std::string_view name,
                                        const Value& value);
[[nodiscard]] std::uint32_t delete_value(Hive hive, std::string_view key, std::string_view name);
[[nodiscard]] std::uint32_t list_subkeys(Hive hive, std::string_view key, std::vector<std::string>& names);

// Conveniences for the two common types. read_string accepts a string or
// expandable string (kErrUnsupportedType otherwise) and stops at its first
// zero byte.
[[nodiscard]] std::uint32_t read_string(Hive hive, std::string_view key, std::string_view name, std::string& out);
[[nodiscard]] std::uint32_t write_string(Hive hive, std::string_view key, std::string_view name,
                                         std::string_view text);

}  // namespace pl::reg
