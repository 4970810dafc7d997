// A real engine on a node kaldbfix has mended: a damaged node (by default a
// broken set chain and a wrong count, mended by a fix run; or what the test
// does to it), a clean check with the real passes, then the node moved into
// an engine installation and kalengd started on it beside its lock manager,
// with a client section CLT that reaches it. Kept apart from the engine's
// headers, whose record types share names with the client's identifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dbfixtest {

class DamagedNode;

class MendedEngine {
 public:
  // Damages and mends the node; it runs the suite's key rebuild program.
  using Mend = std::function<void(DamagedNode&)>;
  explicit MendedEngine(const Mend& mend = nullptr);
  ~MendedEngine();
  MendedEngine(const MendedEngine&) = delete;
  MendedEngine& operator=(const MendedEngine&) = delete;

  // Instances without an event deleted by a fix run, then the node
  // compacted (the instance file: live slots 1, 2, 4 and 6 become 1 to 4)
  // and its keys rebuilt.
  static void FixAndCompact(DamagedNode& node);
  // Bytes appended to the system file and the host node file after their
  // record's page, cut back by a fix run that goes on to the key rebuild.
  static void FixTails(DamagedNode& node);

  // The engine's log, for a failing test's message.
  std::string Log() const;

  static constexpr const char* kIni = "/users/kalvor/misc/client.ini";
  static constexpr const char* kSection = "CLT";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbfixtest
