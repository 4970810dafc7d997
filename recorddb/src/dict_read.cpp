#include "dict.h"

SchemaCounts schema_counts(const SchemaTables&) { return {}; }
void schema_truncate(SchemaTables&, const SchemaCounts&) {}
DB_STATUS dict_decode(std::span<const std::byte>, bool, DictImage&, std::string*) { return -21; }
DB_STATUS dict_check(const DictImage&, std::string*) { return -21; }
std::vector<std::byte> dict_encode(const DictImage&) { return {}; }
DB_STATUS dict_read(std::string_view, SchemaTables&, DB_ENTRY&, std::int32_t&, std::string*) { return -4; }
DB_STATUS dict_append(const DictImage&, SchemaTables&, DB_ENTRY&, std::int32_t&, std::string*) { return -21; }
