// A node of many events, for the tests and the benchmark of the utility at
// size: a scratch installation laid out as for DamagedNode (node 7,
// directory "N1"), two users, and `events` events of the first user, each
// with one instance both users attend, all made and read through the
// calendar layer. The node is closed between calls; nothing holds its files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kaltest/scratch.h"

namespace dbfixtest {

class LargeNode {
 public:
  explicit LargeNode(int events);
  LargeNode(const LargeNode&) = delete;
  LargeNode& operator=(const LargeNode&) = delete;

  const kaltest::ScratchInstall& install() const { return inst_; }
  std::string perm() const { return "/users/kalvor/db/nodes/N1/perm"; }
  std::string native_perm() const { return inst_.drive() + perm(); }

  // Copies the key rebuild program into the installation and names it in
  // "kalvor.ini", for the modes of kaldbfix that end with a key rebuild.
  void UseKeyBuild(const std::string& program) const;
  // Deletes the second, fourth, ... event through the calendar layer.
  void DeleteEverySecond();
  // Every event still there as the calendar layer reads it back: the bytes
  // of the event, its instances and its attendances, by event id; one that
  // does not read is missing from the map.
  std::map<std::uint32_t, std::string> ReadBack() const;
  // The bytes of the node's data files together.
  std::uint64_t DataBytes() const;

 private:
  void Fill(int events);

  kaltest::ScratchInstall inst_;
  std::vector<std::uint32_t> ids_;  // the events made, in order
};

}  // namespace dbfixtest
