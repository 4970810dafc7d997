// Node creation: choosing the node's directory name, checking every node
// that "kalvor.ini" describes against its database, making the new node's
// database from the template node, and describing it in a numeric section of
// "kalvor.ini", whose [TIMEZONE] checksum it brings up to date with the
// time-zone rules file when that file is there. The services must be down: the databases are opened directly
// in one-user mode. A failed creation leaves no directory of its own behind
// and "kalvor.ini" as it was; a node that is replaced is moved aside first
// (and moved back when the creation fails). Everything blocks on the disk.
#pragma once

#include <cstdint>
#include <string>

#include "base/mv_list.h"
#include "nodeadm/status.h"

// Sizes of the entries of ansi_GetNodeAliases' list.
inline constexpr std::uint32_t kAdmSectionSize = 33;
inline constexpr std::uint32_t kAdmAliasesSize = 33;
inline constexpr std::uint32_t kAdmTimeZoneSize = 20;
inline constexpr std::uint32_t kAdmAliasDataSize = 86;

// Creates (or, with replace 1, rebuilds) the node whose section name is
// `node`; logs its failure.
[[nodiscard]] MV_Status ansi_InitNode(const char* node, const char* aliases, const char* time_zone, int replace);
// The database work of ansi_InitNode. `name` is the new node's name, or
// receives the name of the node replaced (at most 2 characters and NUL).
[[nodiscard]] MV_Status InitDB(std::uint16_t node_id, const char* time_zone, char* name, const char* version,
                               int replace);
// A new list (the caller destroys it) keyed by section name with the
// node's aliases and time zone as data.
[[nodiscard]] MV_Status ansi_GetNodeAliases(MV_ListHandle* list);
void WriteDbErrLog(std::uint32_t log, std::int32_t db_status, const char* text);
// Where node creation keeps the first password of an operator ("sysop",
// "zwsop") of node `node_id`: one line in a file only its owner may read.
[[nodiscard]] std::string OperatorPassWordFile(const char* op, std::uint16_t node_id);

// The name after the greatest of `names` (each a capital letter and a digit
// 1-9) in the order N, A-M, O-Z: "N1" for none; ADM_NO_NAME_LEFT after X9
// and for a greatest name that the sequence never gives (Y or Z).
[[nodiscard]] MV_Status AdmNextNodeName(const std::string* names, std::size_t count, std::string* next);
