// The Unix mail backend: the mail program's argument vector, the addresses
// it refuses, a failing mail program (the mail stays queued, tried again
// after a back-off), the Maildir reader, postmail's message, and a file
// sent through postmail and a real mail server into a Maildir and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kaltest/scratch.h"
#include "mail_server.h"
#include "pl/paths.h"
#include "zws_mail.h"

namespace {

using namespace std::string_literals;

constexpr char kSep = '\x1D';

// An address text whose ninth part is email.
std::string AddressWith(const std::string& email) {
  return "Brandt"s + kSep + "Bo" + kSep + kSep + kSep + kSep + kSep + kSep + kSep + email;
}

// A mail program that writes its arguments (one a line) and its standard
// input into the scratch directory and exits with `code`.
void WriteFakeMailer(const kaltest::ScratchDir& dir, int code) {
  kaltest::WriteFile(dir / "postmail", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                           (dir / "args") + "'\ncat > '" + (dir / "stdin") + "'\nexit " +
                                           std::to_string(code) + "\n");
  ::chmod((dir / "postmail").c_str(), 0755);
}

ZwsMailContext UnixContext(const std::string& programDir) {
  ZwsMailContext mail;
  mail.backend = ZwsMailBackend::kUnixMail;
  mail.unixmailpath = programDir;
  mail.mailhost = "here";
  return mail;
}

TEST(ZwsMailTest, MailerArgumentVector) {
  struct Case {
    std::string subject;
    bool otherHost;
    std::vector<std::string> args;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"Zelvane Wide Request",
       false,
       {"postmail", "-oitrue", "bo@x.test"},
       {"postmail", "-S", "Zelvane Wide Request", "-f", "kalvor", "-oitrue", "bo@x.test"}},
      {"Zelvane Wide Request",
       true,
       {"postmail", "-oitrue", "bo@x.test"},
       {"postmail", "-S", "Zelvane Wide Request", "-f", "kalvor", "-H", "relay.test", "-oitrue", "bo@x.test"}},
      // Line breaks go; everything else, blanks and a leading "-" included,
      // stays one argument.
      {"-a\r\nBcc: x@y.test\n; rm -rf /",
       false,
       {"postmail", "a@x.test", "b@x.test"},
       {"postmail", "-S", "-aBcc: x@y.test; rm -rf /", "-f", "kalvor", "a@x.test", "b@x.test"}},
  };
  for (const Case& c : cases) {
    ZwsMailContext mail = UnixContext("/bin");
    mail.otherHost = c.otherHost;
    mail.mailhost = "relay.test";
    EXPECT_EQ(ZwsMailerArgv(mail, {"f", c.subject, "kalvor"}, c.args), c.argv) << c.subject;
  }
}

TEST(ZwsMailTest, AddressesTheMailProgramIsNeverGiven) {
  for (const char* bad :
       {"", "-oQ/tmp", "-", "bo brandt@x.test", "bo@x.test\n", "bo\t@x.test", "bo\x7f@x.test", "bo\x1D@x.test"})
    EXPECT_FALSE(ZwsMailAddressUsable(bad)) << bad;
  for (const char* good : {"bo@x.test", "kalvor", "b-o@x.test", "\xc3\xa4@x.test"})
    EXPECT_TRUE(ZwsMailAddressUsable(good)) << good;
}

TEST(ZwsMailTest, MailAddressBuildJoinsTheFieldsAndDropsTrailingSeparators) {
  KalX400Name name{};
  KalX400Address org{};
  std::string address;
  MailAddressBuild(name, org, &address);
  EXPECT_EQ(address, "");
  std::strcpy(name.surname, "Brandt");
  std::strcpy(name.initials, "B");
  std::strcpy(org.orgUnit[1], "Sales");
  MailAddressBuild(name, org, &address);
  EXPECT_EQ(address, "Brandt"s + kSep + kSep + "B" + kSep + kSep + kSep + "Sales");
  std::strcpy(org.organisation, "bo@x.test");
  std::strcpy(org.prmd, "P");
  MailAddressBuild(name, org, &address);
  EXPECT_EQ(address, "Brandt"s + kSep + kSep + "B" + kSep + kSep + kSep + "Sales" + kSep + kSep + kSep +
                         "bo@x.test" + kSep + kSep + kSep + "P");
}

// The e-mail address is the ninth part; without one, or with one that is
// refused, nothing is sent and the send is done (retrying cannot help).
TEST(ZwsMailTest, TheNinthPartIsTheEmailAddress) {
  struct Case {
    std::string address;
    const char* sentTo;  // null: the mail program is not run
  };
  const Case cases[] = {
      {AddressWith("bo@x.test"), "bo@x.test"},
      {AddressWith("bo@x.test") + kSep + "DE" + kSep + "admd", "bo@x.test"},
      {"Brandt"s + kSep + kSep + kSep + kSep + kSep + kSep + kSep, nullptr},  // eight parts only
      {"Brandt", nullptr},
      {AddressWith(""), nullptr},
      {AddressWith("-oQ/tmp/x"), nullptr},
      {AddressWith("bo@x.test other@y.test"), nullptr},
      {AddressWith(std::string(130, 'a')), nullptr},
  };
  for (const Case& c : cases) {
    kaltest::ScratchDir dir;
    WriteFakeMailer(dir, 0);
    kaltest::WriteFile(dir / "file", "body");
    ZwsMailContext mail = UnixContext(dir.str());
    EXPECT_EQ(UnixSendMailMessage(&mail, {dir / "file", "Subj", "kalvor"}, c.address), 0);
    if (c.sentTo == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(dir / "args")) << c.address;
    } else {
      EXPECT_EQ(kaltest::ReadFile(dir / "args"), "-S\nSubj\n-f\nkalvor\n-oitrue\n"s + c.sentTo + "\n");
      EXPECT_EQ(kaltest::ReadFile(dir / "stdin"), "body");
    }
  }
}

TEST(ZwsMailTest, SendToManySkipsItemsWithoutAUsableAddress) {
  kaltest::ScratchDir dir;
  WriteFakeMailer(dir, 0);
  kaltest::WriteFile(dir / "file", "body");
  ZwsMailContext mail = UnixContext(dir.str());
  MV_ListHandle items = nullptr;
  ASSERT_EQ(MV_ListCreate(&items, sizeof(KalXItemId), sizeof(KalItem), 0, nullptr, nullptr), 0);
  EXPECT_EQ(UnixSendMailMessageToMany(&mail, {dir / "file", "S", "kalvor"}, items), ZWS_MAIL_NO_RECIPIENTS);
  std::uint16_t n = 1;
  for (const char* email : {"", "-oQ/tmp", "bo@x.test", "ann@x.test"}) {
    KalItem item{};
    item.xItemId = {n++, 1};
    std::strcpy(item.x400Address.organisation, email);
    ASSERT_EQ(MV_ListAddLast(items, &item.xItemId, &item), 0);
  }
  EXPECT_EQ(UnixSendMailMessageToMany(&mail, {dir / "file", "S", "kalvor"}, items), 0);
  EXPECT_EQ(kaltest::ReadFile(dir / "args"), "-S\nS\n-f\nkalvor\nbo@x.test\nann@x.test\n");
  ASSERT_EQ(MV_ListDestroy(&items), 0);
}

// A failing mail program is never taken for a sent mail: the send fails (the
// caller keeps the request), later sends wait for the back-off without
// running it, and once the wait is over the send goes out.
TEST(ZwsMailTest, AFailingMailProgramLeavesTheMailQueuedAndIsTriedAgain) {
  kaltest::ScratchDir dir;
  WriteFakeMailer(dir, 1);
  kaltest::WriteFile(dir / "file", "body");
  ZwsMailContext mail = UnixContext(dir.str());
  const ZwsMailSend send{dir / "file", "S", "kalvor"};
  EXPECT_EQ(UnixSendMailMessage(&mail, send, AddressWith("bo@x.test")), ZWS_MAILER_FAILED);
  EXPECT_EQ(mail.mailerFailures, 1);
  std::filesystem::remove(dir / "args");
  WriteFakeMailer(dir, 0);
  EXPECT_EQ(UnixSendMailMessage(&mail, send, AddressWith("bo@x.test")), ZWS_MAILER_FAILED);
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));  // the back-off: not run
  mail.mailerRetryAt = {};                              // the wait is over
  EXPECT_EQ(UnixSendMailMessage(&mail, send, AddressWith("bo@x.test")), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "args"));
  EXPECT_EQ(mail.mailerFailures, 0);

  // A mail program that is not there, a file that is not there.
  ZwsMailContext none = UnixContext(dir / "nowhere");
  EXPECT_EQ(UnixSendMailMessage(&none, send, AddressWith("bo@x.test")), ZWS_MAILER_SPAWN_FAIL);
  EXPECT_EQ(UnixSendMailMessage(&mail, {dir / "gone", "S", "kalvor"}, AddressWith("bo@x.test")),
            ZWS_FILE_OPEN_FAILED);
  // A sender the mail program could take for an option.
  EXPECT_EQ(UnixSendMailMessage(&mail, {dir / "file", "S", "-oQ/tmp"}, AddressWith("bo@x.test")), ZWS_ARGV_FAILED);
}

TEST(ZwsMailTest, BackoffGrowsToHalfAnHour) {
  EXPECT_EQ(ZwsMailerBackoff(1), 60);
  EXPECT_EQ(ZwsMailerBackoff(2), 120);
  EXPECT_EQ(ZwsMailerBackoff(3), 240);
  EXPECT_EQ(ZwsMailerBackoff(6), 1800);
  EXPECT_EQ(ZwsMailerBackoff(40), 1800);
}

// Messages worked out by hand: a base64 body with NUL and high bytes and an
// encoded subject, a quoted-printable one, a plain one; oldest first, one
// taken before and not deleted first of all; one that cannot be decoded.
TEST(ZwsMailTest, MaildirReaderTakesOneMessageAtATimeOldestFirst) {
  kaltest::ScratchDir dir;
  for (const char* sub : {"Maildir/new", "Maildir/cur", "Maildir/tmp"})
    std::filesystem::create_directories(dir / sub);
  ZwsMailContext mail = UnixContext(dir.str());
  mail.maildir = dir / "Maildir";
  const std::string out = dir / "out";
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_NO_MAIL);
  kaltest::WriteFile(
      dir / "Maildir/new/1700000002.M5P1.h",
      "Subject: =?UTF-8?B?Qm8gQnLDpG5kdA==?=\r\nContent-Transfer-Encoding: base64\r\n\r\nQQD/\r\nCg==\r\n");
  kaltest::WriteFile(dir / "Maildir/new/1700000002.M40P1.h",
                     "Subject: plain\n folded\nContent-Transfer-Encoding: quoted-printable\n\na=3Db=\nc\n");
  kaltest::WriteFile(dir / "Maildir/new/1700000010.M1P1.h", "Subject: last\n\nas is\n");
  kaltest::WriteFile(dir / "Maildir/cur/1700000099.M1P1.h:2,", "Subject: taken before\n\nagain\n");
  struct Want {
    const char* subject;
    std::string body;
  };
  const Want wants[] = {{"taken before", "again\n"},
                        {"Bo Br\xc3\xa4ndt", "A\0\xff\n"s},
                        {"plain folded", "a=bc\n"},
                        {"last", "as is\n"}};
  for (const Want& w : wants) {
    ASSERT_EQ(GetNextMailMessage(&mail, out, 0), 0) << w.subject;
    EXPECT_EQ(mail.subject, w.subject);
    EXPECT_EQ(kaltest::ReadFile(out), w.body) << w.subject;
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Not yet deleted: the same message again.
    ASSERT_EQ(GetNextMailMessage(&mail, out, 0), 0);
    EXPECT_EQ(mail.subject, w.subject);
    EXPECT_EQ(DeleteNextMailMessage(&mail), 0);
  }
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_NO_MAIL);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Maildir/cur"));

  kaltest::WriteFile(dir / "Maildir/new/1700000100.M1P1.h",
                     "Subject: multi\nContent-Type: multipart/mixed; boundary=x\n\n--x\n");
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_MAIL_BAD_MESSAGE_A);
  EXPECT_EQ(DeleteNextMailMessage(&mail), 0);
  kaltest::WriteFile(dir / "Maildir/new/1700000101.M1P1.h", "Content-Transfer-Encoding: base64\n\nQQ*/\n");
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_MAIL_BAD_MESSAGE_A);
  EXPECT_EQ(DeleteNextMailMessage(&mail), 0);
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_NO_MAIL);

  mail.maildir = dir / "missing";
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_MAIL_STORE_FAILED);
  mail.maildir.clear();
  EXPECT_EQ(GetNextMailMessage(&mail, out, 0), ZWS_NO_MAIL);
}

// A received file is handed to its handler and its message deleted when it
// was applied or refused: here a system code without a handler and an empty
// file (too short for its header).
TEST(ZwsMailTest, AMailPassAppliesOrRefusesEachMessageAndDeletesIt) {
  kaltest::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "users/kalvor/misc");
  std::filesystem::create_directories(dir.path() / "users/kalvor/tmp");
  kaltest::WriteFile(dir / "users/kalvor/misc/kalvor.ini", "[ZWS]\nhostname = here\n");
  pl::set_drive_root(dir.str());
  for (const char* sub : {"Maildir/new", "Maildir/cur", "Maildir/tmp"})
    std::filesystem::create_directories(dir / sub);
  kaltest::WriteFile(dir / "Maildir/new/1700000001.M1P1.h",
                     "Subject: Zelvane Wide Request\nContent-Transfer-Encoding: base64\n\nAAAAAQAAAAAAAAAA\n");
  kaltest::WriteFile(dir / "Maildir/new/1700000002.M1P1.h", "Subject: empty\n\n");
  ZwsMailContext mail = UnixContext(dir.str());
  mail.maildir = dir / "Maildir";
  ZwsConfig cfg;
  ZwsLocalNodes nodes;
  ZwsLocalTable table{&nodes, ZW_INI_FILE, &cfg};
  ZwFileContext fc;
  ASSERT_EQ(InitializeFBA(&fc, nullptr), 0);
  ZwTempFile tmp;
  ASSERT_EQ(TempFileName(ZW_TMP_DIR, ZW_PREFIX_MAIL, &tmp), 0);
  fc.fileName = tmp.name();
  EXPECT_EQ(GetAndProcessMail(&mail, &fc, &table), 0);
  EXPECT_EQ(mail.subject, "Zelvane Wide Request");
  EXPECT_EQ(GetAndProcessMail(&mail, &fc, &table), 0);
  EXPECT_EQ(mail.subject, "empty");
  EXPECT_EQ(GetAndProcessMail(&mail, &fc, &table), ZWS_NO_MAIL);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Maildir/cur"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Maildir/new"));
}

// Unix mail reads mail only from a Maildir that is named, and only when
// nomail is FALSE; MAPI never does.
TEST(ZwsMailTest, OnlyUnixMailWithAMaildirReadsMail) {
  kaltest::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "users/kalvor/misc");
  pl::set_drive_root(dir.str());
  struct Case {
    const char* keys;
    bool nomail;
  };
  const Case cases[] = {
      {"nomail = FALSE\nunixmail = TRUE\nmaildir = /var/mail/kalvor\n", false},
      {"nomail = FALSE\nunixmail = TRUE\n", true},
      {"unixmail = TRUE\nmaildir = /var/mail/kalvor\n", true},
      {"nomail = FALSE\nmapi = TRUE\nmaildir = /var/mail/kalvor\n", true},
  };
  for (const Case& c : cases) {
    kaltest::WriteFile(dir / "users/kalvor/misc/zws.ini", "[ZWS]\n"s + c.keys);
    ZwsConfig cfg;
    std::string failed;
    ASSERT_EQ(ZwsReadDaemonKeys("/users/kalvor/misc/zws.ini", &cfg, &failed), 0);
    EXPECT_EQ(cfg.nomail, c.nomail) << c.keys;
    ZwsMailContext mail;
    FillInOMStuff(&mail, cfg, "/users/kalvor/misc/zws.ini");
    EXPECT_EQ(mail.maildir, cfg.unixmail ? cfg.maildir : "") << c.keys;
  }
}

// postmail hands sendmail an argument vector and a MIME message with the
// body in base64, worked out by hand.
TEST(ZwsMailTest, PostmailHandsSendmailABase64Message) {
  kaltest::ScratchDir dir;
  WriteFakeMailer(dir, 0);
  std::filesystem::rename(dir / "postmail", dir / "sendmail");
  kaltest::WriteFile(dir / "file", "A\0\xff\n"s);
  ::setenv("POSTMAIL_SENDMAIL", (dir / "sendmail").c_str(), 1);
  const std::string cmd = "'"s + POSTMAIL_PATH +
                          "' -S 'Bo Br\xc3\xa4ndt' -f kalvor -H relay -oitrue bo@x.test ann@x.test < '" +
                          (dir / "file") + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(kaltest::ReadFile(dir / "args"), "-i\n-f\nkalvor\n--\nbo@x.test\nann@x.test\n");
  EXPECT_EQ(kaltest::ReadFile(dir / "stdin"),
            "To: bo@x.test, ann@x.test\r\nSubject: =?UTF-8?B?Qm8gQnLDpG5kdA==?=\r\nMIME-Version: 1.0\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nQQD/Cg==\r\n");
  // Refused: an address that looks like an option, a missing subject.
  for (const char* args : {" -S s -f kalvor -- -oQ/tmp", " -S s -f kalvor 'a b@x.test'", " -f kalvor bo@x.test"}) {
    std::filesystem::remove(dir / "args");
    const std::string bad = "'"s + POSTMAIL_PATH + "'" + args + " </dev/null 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0) << args;
    EXPECT_FALSE(std::filesystem::exists(dir / "args")) << args;
  }
  // Help is asked for, not a failure; nothing is sent.
  std::filesystem::remove(dir / "args");
  EXPECT_EQ(std::system(("'"s + POSTMAIL_PATH + "' --help >/dev/null </dev/null").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));
  ::unsetenv("POSTMAIL_SENDMAIL");
}

// A file sent through postmail and a real mail server arrives in the
// Maildir, and the reader gives back its bytes; with the server down the
// send fails and nothing arrives, and once it is back the retried send goes
// through.
TEST(ZwsMailTest, RealMailServerCarriesAFileBytesIntact) {
  zwstest::MailServer server;
  if (!server.usable())
    GTEST_SKIP() << "needs exim4 (scripts/install-deps installs it) and root, who alone may start its daemon";
  ASSERT_TRUE(server.Start()) << server.Log();
  ::setenv("POSTMAIL_SENDMAIL", server.Sendmail().c_str(), 1);
  kaltest::ScratchDir dir;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 7) % 256));
  bytes += "\r\n.\r\n\0\0From x\n"s;
  kaltest::WriteFile(dir / "file", bytes);
  ZwsMailContext mail = UnixContext(std::filesystem::path(POSTMAIL_PATH).parent_path().string());
  mail.maildir = server.Maildir();
  const ZwsMailSend send{dir / "file", "Zelvane Wide Request", "kalvor@kalsend.test"};
  const std::string to = AddressWith("bo@"s + zwstest::kMailDomain);

  ASSERT_EQ(UnixSendMailMessage(&mail, send, to), 0) << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  ASSERT_EQ(GetNextMailMessage(&mail, dir / "got", 0), 0);
  EXPECT_EQ(mail.subject, "Zelvane Wide Request");
  EXPECT_EQ(kaltest::ReadFile(dir / "got"), bytes);
  EXPECT_EQ(DeleteNextMailMessage(&mail), 0);
  EXPECT_EQ(GetNextMailMessage(&mail, dir / "got", 0), ZWS_NO_MAIL);

  server.Stop();
  EXPECT_EQ(UnixSendMailMessage(&mail, send, to), ZWS_MAILER_FAILED);
  EXPECT_EQ(GetNextMailMessage(&mail, dir / "got", 0), ZWS_NO_MAIL);
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_EQ(UnixSendMailMessage(&mail, send, to), ZWS_MAILER_FAILED);  // still waiting out the back-off
  mail.mailerRetryAt = {};
  ASSERT_EQ(UnixSendMailMessage(&mail, send, to), 0) << server.Log();
  ASSERT_TRUE(server.WaitForMessages(1)) << server.Log();
  ASSERT_EQ(GetNextMailMessage(&mail, dir / "got", 0), 0);
  EXPECT_EQ(kaltest::ReadFile(dir / "got"), bytes);
  EXPECT_EQ(DeleteNextMailMessage(&mail), 0);
  ::unsetenv("POSTMAIL_SENDMAIL");
}

}  // namespace
