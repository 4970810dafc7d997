// keybuild DATABASE: makes the key files of the node database in the working
// directory (a node's perm directory) again from its data files. kaldbfix
// starts it once its passes are done; its error output goes to keybuild.log.
// Exit status 0 when every key is back, 1 otherwise, 2 for a bad command line.
#include <cstdio>
#include <cstring>

#include "recorddb/db.h"
#include "recorddb/records.h"

namespace {

constexpr std::size_t kMaxDbName = 8;

constexpr const char* kUsage =
    "usage: keybuild DATABASE\n"
    "Makes every key file of the node database DATABASE (\"kalvor\") in the working\n"
    "directory, a node's perm directory, anew from its data files. kaldbfix -k\n"
    "starts it there while the services are down. Exit status 0 when every key\n"
    "is back, 1 otherwise, 2 for a bad command line.\n";

int failed(const char* step, DB_STATUS st) {
  std::fprintf(stderr, "keybuild: %s failed: %s\n", step, db_status_text(st).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // A database name, never a path: the files are those of the working directory.
  if (argc != 2 || std::strlen(argv[1]) == 0 || std::strlen(argv[1]) > kMaxDbName ||
      std::strpbrk(argv[1], "/\\:.") != nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  TASK_HANDLE task{};
  if (DB_STATUS st = dt_opentask(&task); st != 0) return failed("dt_opentask", st);
  const struct {
    const char* step;
    DB_STATUS (*set)(const char*, TASK_HANDLE*);
  } paths[] = {{"d_ctbpath", d_ctbpath}, {"d_dbdpath", d_dbdpath}, {"d_dbfpath", d_dbfpath}};
  for (const auto& p : paths) {
    if (DB_STATUS st = p.set(".", &task); st != 0) return failed(p.step, st);
  }
  if (DB_STATUS st = d_open(argv[1], "o", &task); st != 0) return failed("d_open", st);
  const DB_STATUS built = d_keybuild(&task, 0);
  const DB_STATUS closed = d_close(&task);
  (void)dt_closetask(&task);
  if (built != 0) return failed("d_keybuild", built);
  if (closed != 0) return failed("d_close", closed);
  std::fputs("keybuild: key files rebuilt\n", stderr);
  return 0;
}
