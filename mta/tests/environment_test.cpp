// The configuration exports: environment, configuration copies, file names,
// console echo and the switch to the service account.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/dbfile.h"
#include "mta/login.h"
#include "mta_test_util.h"

namespace fs = std::filesystem;

namespace {

// Gives a test a registry of its own in a temporary directory, which KALVOR_REGISTRY must name
// before a key is opened. The settings under test end up in the process environment, so TearDown
// clears them or one test's values would show up in the next.
class Config : public testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir("env");
    // An empty root_ would turn the paths below into "/registry" at the top of the file system, so
    // SetUp stops here.
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/registry");
    ::setenv("KALVOR_REGISTRY", (root_ + "/registry").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"KALVOR_REGISTRY", "Kestrune", "ProgramDir", "DomainName", "MailboxDir", "MailUserName",
                          "NewUserForms", "HostName", "PamService", "PamConfDir"})
      ::unsetenv(v);
    fs::remove_all(root_);
  }
  // The key's directory on disk has a lower-case name, although the test opens it as
  // "BrevantoMTAAccount". It is needed to change the permissions directly.
  std::string AccountKey() const { return root_ + "/registry/software/brevanto/mailserver/brevantomtaaccount"; }
  std::string root_;
};

TEST_F(Config, LoadEnvironmentAndConfig) {
  ::setenv("MailboxDir", "untouched", 1);
  // Nothing is stored yet, so both calls must fail, and the failed load must leave the variable
  // set above alone.
  EXPECT_EQ(brvoLoadEnvironment(), -1);
  char dir[kMtaConfigMax];
  char user[kMtaConfigMax];
  EXPECT_EQ(brvoGetConfig(dir, user), -1);
  EXPECT_STREQ(std::getenv("MailboxDir"), "untouched");

  Sdbfile db(SString("Dispatch"), 1);
  ASSERT_EQ(db.Open(SString("/Config"), 1), 1);
  // The list has two items, and the variable is expected to hold the first.
  ASSERT_EQ(db.Set(SString("Kestrune"), List({"/var/spool/mta", "ignored"})), 1);
  ASSERT_EQ(db.Set(SString("MailboxDir"), SStringList("/var/mail")), 1);
  ASSERT_EQ(db.Set(SString("MailUserName"), SStringList("mailer")), 1);
  // With an empty domain there is nothing to append to the host name, so HostName can be compared
  // with the plain gethostname result below.
  ASSERT_EQ(db.Set(SString("DomainName"), SStringList("")), 1);
  EXPECT_EQ(brvoLoadEnvironment(), 0);
  EXPECT_STREQ(std::getenv("Kestrune"), "/var/spool/mta");
  EXPECT_STREQ(std::getenv("ProgramDir"), "");  // missing: set empty
  char host[256] = {};
  ::gethostname(host, sizeof host);
  EXPECT_STREQ(std::getenv("HostName"), host);
  EXPECT_EQ(brvoGetConfig(dir, user), 0);
  EXPECT_STREQ(dir, "/var/mail");
  EXPECT_STREQ(user, "mailer");

  // A value of kMtaConfigMax characters is one too long for the buffer, since the terminating null
  // needs a place as well.
  ASSERT_EQ(db.Set(SString("MailboxDir"), SStringList(SString('d', kMtaConfigMax))), 1);
  EXPECT_EQ(brvoGetConfig(dir, user), -1);  // refused, not cut
}

TEST(HostName, QualifiedWithTheDomain) {
  struct Case {
    const char* host;
    const char* domain;
    const char* expected;
  };
  // A host already below the domain is not extended, whatever its case, and loses a final dot; a
  // bare "mx" gets the domain appended. The "a+b" row checks that '+' too is compared as a plain
  // character.
  const Case cases[] = {
      {"mx.example.org", "example.org", "mx.example.org"},
      {"mx.EXAMPLE.org.", "example.org", "mx.example.org"},
      {"mx", "example.org", "mx.example.org"},
      {"mx", "", "mx"},
      {"mx.examplexorg", "example.org", "mx.examplexorg.example.org"},  // the dot is no wildcard
      {"mx.a+b", "a+b", "mx.a+b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(MtaQualifyHostName(SString(c.host), SString(c.domain))), c.expected) << c.host;
}

TEST_F(Config, GeneratedFileNamesAreFree) {
  char first[kMtaFileNameMax];
  char second[kMtaFileNameMax];
  const std::string dir = root_ + "/spool";
  fs::create_directories(dir);
  brvoGenFileName(dir.c_str(), first);
  const std::string a = first;
  ASSERT_EQ(a.substr(0, dir.size() + 1), dir + "/");
  // The layout checked here is the directory, a slash, 17 characters, ".AAA", then the process id
  // and ".local". The process id varies in length, so the tail is compared from the end.
  const std::string tail = std::to_string(::getpid()) + ".local";
  ASSERT_EQ(a.substr(a.size() - tail.size()), tail);
  EXPECT_EQ(a.substr(dir.size() + 1 + 17, 4), ".AAA");
  // The name has to exist on disk before the second call, or that call could rightly return it
  // again.
  std::ofstream(a) << "taken";
  brvoGenFileName((dir + "/").c_str(), second);
  const std::string b = second;
  EXPECT_NE(a, b);
  // Within the same millisecond the letters move on by one.
  if (a.substr(0, dir.size() + 18) == b.substr(0, dir.size() + 18)) {
    // The offset skips the directory, the slash, the 17 characters and the dot: dir.size() + 1 +
    // 17 + 1. If the clock moved on between the calls, the letters need not change, hence the
    // condition.
    EXPECT_EQ(b.substr(dir.size() + 19, 3), "AAB");
  }
  // The directory by itself fills the whole buffer, and the expected result is an empty name, not
  // a cut one.
  std::string big(kMtaFileNameMax, 'd');
  brvoGenFileName(big.c_str(), first);
  EXPECT_STREQ(first, "");
}

TEST(Echo, OnlyATerminalChangesIts) {
  // The test puts other descriptors in place of standard input, so the original is kept and put
  // back on the skip path as well as at the end.
  const int saved = ::dup(STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(null, STDIN_FILENO);
  EXPECT_EQ(MTA_EchoOff(), 0);
  // A pseudo-terminal stands in for the console. O_NOCTTY keeps it from becoming the controlling
  // terminal, and the slave side can be opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    ::dup2(saved, STDIN_FILENO);
    GTEST_SKIP() << "no terminals to be had here";
  }
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ::dup2(slave, STDIN_FILENO);
  termios mode{};
  EXPECT_NE(MTA_EchoOff(), 0);
  ::tcgetattr(STDIN_FILENO, &mode);
  // The mode is read back from the terminal itself, so the check does not rest on the return value
  // alone.
  EXPECT_EQ(mode.c_lflag & ECHO, 0U);
  EXPECT_NE(MTA_EchoOn(), 0);
  ::tcgetattr(STDIN_FILENO, &mode);
  EXPECT_NE(mode.c_lflag & ECHO, 0U);
  ::dup2(saved, STDIN_FILENO);
  for (const int fd : {saved, null, slave, master}) ::close(fd);
}

// The code MTA_SetSystemPrivileges gives in a child process, and whether the
// child was then the user named.
std::pair<int, bool> PrivilegesInAChild(const char* user) {
  // The user change happens in a child because a process that has given up root cannot in general
  // take it back, and the later steps of the test still need it.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int code = MTA_SetSystemPrivileges();
    const passwd* pw = user != nullptr ? ::getpwnam(user) : nullptr;
    // Both the real and the effective user must have changed; an effective change alone could be
    // undone.
    const bool became = pw != nullptr && ::getuid() == pw->pw_uid && ::geteuid() == pw->pw_uid;
    ::_exit(code * 2 + (became ? 1 : 0));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit status packs both results: code * 2 plus 1 if the user changed. Code 0 with a change
  // travels as 1 and unpacks to {0, true}. A status has eight bits, so codes above 127 would be
  // cut.
  return {WEXITSTATUS(status) / 2, (WEXITSTATUS(status) & 1) != 0};
}

// XORs the bytes of the password with the key and leaves the end mark unscrambled. With key 7, 's'
// (0x73) becomes 't' (0x74). Applying the same key again restores the text.
std::string Scrambled(const std::string& password, int key) {
  std::string s;
  for (const char c : password) s += static_cast<char>(c ^ key);
  return s + '\0';  // the end mark
}

// Goes through the refusals in order: each setting added removes one obstacle, so the next code
// appears. Moving a step changes which refusal is seen.
TEST_F(Config, ServiceAccountRefusals) {
  EXPECT_EQ(MTA_SetSystemPrivileges(), kMtaPrivKeyUnopened);
  Sdbfile db;
  ASSERT_EQ(db.Open(SString("BrevantoMTAAccount"), 1), 1);
  // The key as made is readable by the group: not a place for a password.
  EXPECT_EQ(MTA_SetSystemPrivileges(), kMtaPrivKeyUnopened);
  ASSERT_EQ(::chmod(AccountKey().c_str(), 0700), 0);
  EXPECT_EQ(MTA_SetSystemPrivileges(), kMtaPrivNoAccountName);
  ASSERT_EQ(db.Set(SString("AccountName"), SStringList("system")), 1);
  EXPECT_EQ(MTA_SetSystemPrivileges(), 0);  // without any "Password"
  ASSERT_EQ(db.Set(SString("AccountName"), SStringList("nobody")), 1);
  EXPECT_EQ(MTA_SetSystemPrivileges(), kMtaPrivNoPassword);
  const std::string password = Scrambled("sesame", kMtaDefaultPasswordKey);
  // The length is passed explicitly so that the end mark, a null byte, is part of the stored
  // value.
  ASSERT_EQ(db.Set(SString("Password"), SStringList(SString(password.data(), static_cast<int>(password.size())))),
            1);
  // A password is stored by now, yet a key outside 0 to 255 or one that is no number gives the
  // same code as a missing password.
  for (const char* key : {"256", "-1", "x", ""}) {
    ASSERT_EQ(db.Set(SString("PasswordKey"), SStringList(key)), 1);
    EXPECT_EQ(MTA_SetSystemPrivileges(), kMtaPrivNoPassword) << key;
  }
  // Without "PasswordKey" the default key applies, which is the one the stored password was
  // scrambled with.
  ASSERT_EQ(db.DeleteValue(SString("PasswordKey")), 1);
  // Without root the account cannot be switched, so the test ends with that refusal; the steps
  // below need root to succeed.
  if (::geteuid() != 0) {
    EXPECT_EQ(PrivilegesInAChild(nullptr).first, kMtaPrivNotEnabled);
    return;
  }
  // As root: a PAM service of the test's own knows "nobody" with "sesame".
  const std::string conf = root_ + "/pam.d";
  fs::create_directories(conf);
  const std::string check = root_ + "/check";
  // With expose_authtok, pam_exec passes the password to the script on standard input and the user
  // in PAM_USER. The script's exit status decides the login.
  std::ofstream(check) << "#!/bin/sh\nread pw\n[ \"$PAM_USER\" = nobody ] && [ \"$pw\" = sesame ]\n";
  fs::permissions(check, fs::perms::owner_all);
  std::ofstream(conf + "/mta-test") << "auth required pam_exec.so expose_authtok quiet " << check
                                    << "\naccount required pam_permit.so\n";
  ::setenv("PamService", "mta-test", 1);
  ::setenv("PamConfDir", conf.c_str(), 1);
  EXPECT_EQ(PrivilegesInAChild("nobody"), std::make_pair(0, true));
  const std::string other = Scrambled("sesame", 7);
  // The value is now scrambled with 7 while the default key is still in force, so it unscrambles
  // to a wrong password. The login must fail and leave the user unchanged until "PasswordKey" says
  // 7.
  ASSERT_EQ(db.Set(SString("Password"), SStringList(SString(other.data(), static_cast<int>(other.size())))), 1);
  EXPECT_EQ(PrivilegesInAChild("nobody"), std::make_pair(kMtaPrivLogonFailed, false));
  ASSERT_EQ(db.Set(SString("PasswordKey"), SStringList("7")), 1);
  EXPECT_EQ(PrivilegesInAChild("nobody"), std::make_pair(0, true));
}

}  // namespace
