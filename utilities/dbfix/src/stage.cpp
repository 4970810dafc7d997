// The compaction's stage: copies, commit mark, renames, recovery.
#include "dbfix/stage.h"

#include <string>
#include <vector>

#include "pl/fs.h"

namespace dbfix {
namespace {

// Replaces the data files of the current directory in a way that survives an interruption.
// stage_prepare copies files into the stage, stage_commit syncs them, sets the mark and hands over
// to stage_recover, which moves them out. The mark alone decides whether a stage found later is
// finished or thrown away.
constexpr const char* kCommitMark = "defrag.new/commit";

std::string staged(const std::string& name) { return std::string(kStageDir) + "/" + name; }

bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The regular files of a directory.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<pl::DirEntry> all;
  std::vector<std::string> out;
  if (!pl::list_dir(dir + "/*", all)) return out;
  for (const pl::DirEntry& e : all) {
    if ((e.attributes & pl::kAttrDirectory) != 0 || e.is_symlink) continue;
    out.push_back(e.name);
  }
  return out;
}

bool exists(const std::string& path) {
  pl::DirEntry e;
  return pl::stat_path(path, e);
}

bool sync_file(const std::string& path) {
  pl::File f;
  return f.open(path, pl::kReadWrite, pl::kShareAll, pl::Disposition::kOpenExisting) && f.sync();
}

}  // namespace

bool stage_discard() {
  bool ok = true;
  for (const std::string& n : files_in(kStageDir)) ok = pl::remove_file(staged(n)) && ok;
  if (exists(kStageDir)) ok = pl::remove_dir(kStageDir) && ok;
  return ok;
}

bool stage_recover() {
  if (!exists(kStageDir)) return true;
  if (!exists(kCommitMark)) return stage_discard();
  // Committed: every data file still in the stage is the newer one.
  bool ok = true;
  for (const std::string& n : files_in(kStageDir)) {
    // This can be repeated: files moved by an interrupted run are gone from the stage, so only the
    // rest are renamed.
    if (ends_with(n, ".dat")) ok = pl::rename_file(staged(n), n) && ok;
  }
  // The renames must be durable before the mark goes, or a half-moved set could no longer be
  // finished. A failure keeps the stage for another try.
  ok = ok && pl::sync_dir(".");
  return ok && stage_discard();
}

bool stage_prepare() {
  // A committed stage would be discarded here too, so stage_recover has to run first.
  if (!stage_discard() || !pl::make_dir(kStageDir)) return false;
  for (const std::string& n : files_in(".")) {
    if (ends_with(n, ".key")) continue;
    if (!pl::copy_file(n, staged(n))) {
      (void)stage_discard();  // the failed copy is what is reported
      return false;
    }
  }
  return true;
}

bool stage_commit() {
  for (const std::string& n : files_in(kStageDir)) {
    if (ends_with(n, ".dat") && !sync_file(staged(n))) return false;
  }
  // The data must reach the disk before the mark that vouches for it.
  if (!pl::sync_dir(kStageDir)) return false;
  {
    pl::File mark;
    if (!mark.open(kCommitMark, pl::kReadWrite, pl::kShareAll, pl::Disposition::kCreateAlways) || !mark.sync())
      return false;
  }
  if (!pl::sync_dir(kStageDir)) return false;
  return stage_recover();
}

}  // namespace dbfix
