// Making the database of a new node: the template node's files copied into
// the node's directory, emptied again by the engine, and the records every
// node database starts with (host node record, operator items, their rights,
// the id counters, and the set-id counter of the result-set database).
//
// The databases are opened directly in one-user mode, so nothing else may
// have the node open: the services are down while a node is made. One
// database task of the calling thread's own is used and closed again; nothing
// stays open on return. Paths are suite paths (under the installation drive).
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "recorddb/db.h"

// Statuses beside 0 and the engine's (reported as 2, see below).
enum : MV_Status {
  KAL_NODEDB_DB_FAILED = 2,         // a database call failed (its status in the failure)
  KAL_NODEDB_BAD_VERSION = 92677,   // a version other than "A.02.50"
  KAL_NODEDB_BAD_ARGUMENT = 92689,  // node id 0, or a node name that is not 1 or 2 plain characters
  KAL_NODEDB_NO_TASK = 92710,       // no database task could be started
  KAL_NODEDB_DIRECTORY_EXISTS = 92724,
};

struct KalNodeDb {
  std::uint16_t node_id = 0;
  std::string name;  // the node directory below db_dir + "/nodes": 1 or 2 characters
  std::string db_dir = "/users/kalvor/db";
  std::string template_name = "Zezeri";
  std::string db_name = "kalvor";
  std::string tmp_name = "kaltmp";
  std::string version = "A.02.50";
  std::int32_t db_files = 35;
  std::int32_t db_pages = 8;
  std::int32_t db_index_pages = 4;
  // The passwords the system and propagation operators start with (at most
  // 15 characters; empty: none, and then only the engine's own user signs on
  // as them, through the local pipe).
  std::string sysop_password;
  std::string zwsop_password;
};

// What failed: the step's log text and, for a database call, its status.
struct KalNodeDbFailure {
  std::string step;
  DB_STATUS db_status = 0;
};

// Makes the node's directory from the template and writes its first records.
// The directory must not exist yet (92724). On any failure the directory this
// call made is removed again, the failure is logged (a database call as
// "db_ORVIA ERROR <status> -> <step>") and its status returned.
[[nodiscard]] MV_Status kal_init_node_db(const KalNodeDb& node, KalNodeDbFailure* failure = nullptr);

// Reads the host node record of an existing node (its id and version) with
// the node database alone open, in one-user mode; *exists is false (and 0
// returned) when the node's directory holds no database.
[[nodiscard]] MV_Status kal_read_node_host(const KalNodeDb& node, bool* exists, std::uint16_t* node_id,
                                           std::string* version, KalNodeDbFailure* failure = nullptr);

// Builds a template node in the directory `dir`, which holds the two
// dictionaries as "perm/<db_name>.dbd" and "tmp/<tmp_name>.dbd": every data
// and key file of both databases freshly initialised, nothing else written.
[[nodiscard]] MV_Status kal_init_node_template(const std::string& dir, const std::string& db_name,
                                               const std::string& tmp_name, KalNodeDbFailure* failure = nullptr);
