// The schema builder: compiles a schema description (a readable text file of
// files, record types, fields, keys, compound keys and sets) into a dictionary
// image that dict_encode() writes in the stored form.
//
// The builder lays out record slots and key slots itself and refuses, with
// "source:line: message", anything the engine could not hold: keys longer
// than a key slot, slots that do not fit a page, too few key slots per page,
// unknown names and the like. The language is described in
// recorddb/tools/README.md. Nothing here blocks; the image belongs to the caller.
#pragma once

#include <string>
#include <string_view>

#include "dict.h"

namespace rdb {

struct SchemaError {
  std::string source;
  int line = 0;  // 0: the schema as a whole
  std::string message;

  std::string text() const;  // "source:line: message"
};

// Compiles `text`; `source` names it in messages. Returns true and fills
// `out` (names included), or false with `err` set and `out` untouched.
bool schema_compile(std::string_view text, std::string_view source, DictImage& out, SchemaError& err);

}  // namespace rdb
