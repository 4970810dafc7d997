// A real engine on a node kaldbfix has mended: a damaged node (a broken
// set chain and a wrong count), a fix run and a clean check with the real
// passes, then the node moved into an engine installation and kalengd
// started on it beside its lock manager, with a client section CLT that
// reaches it. Kept apart from the engine's headers, whose record types share
// names with the client's identifiers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dbfixtest {

class MendedEngine {
 public:
  MendedEngine();
  ~MendedEngine();
  MendedEngine(const MendedEngine&) = delete;
  MendedEngine& operator=(const MendedEngine&) = delete;

  // The engine's log, for a failing test's message.
  std::string Log() const;

  static constexpr const char* kIni = "/users/kalvor/misc/client.ini";
  static constexpr const char* kSection = "CLT";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbfixtest
