// Test scaffolding: the built template node installed into a scratch
// installation drive, and a fresh node made from it in one call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kaltest/scratch.h"
#include "recorddb/db.h"
#include "schema/nodeinit.h"

namespace kaltest {

// Where the build put the template node.
inline std::string NodeTemplateDir() { return KAL_NODE_TEMPLATE_DIR; }

// Copies the template node to "/users/kalvor/db/nodes/Zezeri" of the drive.
inline void InstallNodeTemplate(const ScratchInstall& inst) {
  namespace fs = std::filesystem;
  const fs::path to = fs::path(inst.drive()) / "users/kalvor/db/nodes/Zezeri";
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::create_directories(fs::path(inst.drive()) / "users/kalvor/db/tmp", ec);
  fs::copy(NodeTemplateDir(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "cannot install the node template: " << ec.message();
}

// Installs the template (when missing) and makes node `node_id` in the
// directory "/users/kalvor/db/nodes/<name>"; returns that directory.
inline std::string MakeNode(const ScratchInstall& inst, std::uint16_t node_id, const std::string& name = "N1") {
  if (!std::filesystem::exists(inst.drive() + "/users/kalvor/db/nodes/Zezeri")) InstallNodeTemplate(inst);
  KalNodeDb node;
  node.node_id = node_id;
  node.name = name;
  KalNodeDbFailure failure;
  EXPECT_EQ(kal_init_node_db(node, &failure), 0u) << failure.step << " " << failure.db_status;
  return node.db_dir + "/nodes/" + name;
}

// Sets a task's paths for the node directory `dir` (a suite path) as the
// engine does, the activity file and logs in "/users/kalvor/db/tmp", and
// opens the node and its result-set database ("perm\\kalvor;tmp\\kaltmp") in
// `mode`. For mode "s", give the task a user id and a lock manager first.
[[nodiscard]] inline DB_STATUS OpenNode(TASK_HANDLE* task, const std::string& dir, const char* mode = "o") {
  const std::string perm = dir + "/perm";
  DB_STATUS st = d_ctbpath(perm.c_str(), task);
  if (st == 0) st = d_dbdpath(dir.c_str(), task);
  if (st == 0) st = d_dbfpath(dir.c_str(), task);
  if (st == 0) st = d_dbtaf("/users/kalvor/db/tmp/orvia.taf", task);
  if (st == 0) st = d_dblog("/users/kalvor/db/tmp/", task);
  if (st == 0) st = d_open("perm\\kalvor;tmp\\kaltmp", mode, task);
  return st;
}

}  // namespace kaltest
