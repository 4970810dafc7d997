// The daemon tests' fixture: a scratch installation with a "kalvor.ini", the
// daemon's log, and a node source that hands out remote-node records and
// resolves a few host names without an engine or a resolver.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "kaltest/scratch.h"
#include "snc_daemon.h"

namespace snctest {

inline constexpr const char* kIni = "/users/kalvor/misc/kalvor.ini";

inline KalRemoteNode Record(std::uint16_t node, const char* host, const char* service, std::uint8_t count) {
  KalRemoteNode r{};
  r.nodeId = node;
  r.flag = count;
  r.accessMethod = 2;
  std::strncpy(r.host, host, sizeof r.host - 1);
  std::strncpy(r.service, service, sizeof r.service - 1);
  return r;
}

class FakeNodes final : public SncNodeSource {
 public:
  std::vector<std::uint16_t> localNodes = {1};
  MV_Status localFailure = 0;  // what LocalNodes answers when not 0
  std::map<std::uint16_t, std::vector<KalRemoteNode>> records;
  std::map<std::string, std::uint32_t> hosts = {{"peer1", 0x0A000001},
                                                {"peer2", 0x0A000002},
                                                {"10.0.0.1", 0x0A000001},
                                                {"127.0.0.1", 0x7F000001}};

  MV_Status LocalNodes(const SncContext&, std::vector<std::uint16_t>* nodes) override {
    if (localFailure != 0) return localFailure;
    *nodes = localNodes;
    return 0;
  }
  MV_Status RemoteNodes(const SncContext&, std::uint16_t node, const std::string&, std::uint16_t,
                        std::vector<KalRemoteNode>* out) override {
    *out = records[node];
    return 0;
  }
  MV_Status Resolve(const std::string& name, std::uint32_t* address) override {
    auto it = hosts.find(name);
    if (it == hosts.end()) return 1;
    *address = it->second;
    return 0;
  }
};

// Masks the record head's date and process lines, which change from run to run.
inline std::string MaskLog(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + at, end - at);
    if (line.starts_with("DATE = ")) out += "DATE = *\n";
    else if (line.starts_with("PID = ")) out += "PID = *\n";
    else out += line;
    at = end;
  }
  return out;
}

// One message record of the log as the fixture writes it by hand.
inline std::string LogRecord(const std::string& text) {
  return std::string(79, '-') + "\nDATE = *\nPID = *\n" + text + "\n";
}

class SncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EnableLogging(nullptr), 0u);
    ASSERT_EQ(SetLog(MASTER_LOG, 1, "\\snc.log"), 0u);
    SncNodeSourceSet(&nodes_);
    context_.iniFile = kIni;
    context_.section = "SNC";
  }
  void TearDown() override {
    SncNodeSourceSet(nullptr);
    (void)DisableLogging();
  }

  void Ini(const std::string& text) { kaltest::WriteFile(install_.drive() + kIni, text); }
  std::string Log() const { return MaskLog(kaltest::ReadFile(install_.drive() + "/snc.log")); }
  void ClearLog() const { kaltest::WriteFile(install_.drive() + "/snc.log", ""); }

  const SncService* Pool(const std::string& host, const std::string& id) const {
    for (const SncHost& h : context_.hostlist)
      if (h.hostName == host)
        for (const SncService& s : h.servicelist)
          if (s.serviceId == id) return &s;
    return nullptr;
  }

  kaltest::ScratchInstall install_;
  FakeNodes nodes_;
  SncContext context_;
};

}  // namespace snctest
