// "qlo.ini": reading the keys, applying them only over defaults, in order,
// through the engine calls, and the checks on its location.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbconfig.h"
#include "kaltest/scratch.h"

using namespace rdb;

namespace {

// Records the engine calls made; each answers with the status queued for it.
struct Fake {
  std::vector<std::string> calls;
  DB_STATUS answer = 0;
  DB_STATUS take(std::string what) {
    calls.push_back(std::move(what));
    return answer;
  }
};

Fake* F(void* t) { return static_cast<Fake*>(t); }

QloCalls Calls(Fake& f) {
  QloCalls c;
  c.task = &f;
  c.dbdpath = [](const char* v, void* t) { return F(t)->take(std::string("dbdpath ") + v); };
  c.dbfpath = [](const char* v, void* t) { return F(t)->take(std::string("dbfpath ") + v); };
  c.ctbpath = [](const char* v, void* t) { return F(t)->take(std::string("ctbpath ") + v); };
  c.lockmgr = [](const char* v, void* t) { return F(t)->take(std::string("lockmgr ") + v); };
  c.dbtaf = [](const char* v, void* t) { return F(t)->take(std::string("dbtaf ") + v); };
  c.dblog = [](const char* v, void* t) { return F(t)->take(std::string("dblog ") + v); };
  c.on_opt = [](std::uint32_t b, void* t) { return F(t)->take("on " + std::to_string(b)); };
  c.off_opt = [](std::uint32_t b, void* t) { return F(t)->take("off " + std::to_string(b)); };
  c.lockcomm = [](std::int32_t n, void* t) { return F(t)->take("lockcomm " + std::to_string(n)); };
  c.setfiles = [](std::int32_t n, void* t) { return F(t)->take("setfiles " + std::to_string(n)); };
  c.setpages = [](std::int32_t d, std::int32_t i, void* t) {
    return F(t)->take("setpages " + std::to_string(d) + " " + std::to_string(i));
  };
  c.report = [](DB_STATUS s, void* t) {
    F(t)->calls.push_back("report " + std::to_string(s));
    return s;
  };
  return c;
}

QloIni Read(const std::string& text) {
  kaltest::ScratchDir dir;
  kaltest::WriteFile(dir / "qlo.ini", text);
  QloIni ini;
  dbconfig_read(dir / "qlo.ini", ini);
  return ini;
}

TEST(QloIni, NoFileGivesTheDefaults) {
  kaltest::ScratchDir dir;
  QloIni ini;
  dbconfig_read(dir / "qlo.ini", ini);
  EXPECT_EQ(ini.type, "LMC_NONE");
  EXPECT_EQ(ini.sharetest, 1);
  EXPECT_EQ(ini.maxfiles, -1);
  Fake f;
  QloState s;
  EXPECT_EQ(dbconfig_apply(ini, s, Calls(f)), 0);
  EXPECT_TRUE(s.default_lockmgr_name);
  EXPECT_TRUE(s.default_taf_name);
  // Only the transport (none) and arclogging's "any other value" make calls.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"lockcomm 0", "off 4"}));
  EXPECT_EQ(s.options, 0x4013u);
}

TEST(QloIni, KeysAppliedInOrderOverDefaultsOnly) {
  const QloIni ini = Read(
      "[qlo]\n"
      "DBDPATH=\\dict\\\n"
      "dchainuse=0\n"
      "ignorecase=1\n"
      "truename=0\n"
      "dbtaf=my.taf\n"
      "dblog=\\logs\n"
      "maxfiles=20\n"
      "syncfiles=1\n"
      "trlogging=0\n"
      "maxcachepages=40\n"
      "[LockMgr]\n"
      "name=lm1\n"
      "type=lmc_npipe\n");
  EXPECT_EQ(ini.dbdpath, "\\dict\\");
  Fake f;
  QloState s;
  s.taf_name_empty = false;  // set by the program before the open: kept
  QloCalls calls = Calls(f);
  // A d_on_opt that copies the task's stale words into the state loses nothing.
  static QloState* seen;
  seen = &s;
  calls.on_opt = [](std::uint32_t b, void* t) {
    seen->options = 0x4013;
    return F(t)->take("on " + std::to_string(b));
  };
  EXPECT_EQ(dbconfig_apply(ini, s, calls), 0);
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{"dbdpath \\dict\\", "on 8", "off 2147483649", "lockmgr lm1",
                                      "dblog \\logs\\", "lockcomm 13", "setfiles 20", "off 4", "setpages 40 5"}));
  EXPECT_EQ(s.options & 0x1u, 0u);    // dchainuse off
  EXPECT_NE(s.options & 0x8u, 0u);    // ignorecase on, through d_on_opt
  EXPECT_NE(s.options & 0x100u, 0u);  // syncfiles on
  EXPECT_EQ(s.options & 0x2u, 0u);    // trlogging off
  EXPECT_EQ(s.options2 & 0x1u, 0u);   // truename off
  EXPECT_FALSE(s.default_taf_name);
}

TEST(QloIni, ConditionsAndRefusedValues) {
  const QloIni ini = Read(
      "[qlo]\n"
      "dchainuse=1\n"
      "dblog=\\a_directory_name_of_35_characters_\n"  // 35 characters: too long to append a separator

      "maxovpages=9\n"
      "[lockmgr]\n"
      "Type=bogus\n");
  Fake f;
  f.answer = 0;
  QloState s;
  s.options &= ~0x1u;  // the program turned dchainuse off: the key is not read
  s.transport = 0;
  EXPECT_EQ(dbconfig_apply(ini, s, Calls(f)), 0);
  EXPECT_EQ(s.options & 0x1u, 0u);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"report -35", "report -51", "off 4", "setpages 17 9"}));

  // A transport already chosen, cache sizes already changed: those keys are not read.
  Fake g;
  QloState t;
  t.transport = 2;
  t.data_pages = 30;
  EXPECT_EQ(dbconfig_apply(ini, t, Calls(g)), 0);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"report -35", "off 4"}));
}

TEST(QloIni, StatusIsThatOfTheLastCall) {
  const QloIni ini = Read("[qlo]\ndbdpath=x\n[lockmgr]\nType=LMC_NONE\n");
  Fake f;
  QloState s;
  s.transport = 13;  // Type is not read, so the failing dbdpath stays the status...
  f.answer = -35;
  QloCalls c = Calls(f);
  c.off_opt = [](std::uint32_t, void*) -> DB_STATUS { return 0; };
  // ...until a later call (arclogging's d_off_opt) succeeds.
  EXPECT_EQ(dbconfig_apply(ini, s, c), 0);
  c.off_opt = [](std::uint32_t, void*) -> DB_STATUS { return -1; };
  EXPECT_EQ(dbconfig_apply(ini, s, c), -1);
  EXPECT_EQ(lmc_type_from_name("Lmc_NetBios"), 2);
  EXPECT_EQ(lmc_type_from_name("LMC_FOO"), -1);
}

TEST(QloIni, Location) {
  struct {
    const char* dir;
    DB_STATUS want;
    const char* full;
  } cases[] = {
      {"C:\\work", 0, "C:\\work\\qlo.ini"},
      {"C:\\work\\", 0, "C:\\work\\qlo.ini"},
      {"/opt/kal", 0, "/opt/kal\\qlo.ini"},
      {"C:\\", -28, ""},  // a drive root: too short
      {"work", -28, ""},  // relative
      {"", -28, ""},
      {"C:\\abcdefghijklmnopqrstuvwxyz01234", 0, "C:\\abcdefghijklmnopqrstuvwxyz01234\\qlo.ini"},  // 34
      {"C:\\abcdefghijklmnopqrstuvwxyz012345", -35, ""},     // 35 before the "\"
      {"C:\\abcdefghijklmnopqrstuvwxyz0123456\\", -35, ""},  // 36 or more
  };
  for (const auto& c : cases) {
    std::string full;
    EXPECT_EQ(dbconfig_inidir(c.dir, full), c.want) << c.dir;
    if (c.want == 0) {
      EXPECT_EQ(full, c.full) << c.dir;
    }
  }
}

}  // namespace
