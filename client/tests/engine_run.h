// A real engine for the client's tests: a scratch installation with a
// fresh node 1, its lock manager and kalengd, started as the engine's own
// tests start them, and a client section CLT that reaches it. Kept apart
// from the engine's headers, whose record types share names with the
// client's identifiers.
#pragma once

#include <memory>
#include <string>

namespace clienttest {

class EngineRun {
 public:
  EngineRun();
  ~EngineRun();
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  // The installation's drive (native path of the suite root).
  std::string Drive() const;
  // The engine's log, for a failing test's message.
  std::string Log() const;

  static constexpr const char* kIni = "/users/kalvor/misc/client.ini";
  static constexpr const char* kSection = "CLT";
  // The engine's secret for the synchronising requests' guards.
  static constexpr const char* kSynchGuard = "client-test-synch-secret";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace clienttest
