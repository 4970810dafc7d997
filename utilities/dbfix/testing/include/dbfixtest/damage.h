// Damaged nodes for the tests of the check-and-repair utility: a scratch
// installation with a fresh node (node 7, directory "N1", listed in
// "kalvor.ini", with an empty "remotenode.ini") filled through the calendar
// layer with users, events, a group and a task (or, from a seed, random
// calendar data), then named damage, each one function that changes the
// files on disk the way a fault would. The node is closed when the
// constructor returns; nothing holds its files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kaltest/scratch.h"

namespace dbfix {
struct Eb;
struct Record;
}  // namespace dbfix

namespace dbfixtest {

inline constexpr std::uint16_t kNodeId = 7;

struct Contents {
  // One foreign item ({NI:60000,256}), which gives the node the foreign-item bin.
  bool foreign = false;
  // The first event has a comment stream of several blocks.
  bool stream = false;
  // Not 0: the users, events, instances, attendees and comment streams are
  // drawn from it instead of the fixed ones.
  std::uint32_t seed = 0;
};

// One event as it was made: its id, its owner item, the items attending it
// and its comment stream (0: none).
struct MadeEvent {
  std::uint32_t id = 0;
  std::uint16_t owner = 0;
  std::vector<std::uint16_t> attendees;
  std::uint32_t comment = 0;
};

class DamagedNode {
 public:
  explicit DamagedNode(bool foreign = false) : DamagedNode(Contents{foreign, false, 0}) {}
  explicit DamagedNode(const Contents& contents);
  DamagedNode(const DamagedNode&) = delete;
  DamagedNode& operator=(const DamagedNode&) = delete;

  const kaltest::ScratchInstall& install() const { return inst_; }
  // The node's perm directory as a suite path and as a native path.
  std::string perm() const { return "/users/kalvor/db/nodes/N1/perm"; }
  std::string native_perm() const { return inst_.drive() + perm(); }
  // A digest of every file of the node, by name.
  std::map<std::string, std::string> Hashes() const;
  int events() const { return static_cast<int>(made_.size()); }
  // Every event made, read back through the calendar layer as its owner
  // reads it: by event id, a text of its title, owner, comment stream and
  // its bytes, instances and attendees. An event the layer does not find is
  // absent.
  std::map<std::uint32_t, std::string> Events() const;
  const std::vector<MadeEvent>& made() const { return made_; }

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
  std::uint32_t BadAddressWord();      // the first attendee's address word names the second
  std::uint32_t OrphanInstances();     // instances 3 and 5 name an event that does not exist
  std::uint32_t CutStreamChain();      // the first block of the first stream points into the item file
  std::uint32_t WrongBlockCount();     // the first stream counts one block more than its chain has
  // One to four bytes of a live event, instance or attendee slot, chosen by
  // the seed, overwritten with bytes drawn from it.
  std::uint32_t ScrambleRecord(std::uint32_t seed);

  // Raw slot access for checks of what a repair wrote.
  std::string ReadSlot(int file, std::uint32_t slot, std::size_t bytes) const;
  std::uint32_t Page0Word(int file, int word) const;

 private:
  void Fill(const Contents& contents);
  std::uint32_t FirstStream() const;
  std::string DataPath(int file) const;
  void WriteAt(int file, std::uint64_t offset, const std::string& bytes) const;

  kaltest::ScratchInstall inst_;
  std::vector<MadeEvent> made_;
};

// The byte offset of a slot in a data file of the node.
std::uint64_t SlotOffset(int file, std::uint32_t slot);

// Changes (or with `fix` false only reads) the node through the utility's
// own primitives: the body gets the pass's environment with the database
// open, for update in fix mode.
void Edit(const DamagedNode& node, const std::function<void(dbfix::Eb&)>& body, bool fix = true);
// Reads the first live record of the type for which `match` holds.
bool FindRecord(dbfix::Eb& eb, dbfix::Record& rec, std::uint16_t type,
                const std::function<bool(const dbfix::Record&)>& match);

}  // namespace dbfixtest
