// kalschema SCHEMA DICTIONARY: compiles a schema description into a
// dictionary file. The language is described in README.md beside this file.
#include <cstdio>
#include <string>

#include <vector>

#include "pl/fs.h"
#include "recorddb/schema.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kalschema SCHEMA DICTIONARY.dbd\n");
    return 2;
  }
  std::string text;
  if (!pl::read_text_file(argv[1], text)) {
    std::fprintf(stderr, "kalschema: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::byte> bytes;
  std::string error;
  if (!db_compile_schema(text, argv[1], bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!pl::replace_file(argv[2], {reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    std::fprintf(stderr, "kalschema: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
