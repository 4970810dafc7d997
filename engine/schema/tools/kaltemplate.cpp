// kaltemplate DIRECTORY NODE.dbd TMP.dbd: builds the template node that every
// new node is copied from. DIRECTORY gets "perm" (the node dictionary, the
// collation "orvia.ctb" and every data and key file of the node, freshly
// initialised) and "tmp" (the result-set dictionary and its files). The tree
// is built beside DIRECTORY and then put in its place, so a failed build never
// leaves a half-made template behind.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/usage.h"
#include "pl/paths.h"
#include "recorddb/db.h"
#include "schema/nodeinit.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: kaltemplate DIRECTORY NODE.dbd TMP.dbd\n"
    "Builds the template node every new node is copied from in DIRECTORY, from the\n"
    "node's dictionary NODE.dbd and the result-set dictionary TMP.dbd.\n";

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-')
      return MV_UsageRefuse("kaltemplate", std::string("unknown option \"") + argv[i] + "\"", kUsage);
  }
  if (argc != 4) return MV_UsageRefuse("kaltemplate", "three arguments are needed", kUsage);
  std::error_code ec;
  const fs::path target = fs::absolute(argv[1], ec);
  const fs::path node_dbd = fs::absolute(argv[2], ec);
  const fs::path tmp_dbd = fs::absolute(argv[3], ec);
  const fs::path work = target.parent_path() / (target.filename().string() + ".new");
  fs::remove_all(work, ec);
  fs::create_directories(work / "perm", ec);
  if (!ec) fs::create_directories(work / "tmp", ec);
  if (!ec) fs::copy_file(node_dbd, work / "perm" / node_dbd.filename(), ec);
  if (!ec) fs::copy_file(tmp_dbd, work / "tmp" / tmp_dbd.filename(), ec);
  if (ec) {
    std::fprintf(stderr, "kaltemplate: cannot lay out %s: %s\n", work.c_str(), ec.message().c_str());
    return 1;
  }
  // The node's names are ordered without regard to case.
  if (std::FILE* ctb = std::fopen((work / "perm" / "orvia.ctb").c_str(), "wb")) {
    const bool written = std::fputs("ignorecase\n", ctb) >= 0;
    if (std::fclose(ctb) != 0 || !written) ec = std::make_error_code(std::errc::io_error);
  } else {
    ec = std::make_error_code(std::errc::io_error);
  }
  if (ec) {
    std::fprintf(stderr, "kaltemplate: cannot write %s/perm/orvia.ctb\n", work.c_str());
    return 1;
  }

  // The engine names the files from a short directory under the drive root.
  pl::set_drive_root(work.parent_path().string());
  KalNodeDbFailure failure;
  if (kal_init_node_template("/" + work.filename().string(), node_dbd.stem().string(), tmp_dbd.stem().string(),
                             &failure) != 0) {
    // Only a database call's failure carries a status.
    if (failure.db_status != 0)
      std::fprintf(stderr, "kaltemplate: %s: %s\n", failure.step.c_str(),
                   db_status_text(failure.db_status).c_str());
    else std::fprintf(stderr, "kaltemplate: %s\n", failure.step.c_str());
    fs::remove_all(work, ec);
    return 1;
  }
  fs::remove_all(target, ec);
  fs::rename(work, target, ec);
  if (ec) {
    std::fprintf(stderr, "kaltemplate: cannot move %s to %s: %s\n", work.c_str(), target.c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}
