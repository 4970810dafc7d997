// The setup libraries on a scratch installation and a scratch account root,
// called the way an installer and an uninstaller call them: loaded at run
// time and reached by the names of their exports.
#include <dlfcn.h>
#include <sys/xattr.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "adm_fixture.h"
#include "base/profile.h"
#include "pl/registry.h"
#include "uninstall/uninstall.h"
#include "zvxinstall/zvxinstall.h"

namespace {

// One loaded library and its exports by name.
class Loaded {
 public:
  // RTLD_NOW resolves the library's functions while loading, so an unresolved one shows as a
  // failed load and not in the middle of a test. RTLD_LOCAL keeps its exports out of the lookup of
  // libraries loaded later.
  explicit Loaded(const char* path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  // Pointers obtained through Get must not be called after this, as the library may be unmapped.
  ~Loaded() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // A copy would hold the same handle and close it a second time.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  template <typename F>
  F* Get(const char* name) {
    // Check ok() first: with a null handle dlsym on Linux searches the program's own global
    // symbols instead of failing. The cast trusts F, so a signature that differs from the export
    // is not noticed by the compiler.
    return reinterpret_cast<F*>(::dlsym(handle_, name));
  }
  bool ok() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

TEST(TimeZones, ZonesAndRegionsFromTheZoneFile) {
  kaltest::ScratchInstall install;
  // The sections cover a zone with several regions, one without an index, one with index 0, and a
  // key spelled "Index" to show that case does not matter.
  kaltest::WriteFile(install.drive() + "/users/kalvor/misc/timezone.ini",
                     "[EST5EDT]\nindex = 5\ncountry = United States, Canada\nother1 = Bermuda\n"
                     "[NOINDEX]\ncountry = Nowhere\n"
                     "[ZERO]\nindex = 0\ncountry = Zeroland\n"
                     "[PST8PDT]\nIndex = 8\ncountry = USA West\n");
  ::setenv("TZ", "America/Los_Angeles", 1);
  TZRegionContext c{};
  ASSERT_EQ(TZRegionContextCreate(&c), 0u);
  char zone[kTzNameSize], region[kRegionNameSize];
  EXPECT_EQ(GetTZString(&c, zone), 0u);
  // TZ names Los Angeles, which the table maps to PST8PDT; its main region, id 0x10008, follows
  // from the index.
  EXPECT_STREQ(zone, "PST8PDT");
  EXPECT_EQ(GetRegionString(&c, region), 0u);
  EXPECT_STREQ(region, "USA West");

  struct Row {
    std::uint32_t id;
    const char* name;
  };
  std::vector<std::string> zones;
  for (MV_Status st = GetFirstTZString(&c, zone); st == 0; st = GetNextTZString(&c, zone)) zones.push_back(zone);
  // The order is by index, 0, 5 and 8, and not the file's order, where EST5EDT comes first.
  EXPECT_EQ(zones, (std::vector<std::string>{"ZERO", "EST5EDT", "PST8PDT"}));
  // "Bermuda" carries the main bit like "United States" because it is the first name of its own
  // key; "Canada" is second in its value and has the bare index.
  const Row regions[] = {{0x10005, "United States"}, {5, "Canada"}, {0x10005, "Bermuda"}, {0x10008, "USA West"}};
  for (const Row& r : regions) {
    std::uint32_t id = 0;
    EXPECT_EQ(FindListData(c.regions, &id, r.name), 0u) << r.name;
    EXPECT_EQ(id, r.id) << r.name;
  }
  std::uint32_t id = 0;
  // Neither region was loaded: "Zeroland" belongs to index 0 and "Nowhere" to a section without an
  // index.
  EXPECT_EQ(FindListData(c.regions, &id, "Zeroland"), std::uint32_t{MV_LIST_END});
  EXPECT_EQ(FindListData(c.regions, &id, "Nowhere"), std::uint32_t{MV_LIST_END});

  // Region id 5 leads to zone index 5, so choosing a region changes the zone from PST8PDT to
  // EST5EDT.
  EXPECT_EQ(SetRegionString(&c, "Canada"), 0u);
  EXPECT_EQ(GetTZString(&c, zone), 0u);
  EXPECT_STREQ(zone, "EST5EDT");
  // The call reports that no region was found, yet the unknown name becomes the current zone.
  EXPECT_EQ(SetTZString(&c, "MARS"), std::uint32_t{MV_LIST_END});
  EXPECT_EQ(GetTZString(&c, zone), 0u);
  EXPECT_STREQ(zone, "MARS");
  EXPECT_EQ(TZRegionContextCreate(nullptr), std::uint32_t{TZ_NO_CONTEXT});
  EXPECT_EQ(TZRegionContextFree(&c), 0u);

  ::setenv("TZ", "Europe/Paris", 1);
  ASSERT_EQ(TZRegionContextCreate(&c), 0u);  // not in the table: the Eastern zone
  EXPECT_EQ(GetTZString(&c, zone), 0u);
  EXPECT_STREQ(zone, "EST5EDT");
  EXPECT_EQ(TZRegionContextFree(&c), 0u);
  ::unsetenv("TZ");
}

TEST(Installer, NamesAndNodeIds) {
  // Room for the 15 characters a lock manager name can have and its null.
  char name[16];
  EXPECT_EQ(LockManagerNameFrom("SRV-01_A", name), 6);
  EXPECT_STREQ(name, "srv01a");
  kaltest::ScratchInstall install;
  // Starts at a value that is no expected result, so that a call which did not write it would
  // show.
  std::uint32_t id = 1;
  EXPECT_EQ(GetFirstValidNodeId(&id), 0);
  EXPECT_EQ(id, 10000u);  // no "kalvor.ini"
  // "[SYS]" is not numeric and counts as no node; after 10005 comes 10006, with the gap from 10001
  // left unused; after 20000 there is no id and the result is 0.
  const struct {
    const char* sections;
    std::uint32_t next;
  } cases[] = {{"[SYS]\n", 10000}, {"[10000]\n[10005]\n", 10006}, {"[20000]\n", 0}};
  for (const auto& c : cases) {
    kaltest::WriteFile(install.drive() + kKalvorIni, c.sections);
    EXPECT_EQ(GetFirstValidNodeId(&id), 0);
    EXPECT_EQ(id, c.next) << c.sections;
  }
  // Uses the file of the last case, where "[20000]" is the only section.
  EXPECT_EQ(NodeExists("20000"), 1);
  EXPECT_EQ(NodeExists("20001"), 0);
}

// Runs the real useradd and usermod against a scratch root given by the prefix variable, so the
// machine's own accounts are not touched. The four files are the account database those tools work
// on.
TEST(Installer, AccountsOnAScratchRoot) {
  kaltest::ScratchDir root;
  kaltest::WriteFile(root / "etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  kaltest::WriteFile(root / "etc/group", "root:x:0:\nkalgrp:x:990:\n");
  kaltest::WriteFile(root / "etc/shadow", "root:*:19000:0:99999:7:::\n");
  kaltest::WriteFile(root / "etc/gshadow", "root:*::\nkalgrp:!::\n");
  ::setenv(kAccountPrefixVariable, root.str().c_str(), 1);
  EXPECT_EQ(UserExists("kalvor"), std::uint32_t{ACCOUNT_NO_SUCH_USER});
  EXPECT_EQ(UserExists(""), std::uint32_t{ACCOUNT_MISSING_ARGUMENT});
  // The null home is refused before a tool runs; the account is made only by the next call.
  EXPECT_EQ(SetupUserAccount("kalvor", "pw", nullptr, "kalgrp", "c"), std::uint32_t{ACCOUNT_MISSING_ARGUMENT});
  ASSERT_EQ(SetupUserAccount("kalvor", "pw", "/home/kalvor", "kalgrp", "Calendar services"), 0u);
  EXPECT_EQ(UserExists("kalvor"), 0u);
  const std::string passwd = kaltest::ReadFile(root / "etc/passwd");
  EXPECT_NE(passwd.find(":Calendar services:/home/kalvor:"), std::string::npos) << passwd;
  EXPECT_NE(kaltest::ReadFile(root / "etc/group").find("kalgrp:x:990:kalvor"), std::string::npos);
  // Again, already in the group: only the home directory and comment change.
  ASSERT_EQ(SetupUserAccount("kalvor", "pw", "/srv/kalvor", "kalgrp", "Services"), 0u);
  EXPECT_NE(kaltest::ReadFile(root / "etc/passwd").find(":Services:/srv/kalvor:"), std::string::npos);
  // useradd succeeds and the group step fails, as no such group is in the scratch file.
  EXPECT_EQ(SetupUserAccount("other", "pw", "/h", "nogroup-here", "c"), std::uint32_t{ACCOUNT_GROUP_ADD_FAILED});
  EXPECT_EQ(UserExists("other"), 0u);  // made before the group failed, and kept
  ::unsetenv(kAccountPrefixVariable);
}

// Extends the installation fixture with the two programs and the user.ini that the node and
// service steps need. The other service rows have no program here, which the test below expects.
class Setup : public admtest::Installation {
 protected:
  void SetUp() override {
    Installation::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be checked before
    // going on.
    if (HasFatalFailure()) return;
    AddProgram(KALLCKD_PATH, "kallckd");
    AddProgram(KAL_ENGINE_PROGRAM, "kalengd");
    kaltest::WriteFile(Native("/users/kalvor/misc/user.ini"), "[GEN]\nOU1 = Test\n");
  }
};

// Goes through one life of a server in order: refused calls, services installed, node made, users
// added, a second creation refused, then uninstalling twice. Each step needs the state left by
// those before it.
TEST_F(Setup, AnInstallerAndAnUninstallerRunTwice) {
  Loaded install(KAL_ZVXINSTALL);
  Loaded uninstall(KAL_UNINSTALL);
  ASSERT_TRUE(install.ok() && uninstall.ok()) << ::dlerror();
  // The signatures are written out by hand and have to follow the header, as nothing ties the
  // names to the types.
  auto* initialize = install.Get<int(const char*, const char*, const char*, const char*)>("InitializeNode");
  auto* add_users = install.Get<int(const char*, const char*)>("AddTestUsers");
  auto* down = install.Get<int()>("EnsureServicesDown");
  auto* uninst = uninstall.Get<int()>("UninstInitialize");
  ASSERT_TRUE(initialize && add_users && down && uninst);

  // An id of 0 returns before the password or anything else is looked at.
  EXPECT_EQ(initialize("0", "", "pw", ""), 0);  // nothing to do
  EXPECT_EQ(initialize("abc", "", "pw", ""), 0);
  EXPECT_EQ(initialize("1", "", "", "GMT"), kInitPassword);  // never without a password
  // The empty password is refused before adm_Init, so no node directory can have been made.
  EXPECT_FALSE(Exists("/users/kalvor/db/nodes/N1"));
  // Services from the machine are not this test's business: none is seen running.
  ASSERT_EQ(install.Get<MV_Status()>("InstallService")(), ADM_PROCESS_NOT_CREATED);  // rows 2, 3: no programs
  EXPECT_TRUE(pl::scm::service_exists("kalengd"));
  EXPECT_EQ(initialize("1", "main", "Admin-Pw1", "GMT"), 0) << Read("/zvxinstall.log");
  EXPECT_EQ(add_users("1", "Admin-Pw1"), 0);
  EXPECT_EQ(initialize("1", "main", "Admin-Pw2", "GMT"), kInitCreate);  // refused: services up
  // 0 because the services started by InitializeNode are still running.
  EXPECT_EQ(down(), 0);

  // Two entries belong to the suite, "kaleng" and "kalsnc". The others test the matching: the name
  // inside a comment, the longer name "kalengx", and a last line without a newline.
  kaltest::WriteFile(Native("/etc/services"),
                     "echo\t7/tcp\nkaleng\t" + std::to_string(port_) +
                         "/tcp\n# kaleng stays in a comment\n"
                         "kalsnc\t5731/tcp # node connections\nkalengx\t9/tcp\nlast\t1/udp");
  ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kLocalMachine, std::string(kNtSysSuiteKey) + "\\A.02.50\\General"),
            0u);
  ASSERT_EQ(pl::reg::create_key(pl::reg::Hive::kCurrentUser,
                                "Software\\Brevanto\\Vodezuze Virodu Administrator\\Dorvanix\\Recent Hosts"),
            0u);
  EXPECT_EQ(uninst(), 0);
  EXPECT_FALSE(pl::scm::service_exists("kalengd"));
  EXPECT_FALSE(pl::scm::service_exists("kallckd"));
  // Only the two entries are gone; comment, longer name and the unfinished last line are kept byte
  // for byte.
  const std::string kept = "echo\t7/tcp\n# kaleng stays in a comment\nkalengx\t9/tcp\nlast\t1/udp";
  EXPECT_EQ(Read("/etc/services"), kept);
  // The test made a key two levels further down; the whole branch from this key on has to be gone.
  EXPECT_FALSE(
      pl::reg::key_exists(pl::reg::Hive::kCurrentUser, "Software\\Brevanto\\Vodezuze Virodu Administrator"));
  EXPECT_FALSE(pl::reg::key_exists(pl::reg::Hive::kLocalMachine, std::string(kNtSysSuiteKey) + "\\A.02.50"));
  // With nothing left to remove, a second run still succeeds and leaves the services file as it
  // was.
  EXPECT_EQ(uninst(), 0);
  EXPECT_EQ(Read("/etc/services"), kept);
}

}  // namespace

namespace {

// Points the group lookup at a scratch group file and the rights at a directory of the scratch
// installation.
TEST(Installer, DirectoryRightsGoToTheSuitesGroup) {
  kaltest::ScratchInstall install;
  kaltest::ScratchDir root;
  kaltest::WriteFile(root / "etc/group", "root:x:0:\nkalgrp:x:990:\n");
  ::setenv(kAccountPrefixVariable, root.str().c_str(), 1);
  ::setenv(kRightsGroupVariable, "kalgrp", 1);
  std::filesystem::create_directories(install.drive() + "/users/kalvor/db");
  const int r = EnsureDirectoryRights("/users/kalvor/db");
  // Access lists depend on the file system under the scratch directory, so their absence skips the
  // test instead of failing it.
  if (r == -1) GTEST_SKIP() << "the scratch file system keeps no access lists";
  EXPECT_EQ(r, 1);
  char buf[256];
  // The default list of a directory is what new files in it inherit; checking it shows that the
  // rights reach beyond the directory itself.
  EXPECT_GT(::getxattr((install.drive() + "/users/kalvor/db").c_str(), "system.posix_acl_default", buf,
                       sizeof buf),
            0);
  // The group is found, but the path does not exist, so granting fails with 0.
  EXPECT_EQ(AddAccessRights("/users/kalvor/none", 0x80000000u), 0);
  ::setenv(kRightsGroupVariable, "nogroup-here", 1);
  // The directory is the one that worked before; now the unknown group ends the call before the
  // path is used.
  EXPECT_EQ(EnsureDirectoryRights("/users/kalvor/db"), 0);
  ::unsetenv(kRightsGroupVariable);
  ::unsetenv(kAccountPrefixVariable);
}

}  // namespace
