// Dates, files, locks, encodings and the environment.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/sysutil.h"
#include "mta_test_util.h"

using V = std::vector<std::string>;

namespace {

// A scratch directory that is the current directory while the test runs.
class Scratch : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mta-sys-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::filesystem::path old_;
};

// Sets TZ for one scope.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(Dates, ZoneTexts) {
  struct Case {
    const char* tz;
    const char* suffix;
  };
  const Case cases[] = {{"<-0330>3:30", "-0330"},
                        {"UTC0", "+0000"},
                        {"<-0030>0:30", "-0030"},
                        {"<+0100>-1", "+0100"},
                        {"<-05>5", "-0500"}};
  for (const Case& c : cases) {
    const Zone z(c.tz);
    const std::string date = Str(RFC822Date());
    ASSERT_GE(date.size(), 5u);
    EXPECT_EQ(date.substr(date.size() - 5), c.suffix) << c.tz << ": " << date;
  }
  EXPECT_EQ(Str(RFC822Zone(-(3 * 3600 + 30 * 60))), "-0330");
}

TEST(Dates, ParseBackAndRefuse) {
  const Zone z("UTC0");
  const long now = static_cast<long>(std::time(nullptr));
  const long parsed = ParseRFC822Date(RFC822Date());
  EXPECT_LE(std::labs(parsed - now), 1);
  EXPECT_EQ(ParseRFC822Date(SString("Mon 5 Jan 1998 09:03:07 +0100")), 0);
  EXPECT_EQ(ParseRFC822Date(SString("Mon, 5 Jan 1998")), 0);
  EXPECT_EQ(ParseRFC822Date(SString("Mon, 5 Jan 1998 09:03:07 +0100")), 883990987L);
  EXPECT_EQ(MessageIdDate().Length(), 17);
  EXPECT_EQ(LogFileDate().Length(), 14);
}

TEST(Encodings, Base64Vectors) {
  struct Case {
    std::string data;
    std::string text;
  };
  const Case cases[] = {
      {"abc", "YWJj\r\n"},
      {"a", "YQ==\r\n"},
      {"ab", "YWI=\r\n"},
      {"foobar", "Zm9vYmFy\r\n"},
      {std::string(57, 'x'), std::string(76, '?')},
  };
  for (const Case& c : cases) {
    const SString enc = EncodeBase64(SString(c.data.data(), static_cast<int>(c.data.size())));
    if (c.data.size() == 57) {
      EXPECT_EQ(enc.Length(), 78);
      EXPECT_EQ(Str(enc).substr(76), "\r\n");
    } else {
      EXPECT_EQ(Str(enc), c.text);
    }
    EXPECT_EQ(Str(DecodeBase64(enc)), c.data);
  }
  const std::string two_lines = Str(EncodeBase64(SString('x', 58)));
  EXPECT_EQ(two_lines.size(), 84u);
  EXPECT_EQ(two_lines.substr(78), "eA==\r\n");
  EXPECT_EQ(Str(EncodeBase64(SString(""))), "\r\n");
  EXPECT_EQ(EncodeBase64(SString()).Defined(), 0);
  EXPECT_EQ(Str(DecodeBase64(SString("YW\r\nJj"))), "abc");
  EXPECT_EQ(Str(DecodeBase64(SString("YQ==garbage"))), "a");
}

TEST(Encodings, HexAndMd5Vectors) {
  EXPECT_EQ(Str(Hex(SString("\x00\xff", 2))), "00ff");
  struct Case {
    const char* text;
    const char* md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(MD5(SString(c.text))), c.md5) << c.text;
  EXPECT_EQ(Str(MD5(SString())), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Paths, BaseNames) {
  EXPECT_EQ(Str(BaseName(SString("/a/b/c-Control"), SString("-Control"))), "c");
  EXPECT_EQ(Str(BaseName(SString("c"), SString("x"))), "c");
  EXPECT_EQ(Str(BaseName(SString("/a/b/"))), "");
  EXPECT_EQ(Str(BaseName(SString("-Control"), SString("-Control"))), "");
  EXPECT_EQ(Items(BaseName(List({"/x/y", "z"}))), (V{"y", "z"}));
}

TEST_F(Scratch, DirectoriesAndFiles) {
  EXPECT_EQ(MakeDir(SString("a\\b/c")), 1);
  EXPECT_TRUE(std::filesystem::is_directory("a/b/c"));
  // A drive is taken as it stands: here it is a directory that must exist.
  EXPECT_EQ(MakeDir(SString("C:/x/y")), 0);
  ASSERT_EQ(::mkdir("C:", 0750), 0);
  EXPECT_EQ(MakeDir(SString("C:/x/y")), 1);
  EXPECT_TRUE(std::filesystem::is_directory("C:/x/y"));
  EXPECT_EQ(MakeDir(SString("a")), 1);
  EXPECT_EQ(IsDirectory(SString("a\\")), 1);
  EXPECT_EQ(RemoveFile(SString("a")), 0);

  EXPECT_EQ(MapFileWrite(SString("f"), SString("hello")), 1);
  EXPECT_EQ(MapFileWrite(SString("f"), SString("other")), 0);
  EXPECT_EQ(Str(MapFileRead(SString("f"))), "hello");
  EXPECT_EQ(MapFileWrite(SString("empty"), SString("")), 1);
  EXPECT_EQ(MapFileRead(SString("empty")).Defined(), 1);
  EXPECT_EQ(MapFileRead(SString("empty")).Length(), 0);
  EXPECT_EQ(MapFileRead(SString("missing")).Defined(), 0);
  struct stat st {};
  ASSERT_EQ(::stat("f", &st), 0);
  EXPECT_EQ(FileSize(SString("f")), 5);
  EXPECT_EQ(FileSize(SString("missing")), -1);
  EXPECT_EQ(LinkFile(SString("f"), SString("g")), 1);
  EXPECT_EQ(Str(MapFileRead(SString("g"))), "hello");
  EXPECT_EQ(Rename(SString("g"), SString("h")), 1);
  EXPECT_EQ(FileExists(SString("g")), 0);
  EXPECT_EQ(IsRegular(SString("h")), 1);

  SStringList listed = ReadDir(SString("a\\\\b\\"));
  EXPECT_EQ(Items(listed), V{"a\\b\\c"});
  listed = ReadDir(SString("a//b"));
  EXPECT_EQ(Items(listed), V{"a/b/c"});
  EXPECT_EQ(ReadDir(SString("nothing")).Items(), 0);
  EXPECT_EQ(RemoveDir(SString("a/b/c/")), 1);
}

// A file larger than a string may be is refused; the process goes on.
TEST_F(Scratch, AFileTooLargeForAStringReadsAsUndefined) {
  const int fd = ::open("huge", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, SString::MaxBuffer + 1), 0);
  ::close(fd);
  EXPECT_EQ(MapFileRead(SString("huge")).Defined(), 0);
}

TEST_F(Scratch, ByteRangeLocks) {
  MTA_HANDLE a = LockFile(SString("lock"), 0, 0, 10);
  ASSERT_NE(a, MTA_INVALID_HANDLE);
  EXPECT_EQ(LockFile(SString("lock"), 0, 5, 10), MTA_INVALID_HANDLE);
  MTA_HANDLE other = LockFile(SString("lock"), 0, 10, 10);
  EXPECT_NE(other, MTA_INVALID_HANDLE);
  EXPECT_EQ(UnlockFile(a, 0, 10), 1);
  MTA_HANDLE b = LockFile(SString("lock"), kMtaLockWait, 0, 10);
  EXPECT_NE(b, MTA_INVALID_HANDLE);
  EXPECT_EQ(CloseFile(a), 1);
  EXPECT_EQ(CloseFile(b), 1);
  EXPECT_EQ(CloseFile(other), 1);
}

TEST(Environment, ValuesAndRandom) {
  EXPECT_EQ(GetEnv("MTA_TEST_SURELY_UNSET").Defined(), 1);
  EXPECT_EQ(GetEnv("MTA_TEST_SURELY_UNSET").Length(), 0);
  PutEnv(SString("MTA_TEST_VALUE"), SString(std::string(5000, 'v').c_str()));
  EXPECT_EQ(GetEnv(SString("MTA_TEST_VALUE")).Length(), 5000);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(RandomInt(1), 0);
  bool seen[7] = {};
  for (int i = 0; i < 2000; ++i) {
    const int r = RandomInt(7);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 7);
    seen[r] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(Str(ProcessIdString()), std::to_string(::getpid()));
}
