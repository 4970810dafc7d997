// Damaged nodes for the tests of the check-and-repair utility: a scratch
// installation with a fresh node (node 7, directory "N1", listed in
// "kalvor.ini", with an empty "remotenode.ini") filled through the calendar
// layer with users, events, a group and a task, then named damage, each one function that
// changes the files on disk the way a fault would. The node is closed when
// the constructor returns; nothing holds its files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kaltest/scratch.h"

namespace dbfixtest {

inline constexpr std::uint16_t kNodeId = 7;

class DamagedNode {
 public:
  // With `foreign`, the node also holds one foreign item ({NI:60000,256}),
  // which gives it the foreign-item bin.
  explicit DamagedNode(bool foreign = false);
  DamagedNode(const DamagedNode&) = delete;
  DamagedNode& operator=(const DamagedNode&) = delete;

  const kaltest::ScratchInstall& install() const { return inst_; }
  // The node's perm directory as a suite path and as a native path.
  std::string perm() const { return "/users/kalvor/db/nodes/N1/perm"; }
  std::string native_perm() const { return inst_.drive() + perm(); }
  // A digest of every file of the node, by name.
  std::map<std::string, std::string> Hashes() const;
  int events() const { return events_; }

  // The named damage. Each returns the DBA (file << 24 | slot) of the record
  // it damaged, or the file number for file-level damage.
  std::uint32_t BreakSetChain();       // the second instance of an event points back elsewhere
  std::uint32_t WrongCount();          // an event with two instances says it has one
  std::uint32_t BadDeleteChain();      // the delete chain of item.dat starts at a live record
  std::uint32_t TruncateFile();        // event.dat cut after its first record
  std::uint32_t CutBelowHeader();      // event.dat cut inside its page zero
  std::uint32_t BadRecordId();         // a live item's id names no record type
  std::uint32_t StrayLockBit();        // a live item carries the lock bit
  std::uint32_t DeletedSlotBadLink();  // a deleted item slot links to itself

  // Raw slot access for checks of what a repair wrote.
  std::string ReadSlot(int file, std::uint32_t slot, std::size_t bytes) const;
  std::uint32_t Page0Word(int file, int word) const;

 private:
  void Fill(bool foreign);
  std::string DataPath(int file) const;
  void WriteAt(int file, std::uint64_t offset, const std::string& bytes) const;

  kaltest::ScratchInstall inst_;
  int events_ = 0;
};

// The byte offset of a slot in a data file of the node.
std::uint64_t SlotOffset(int file, std::uint32_t slot);

}  // namespace dbfixtest
