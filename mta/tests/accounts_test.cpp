// The account database and its logins: accounts created, changed, locked
// and removed with their index entries, and the login checks, also through
// a PAM service of the test's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mta/accounts.h"
#include "mta/login.h"
#include "mta/password.h"
#include "mta_test_util.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

// Each test gets a scratch directory holding its own registry and spool, found through environment
// variables. Separate account objects work on one shared database, so a change made through one
// shows through another.
class Accounts : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mta-acct-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/registry");
    ::setenv("KALVOR_REGISTRY", (root_ + "/registry").c_str(), 1);
    ::setenv("Kestrune", (root_ + "/spool").c_str(), 1);
    ::setenv("HostName", "mail.example.org", 1);
    ::setenv("DomainName", "example.org", 1);
    SAccountDBMod db;
    // The result counts the domains taken. The mixed case matters: CreateUpdateAndIndexes reads
    // the same domain back in lower case.
    ASSERT_EQ(db.SetLocalMailDomains(List({"Example.ORG"})), 1U);
  }
  void TearDown() override {
    // The database is a static member and outlives the account objects of a test. It is closed
    // before its directory goes, so that the next test does not start on a handle to the old
    // registry.
    SAccountBase::_dbf_DB.CloseDB();
    // The two Pam variables are set by one test alone. Clearing them here keeps that service out
    // of the tests that run later in the same process.
    for (const char* v : {"KALVOR_REGISTRY", "Kestrune", "HostName", "DomainName", "PamService", "PamConfDir"})
      ::unsetenv(v);
    fs::remove_all(root_);
  }
  // A new account with a password, a POP name and an address.
  void Make(const char* uid, const char* pop, const char* address, const char* password) {
    // ModifyAccount creates the uid and ties the object to it, so it has to come before the Set
    // calls. An ASSERT that fails here leaves this helper only: the calling test runs on with a
    // half-made account.
    SAccountMod a;
    ASSERT_EQ(a.ModifyAccount(SString(uid), &a), 1);
    ASSERT_EQ(a.Set(SString("Password"), SStringList(password)), 1);
    ASSERT_EQ(a.Set(SString("POP-Address"), SStringList(pop)), 1);
    ASSERT_EQ(a.Set(SString("SMTP-Address"), SStringList(address)), 1);
  }
  std::string root_;
};

TEST_F(Accounts, CreateUpdateAndIndexes) {
  SAccountDBMod db;
  EXPECT_EQ(Items(db.GetLocalMailDomains()), V{"example.org"});
  Make("u1", "ann", "Ann.Smith@Example.ORG", "pw1");
  SAccountMod a;
  ASSERT_EQ(db.GetAccountInfo(SString("u1"), &a), 1);
  EXPECT_EQ(Str(a.uid), "u1");
  // The address was stored in mixed case and is asked for in lower case here, then with an
  // upper-case local part below. Both find u1.
  EXPECT_EQ(Str(db.GetAccountUID(S821Address(SString("ann.smith@example.org")))), "u1");
  EXPECT_EQ(Str(db.GetAccountUID("SMTP", SString("ANN.SMITH@example.org"))), "u1");
  // Letter case is ignored in the address but counts in the name of the index: "SMTP" finds the
  // account and "smtp" does not.
  EXPECT_FALSE(db.GetAccountUID("smtp", SString("ann.smith@example.org")).Defined());
  EXPECT_EQ(Str(db.GetAccountUID(SPopName(SString("ann")))), "u1");
  EXPECT_FALSE(db.GetAccountUID(SPopName(SString("bob"))).Defined());
  const SString stored = a.Get(SString("Password")).Get(0);
  // Set was given clear text, and what is read back is a stored form of 64 characters.
  EXPECT_EQ(IsStoredPassword(stored), 1);
  EXPECT_EQ(stored.Length(), 64);

  ASSERT_EQ(a.Set(SString("Name"), SStringList("Ann Smith")), 1);
  ASSERT_EQ(a.Set(SString("Groups"), List({"staff", "mail"})), 1);
  // A name or a group may belong to several accounts, so these lookups are compared as lists,
  // unlike the POP name and address above.
  EXPECT_EQ(Items(db.GetAccountUID(SAccountName(SString("ann smith")))), V{"u1"});
  EXPECT_EQ(Items(db.GetAccountUID(SGroupName(SString("staff")))), V{"u1"});

  // Another account cannot take the POP name or the address.
  Make("u2", "bob", "bob@example.org", "pw2");
  SAccountMod b;
  ASSERT_EQ(db.GetAccountInfo(SString("u2"), &b), 1);
  EXPECT_EQ(b.Set(SString("POP-Address"), SStringList("ann")), 0);
  EXPECT_EQ(b.Set(SString("SMTP-Address"), SStringList("ann.smith@example.org")), 0);
  // A refused Set leaves the old value in place, and the address index still points at u1.
  EXPECT_EQ(Items(b.Get(SString("SMTP-Address"))), V{"bob@example.org"});
  // Account-Delivery must name an existing account: "nobody" is refused, while u1 is accepted.
  EXPECT_EQ(b.Set(SString("Account-Delivery"), SStringList("nobody")), 0);
  ASSERT_EQ(b.Set(SString("Account-Delivery"), SStringList("u1")), 1);
  // A plain string asks the reverse question, which accounts deliver to u1, and the answer is u2.
  EXPECT_EQ(Items(db.GetAccountUID(SString("u1"))), V{"u2"});

  // Attributes named "-Info" live in attachment files.
  ASSERT_EQ(a.Set(SString("X-Info"), List({"one", "two", "three"})), 1);
  const std::string dir = root_ + "/spool/config/attachments/u1/";
  // Each item has a file of its own, numbered from zero, so three items end at X-Info-2.
  EXPECT_TRUE(fs::exists(dir + "X-Info-2"));
  EXPECT_EQ(Items(a.Get(SString("X-Info"))), (V{"one", "two", "three"}));
  ASSERT_EQ(a.Set(SString("X-Info"), SStringList("only")), 1);
  // Going from three items to one must also delete the files of the surplus items, or old data
  // would stay in the spool.
  EXPECT_FALSE(fs::exists(dir + "X-Info-1"));

  EXPECT_EQ(Items(db.AccountUIDList()), (V{"u1", "u2"}));
}

TEST_F(Accounts, PruneRemovesTheAccountAndItsEntries) {
  Make("u1", "ann", "ann@example.org", "pw1");
  Make("u2", "bob", "bob@example.org", "pw2");
  SAccountDBMod db;
  SAccountMod a;
  SAccountMod b;
  ASSERT_EQ(db.GetAccountInfo(SString("u1"), &a), 1);
  ASSERT_EQ(db.GetAccountInfo(SString("u2"), &b), 1);
  ASSERT_EQ(a.Set(SString("Groups"), SStringList("staff")), 1);
  ASSERT_EQ(a.Set(SString("Channel-Delivery"), SStringList("list@example.org")), 1);
  ASSERT_EQ(a.Set(SString("X-Info"), SStringList("data")), 1);
  // This reference sits in another account. Deleting u1 has to clear it as well, or u2 would go on
  // delivering to a uid that is gone.
  ASSERT_EQ(b.Set(SString("Account-Delivery"), SStringList("u1")), 1);
  // A file that is no attachment stays, and so does its directory.
  const std::string dir = root_ + "/spool/config/attachments/u1/";
  // The unnamed stream closes at the end of the statement, so the file is on disk before the
  // account is deleted.
  std::ofstream(dir + "keep.me") << "x";

  EXPECT_EQ(db.DeleteAccount(SString("u1")), 1);
  // With a null target the call serves as a test for existence.
  EXPECT_EQ(db.GetAccountInfo(SString("u1"), nullptr), 0);
  EXPECT_FALSE(db.GetAccountUID(SPopName(SString("ann"))).Defined());
  EXPECT_FALSE(db.GetAccountUID(S821Address(SString("ann@example.org"))).Defined());
  EXPECT_FALSE(db.GetAccountUID(SGroupName(SString("staff"))).Defined());
  EXPECT_FALSE(db.GetAccountDelUID(S821Address(SString("list@example.org"))).Defined());
  // b was loaded before the deletion and still sees the emptied list, so Get does not answer from
  // a copy taken at load time.
  EXPECT_EQ(Items(b.Get(SString("Account-Delivery"))), V{});
  EXPECT_FALSE(fs::exists(dir + "X-Info-0"));
  EXPECT_TRUE(fs::exists(dir + "keep.me"));
  EXPECT_EQ(Items(db.AccountUIDList()), V{"u2"});
  // Deleting an unknown uid is reported as 0, so a caller can tell it from a deletion that took
  // place.
  EXPECT_EQ(db.DeleteAccount(SString("u1")), 0);

  // A uid is one name, never a path.
  for (const char* uid : {"../u2", "a/b", "a\\b", "..", ""}) {
    // Both kinds of slash, the parent directory and the empty name are refused for creating as
    // well as deleting. The uid becomes a directory name under attachments, where "../u2" would
    // climb out of its place.
    EXPECT_EQ(db.ModifyAccount(SString(uid), nullptr), 0) << uid;
    EXPECT_EQ(db.DeleteAccount(SString(uid)), 0) << uid;
  }
  // u2 is the account that "../u2" might have reached, and it must still be there.
  EXPECT_EQ(db.GetAccountInfo(SString("u2"), nullptr), 1);
}

TEST_F(Accounts, LockAndPasswords) {
  Make("u1", "ann", "ann@example.org", "pw1");
  SAccountMod a;
  ASSERT_EQ(a.GetAccountInfo(SString("u1"), &a), 1);
  EXPECT_EQ(a.VerifyPassword(SString("pw1")), 1U);
  EXPECT_EQ(a.VerifyPassword(SString("pw2")), 0U);
  EXPECT_EQ(a.Lock(), 1);
  EXPECT_EQ(a.IsLocked(), 1U);
  // The right password fails while the account is locked, yet it must work again after Unlock. The
  // lock therefore has to keep the old password recoverable.
  EXPECT_EQ(a.VerifyPassword(SString("pw1")), 0U);
  const std::string locked = Str(a.Get(SString("Password")).Get(0));
  EXPECT_EQ(a.Lock(), 1);
  // A second Lock leaves the stored value as it was. If locks piled up, the single Unlock below
  // would not bring the password back.
  EXPECT_EQ(Str(a.Get(SString("Password")).Get(0)), locked);
  EXPECT_EQ(a.Unlock(), 1);
  EXPECT_EQ(a.VerifyPassword(SString("pw1")), 1U);

  // RawPassword takes a stored form, never clear text.
  const SString form = EncryptPassword(SString("raw"));
  EXPECT_EQ(a.Set(SString("RawPassword"), SStringList("raw")), 0);
  // The refused clear text did not disturb the password already set.
  EXPECT_EQ(a.VerifyPassword(SString("pw1")), 1U);
  // A stored form followed by "!" is accepted and reads as locked. Unlock then yields the plain
  // form, against which "raw" verifies.
  EXPECT_EQ(a.Set(SString("RawPassword"), SStringList(form + "!")), 1);
  EXPECT_EQ(a.IsLocked(), 1U);
  EXPECT_EQ(a.Unlock(), 1);
  EXPECT_EQ(a.VerifyPassword(SString("raw")), 1U);
}

TEST_F(Accounts, Logins) {
  Make("u1", "ann", "ann@example.org", "pw1");
  // The uid has a capital P and the POP name does not. The prefix checks below depend on that
  // difference.
  Make("Postmaster", "postmaster", "postmaster@example.org", "master");
  SAccountMod a;
  ASSERT_EQ(a.GetAccountInfo(SString("u1"), &a), 1);
  ASSERT_EQ(a.Set(SString("MailboxPath"), SStringList("/var/mail/ann")), 1);
  ASSERT_EQ(a.Set(SString("Access-Domains"), SStringList("allow 10.0.0.1")), 1);

  char uid[kMtaUidMax];
  char mailbox[kMtaMailboxMax];
  // The same check takes an address or a uid as the login name.
  EXPECT_EQ(brvoCheckPassword("ann@example.org", "pw1"), 1);
  EXPECT_EQ(brvoCheckPassword("u1", "pw1"), 1);
  EXPECT_EQ(brvoCheckPassword("nobody", "pw1"), 0);
  EXPECT_EQ(brvoCheckLogin("ann", "pw1", "", uid, mailbox), 1);
  EXPECT_STREQ(uid, "u1");
  // The path was set without a final slash, and the login hands it out with one.
  EXPECT_STREQ(mailbox, "/var/mail/ann/");
  // The mailbox buffer may be null when the caller wants the uid alone.
  EXPECT_EQ(brvoCheckLogin("ann", "pw2", "", uid, nullptr), 0);
  // The postmaster's password opens the user's mailbox; the user's does not.
  EXPECT_EQ(brvoCheckLogin("Postmaster:ann", "master", "", uid, mailbox), 1);
  // The uid handed back is the mailbox owner's and not Postmaster's, although Postmaster's
  // password was given.
  EXPECT_STREQ(uid, "u1");
  EXPECT_EQ(brvoCheckLogin("Postmaster:ann", "pw1", "", uid, mailbox), 0);
  // The prefix is compared with its letter case: "postmaster:" fails even with the right password.
  EXPECT_EQ(brvoCheckLogin("postmaster:ann", "master", "", uid, mailbox), 0);
  // Loading a user takes no password, so it must not be used in place of a login check.
  EXPECT_EQ(brvoLoadUser("ann", "", uid, mailbox), 1);
  EXPECT_EQ(brvoLoadUser("nobody", "", uid, mailbox), 0);

  // A locked account fails first, with the right password too.
  ASSERT_EQ(a.Lock(), 1);
  EXPECT_EQ(brvoCheckLogin("ann", "pw1", "", uid, mailbox), 0);
  EXPECT_EQ(brvoCheckPassword("u1", "pw1"), 0);

  // A mailbox path longer than the caller's buffer is refused, not cut.
  ASSERT_EQ(a.Unlock(), 1);
  // A path this long leaves no room for the terminating null, and the added slash would need one
  // more byte.
  ASSERT_EQ(a.Set(SString("MailboxPath"), SStringList(SString('m', kMtaMailboxMax))), 1);
  EXPECT_EQ(brvoCheckLogin("ann", "pw1", "", uid, mailbox), 0);
}

TEST_F(Accounts, LoginsThroughPam) {
  // A PAM service of the test's own: "pamuser" with the password "sesame"
  // passes, anybody else fails.
  const std::string conf = root_ + "/pam.d";
  fs::create_directories(conf);
  const std::string check = root_ + "/check.sh";
  // With expose_authtok, pam_exec writes the password to the script's standard input and passes
  // the user in PAM_USER. The exit status of the last test is the verdict, so both comparisons
  // have to hold.
  std::ofstream(check) << "#!/bin/sh\nread pw\n[ \"$PAM_USER\" = pamuser ] && [ \"$pw\" = sesame ]\n";
  ::chmod(check.c_str(), 0700);
  // The account line lets everybody through, so the script alone decides.
  std::ofstream(conf + "/mta-test") << "auth required pam_exec.so expose_authtok quiet " << check
                                    << "\naccount required pam_permit.so\n";
  ::setenv("PamService", "mta-test", 1);
  ::setenv("PamConfDir", conf.c_str(), 1);
  // PAM is tried directly before any account is involved, so a broken service shows up here and
  // not as a failed login.
  EXPECT_EQ(MtaPamLogin(SString("pamuser"), SString("sesame")), 1);
  EXPECT_EQ(MtaPamLogin(SString("pamuser"), SString("wrong")), 0);
  EXPECT_EQ(MtaPamLogin(SString("other"), SString("sesame")), 0);

  Make("u1", "ann", "ann@example.org", "local");
  SAccountMod a;
  ASSERT_EQ(a.GetAccountInfo(SString("u1"), &a), 1);
  ASSERT_EQ(a.Set(SString("Use-Logon-PW"), SStringList("yes")), 1);
  // The script accepts exactly "pamuser", so the login below can pass only if the domain and the
  // backslash are dropped before PAM is asked.
  ASSERT_EQ(a.Set(SString("Logon-Id"), SStringList("DOMAIN\\pamuser")), 1);
  char uid[kMtaUidMax];
  EXPECT_EQ(brvoCheckLogin("ann", "sesame", "", uid, nullptr), 1);
  // With Use-Logon-PW set, the account's own password no longer opens it.
  EXPECT_EQ(brvoCheckLogin("ann", "local", "", uid, nullptr), 0);
  ASSERT_EQ(a.Lock(), 1);
  // The lock holds for PAM logins too, although PAM itself would still accept this password.
  EXPECT_EQ(brvoCheckLogin("ann", "sesame", "", uid, nullptr), 0);
}

}  // namespace
