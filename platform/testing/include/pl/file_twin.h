// The test twin of the file door (pl/file_door.h), for tests only: it sees
// every file operation of the process, fails any of them by plan, and models
// a power loss.
//
// The disk it models may flush its whole cache on any file's sync
// (set_device_flush): then a sync also makes durable what any file of the
// device had written back (door::write_back) before it, and door::flush_covers
// says so to the code under test; otherwise each file waits for its own sync.
//
// Power loss. With the journal on, the twin keeps what each write or
// truncation replaced until its file is synced, and each creation, rename and
// removal until its directory is synced. power_loss_now() undoes, newest
// first, everything not yet made durable, as a disk would lose it: unsynced
// contents go back to what they were, a file created or renamed into a
// directory not synced since is gone (or back under its old name), a file
// removed from one comes back. Only what happens while the journal is on is
// kept; everything before counts as durable.
//
// Paths the plan and the observer see are the paths as the caller named them
// (suite paths where the caller had one: "\\db\\orvia.log"); descriptors
// opened before the twin was installed show their native path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pl/file_door.h"

namespace pl {

class FileTwin final : public FileTwinHook {
 public:
  // Installs the twin for the process; the destructor removes it.
  FileTwin();
  ~FileTwin() override;
  FileTwin(const FileTwin&) = delete;
  FileTwin& operator=(const FileTwin&) = delete;

  // ---- Fault plan.
  // Fails the nth call (counted from 1; 0: every call) of `op` whose path
  // matches `pattern` (pl::wildcard_match over the whole path) with errno
  // `err`; kSkipCall instead reports success without doing anything (a
  // deleted line: a skipped directory sync leaves the entries not durable).
  void fail(FileOp op, std::string pattern, int nth, int err);
  // Sees every call before the plan; a non-zero result is the call's
  // verdict (an errno, or kSkipCall). `offset` is the position of a read or
  // write, the length of a truncation, else 0.
  using Observer = std::function<int(FileOp op, std::string_view path, std::int64_t offset)>;
  void observe(Observer observer);
  // Drops the plan and the observer.
  void clear_plan();

  // ---- Power loss.
  void set_journal(bool on);
  void set_device_flush(bool on);
  void power_loss_now();
  // Operations kept for a power loss, not yet made durable.
  std::size_t pending() const;

  // FileTwinHook.
  int before(const FileCall& call) override;
  void after(const FileCall& call) override;
  bool flush_covers(int fd) override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pl
