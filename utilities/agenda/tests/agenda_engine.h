// A real engine for the agenda programs' tests: the client tests' engine
// with the section the programs read ("UTL" of kalvor.ini, reaching the
// engine through the local pipe by this machine's name) and an empty
// "user.ini", so that new users take the built-in settings; and what the
// tests of the agenda cores do on it alike.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "agenda_run.h"
#include "client/events.h"
#include "client/items.h"
#include "client_fixture.h"
#include "kaltest/scratch.h"
#include "pl/net.h"

// What a core (kalcpuex, kalcprex) did with an argument vector: its status,
// the outcome it reported and what it printed.
struct CoreResult {
  MV_Status status = 0;
  MV_Status outcome = 0;
  std::string out;
};
using AgendaCore = MV_Status (*)(int argc, char** argv, MV_Status* outcome);

// Runs the core in this process on the words as its argument vector, its
// standard output captured.
inline CoreResult RunCore(AgendaCore core, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  CoreResult r;
  testing::internal::CaptureStdout();
  r.status = core(static_cast<int>(words.size()), argv.data(), &r.outcome);
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

class AgendaEngine : public clienttest::ClientEngine {
 protected:
  void SetUp() override {
    ClientEngine::SetUp();
    if (HasFatalFailure()) return;
    std::string host;
    ASSERT_TRUE(pl::host_name(host));
    const std::string ini = run_->Drive() + "/users/kalvor/misc/kalvor.ini";
    kaltest::WriteFile(ini, kaltest::ReadFile(ini) + "[UTL]\nservice = kaleng\nhost = " + host +
                                "\ntmp_dir = /users/kalvor/tmp\nsocketfile = kaleng.sck\ntr_timeout = 30\n");
    kaltest::WriteFile(run_->Drive() + "/users/kalvor/misc/user.ini", "[GEN]\n");
  }

  // Dates are read by the zone's rules for their year: Greenwich all year.
  void GreenwichAllYear() {
    kaltest::WriteFile(run_->Drive() + "/users/kalvor/misc/timezone.ini",
                       "[GMT]\nindex = 2\nname = Greenwich\ncountry = UK\n"
                       "begin1 = 0 3 25 3 1991-2099 0 GMT0\nend1 = 0 3 25 10 1991-2099 0 GMT0\n");
  }

  // A folder of the installation for the test's own files.
  std::string WorkDir() {
    const std::string dir = run_->Drive() + "/work";
    std::filesystem::create_directories(dir);
    return dir;
  }

  // After a failure, the programs' logs tell what they did.
  void ShowLogsIfFailed(std::initializer_list<const char*> logs) {
    if (!HasFailure() || run_ == nullptr) return;
    for (const char* log : logs)
      std::cerr << log << ":\n" << kaltest::ReadFile(run_->Drive() + "/users/kalvor/log/" + log);
  }

  KalItem Record(const XItemId& id) {
    KalItem item{};
    EXPECT_EQ(ItemGetById(ba_, &id, &item), 0u);
    return item;
  }

  // The titles of the item's instances in the weeks around
  // clienttest::kWednesday10, sorted.
  std::vector<std::string> Titles(const XItemId& who) {
    std::vector<std::string> titles;
    std::uint32_t set = 0, count = 0;
    std::uint8_t more = 0;
    EXPECT_EQ(EvInstSelectForOwner(ba_, 0, 0, 0, &who, clienttest::kWednesday10 - 14 * 1440,
                                   clienttest::kWednesday10 + 14 * 1440, nullptr, 0, &set, &count, &more, nullptr),
              0u);
    if (count == 0) return titles;
    MV_ListHandle events = nullptr, instances = nullptr, attendances = nullptr;
    std::uint32_t minVol = 0;
    std::uint8_t end = 0;
    EXPECT_EQ(EvInstEnum(ba_, KAL_ENUM_FIRST, 0, set, 100, &events, &instances, &attendances, &minVol, &end), 0u);
    XEventId id{};
    KalEvent ev{};
    for (MV_Status st = MV_ListGetFirst(events, &id, &ev); st == 0; st = MV_ListGetNext(events, &id, &ev))
      titles.emplace_back(ev.title);
    for (MV_ListHandle* l : {&events, &instances, &attendances}) (void)MV_ListDestroy(l);
    std::sort(titles.begin(), titles.end());
    return titles;
  }

  const XItemId sysop_{KAL_SYSOP_ITEM, 1};
};
