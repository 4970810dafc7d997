// The parsed form of a schema description, between the parser and the layout.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "schema.h"

namespace rdb {

namespace schema {

struct Field {
  std::string name;
  int line = 0;
  char type = 0;  // c s i l f F d g
  int dims[3] = {0, 0, 0};
  bool is_unsigned = false;
  int at = -1;          // explicit offset in the record data or the group, -1: the natural one
  char key_type = 'n';  // 'n', 'u' unique, 'd' duplicates allowed
  bool optional = false;
  std::string key_file;
  std::vector<Field> members;  // a group's fields
};

struct Component {
  std::string field;
  char order = 'a';
  int line = 0;
};

struct Compound {
  std::string name;
  int line = 0;
  char key_type = 'u';
  bool optional = false;
  std::string key_file;
  std::vector<Component> components;
};

struct Record {
  std::string name;
  int line = 0;
  std::string file;
  bool system = false;
  bool timestamped = false;
  std::vector<Field> fields;
  std::vector<Compound> compounds;
};

struct Member {
  std::string record;
  std::vector<std::string> sort;
  int line = 0;
};

struct Set {
  std::string name;
  int line = 0;
  std::string owner;
  char order = 'l';
  bool timestamped = false;
  std::vector<Member> members;
};

struct File {
  std::string name;
  int line = 0;
  char type = 'd';
  int page = 0;       // 0: the schema's page size
  int slots = 0;      // 0: as many as fit
  int slot_size = 0;  // 0: what the records or keys need
  bool is_static = false;
};

struct Schema {
  int page = 1024;
  int page_line = 0;
  std::vector<File> files;
  std::deque<Record> records;  // deques: the parser keeps pointers to the last one
  std::deque<Set> sets;
};

// Each returns false with `err` set on the first fault.
bool parse(std::string_view text, std::string_view source, Schema& out, SchemaError& err);
bool layout(const Schema& schema, std::string_view source, DictImage& out, SchemaError& err);

}  // namespace schema

}  // namespace rdb
