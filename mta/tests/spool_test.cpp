// Message files and the spool: field-file reads and replacing writes, the
// control file's paths, trace, removal, copies and deferral, and two
// processes working on the same files.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mta/spool.h"
#include "mta/sysutil.h"
#include "mta_test_util.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

void Put(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class Spool : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mta-spool-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/messages");
    fs::create_directories(root_ + "/control");
    ::setenv("Kestrune", root_.c_str(), 1);
    ::setenv("ModuleName", "SMTP-Out", 1);
  }
  void TearDown() override {
    ::unsetenv("Kestrune");
    ::unsetenv("ModuleName");
    fs::remove_all(root_);
  }
  std::string root_;
};

TEST_F(Spool, FieldFileReadAndWrite) {
  SField f;
  EXPECT_EQ(f.Write(), 0);
  EXPECT_EQ(f.GetError(), kMtaErrNoFilename);
  f.ClearError();
  EXPECT_EQ(f.GetError(), 0);

  f["Key:"] = SStringList("kept");
  EXPECT_EQ(f.Read(SString((root_ + "/missing").c_str())), 0);
  EXPECT_EQ(Items(f.Get("Key:")), V{"kept"});

  const std::string empty = root_ + "/empty";
  Put(empty, "");
  EXPECT_EQ(f.Read(SString(empty.c_str())), 1);
  EXPECT_EQ(Items(f.Keys()), V{});

  // A temporary file left by an earlier writer fails one write, which clears
  // it; the next write succeeds and leaves no temporary file.
  const std::string path = root_ + "/fields";
  Put(path + ".temp", "stale");
  f["A:"] = SStringList("1");
  EXPECT_EQ(f.Write(SString(path.c_str())), 0);
  EXPECT_FALSE(fs::exists(path + ".temp"));
  EXPECT_EQ(f.Write(), 1);
  EXPECT_FALSE(fs::exists(path + ".temp"));
  SField g;
  EXPECT_EQ(g.Read(SString(path.c_str())), 1);
  EXPECT_EQ(Items(g.Get("A:")), V{"1"});
}

TEST_F(Spool, Filenames) {
  SControl c(SString("m1"));
  EXPECT_EQ(Str(c.SMessage::GetFilename()), root_ + "/control/m1-Control");
  EXPECT_EQ(Str(c.GetFilename()), "m1");
  c.PutFilename(SString("/var/other/m2-Control"));
  EXPECT_EQ(Str(c.SMessage::GetFilename()), "/var/other/m2-Control");
  EXPECT_EQ(Str(c.GetFilename()), "m2");

  SHeader h(SString("dir/m3"));
  EXPECT_EQ(Str(h.SMessage::GetFilename()), root_ + "/messages/dir/m3-Header");
  h.PutFilename(SString("m3"));
  EXPECT_EQ(Str(h.GetFilename()), "m3");

  ::unsetenv("Kestrune");
  SControl bare(SString("m4"));
  EXPECT_EQ(Str(bare.SMessage::GetFilename()), "/control/m4-Control");
}

TEST_F(Spool, TraceIsStampedLastOnEveryWrite) {
  SControl c(SString("m1"));
  c["Trace:"] = SStringList("Router");
  c["Function:"] = SStringList("SMTP-Out");
  EXPECT_EQ(c.Write(), 1);
  EXPECT_EQ(c.Write(), 1);
  EXPECT_EQ(c.GetTraceCount(), 2);
  EXPECT_EQ(Slurp(root_ + "/control/m1-Control"),
            "Function: SMTP-Out\r\nTrace: Router\r\nTrace: SMTP-Out\r\nTrace: SMTP-Out\r\n");
  SControl d;
  EXPECT_EQ(d.GetTraceCount(), 0);
}

TEST_F(Spool, RequestCopiesTheControl) {
  SControl c(SString("m1"));
  c["Function:"] = SStringList("Router");
  c["Priority:"] = List({"1", "2"});
  SRequest r(c);
  EXPECT_EQ(Str(r.SMessage::GetFilename()), root_ + "/control/m1-Control");
  EXPECT_EQ(Items(r.Keys()), (V{"Function:", "Priority:"}));
  EXPECT_EQ(Items(r.Get("Priority:")), (V{"1", "2"}));
}

TEST_F(Spool, RemoveAndLink) {
  const std::string msg = root_ + "/messages/";
  struct Case {
    bool header, body;
    int result;
  };
  for (const Case& k : {Case{true, true, 1}, Case{false, false, 1}, Case{true, false, 0}}) {
    if (k.header) Put(msg + "m1-Header", "H: 1\r\n");
    if (k.body) Put(msg + "m1-Body", "text\r\n");
    SControl c(SString("m1"));
    ASSERT_EQ(c.Write(), 1);
    EXPECT_EQ(c.RemoveMessage(), k.result) << k.header << k.body;
    EXPECT_FALSE(fs::exists(root_ + "/control/m1-Control"));
    EXPECT_FALSE(fs::exists(msg + "m1-Header"));
  }

  Put(msg + "m2-Header", "H: 1\r\n");
  SControl c(SString("m2"));
  EXPECT_EQ(c.LinkMessage(SString("m3")), 0);  // no body: the header copy is taken back
  EXPECT_FALSE(fs::exists(msg + "m3-Header"));
  Put(msg + "m2-Body", "text\r\n");
  EXPECT_EQ(c.LinkMessage(SString("m3")), 1);
  EXPECT_EQ(Slurp(msg + "m3-Body"), "text\r\n");
  EXPECT_FALSE(fs::exists(root_ + "/control/m3-Control"));
}

TEST_F(Spool, Defer) {
  const std::string deferred = root_ + "/deferred/SMTP-Out/";
  SControl plain(SString("m1"));
  ASSERT_EQ(plain.Write(), 1);
  EXPECT_EQ(plain.Defer(), 1);
  EXPECT_TRUE(fs::exists(deferred + "m1-Control"));
  EXPECT_FALSE(fs::exists(root_ + "/control/m1-Control"));

  SControl relay(SString("m2"));
  relay["Host-To:"] = SStringList("relay.example.org");
  relay["Submitted-Date:"] = SStringList("Tue, 15 Dec 2026 10:00:00 +0000");
  ASSERT_EQ(relay.Write(), 1);
  EXPECT_EQ(relay.Defer(), 1);
  SControl moved;
  ASSERT_EQ(moved.Read(SString((deferred + "relay.example.org/m2-Control").c_str())), 1);
  EXPECT_EQ(Items(moved.Get("Last-Delayed-DSN-Date:")), V{"Tue, 15 Dec 2026 10:00:00 +0000"});
  EXPECT_EQ(moved.GetTraceCount(), 2);

  // A relay host from the message never leaves the deferred directory.
  for (const char* host : {"../../etc", "a/b", "a\\b", ".."}) {
    SControl c(SString("m3"));
    c["Host-To:"] = SStringList(host);
    ASSERT_EQ(c.Write(), 1);
    EXPECT_EQ(c.Defer(), 0) << host;
    EXPECT_TRUE(fs::exists(root_ + "/control/m3-Control"));
  }
  SControl nul(SString("m3"));
  nul["Host-To:"] = SStringList(SString("a\0b", 3));
  EXPECT_EQ(nul.Defer(), 0);
}

TEST_F(Spool, ReadWhileAnotherProcessHoldsTheFile) {
  SControl c(SString("m1"));
  c["Function:"] = SStringList("Router");
  ASSERT_EQ(c.Write(), 1);
  const std::string path = root_ + "/control/m1-Control";
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process is in the middle of its read.
    const int fd = ::open(path.c_str(), O_RDONLY);
    const int ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    char b = ok ? 'y' : 'n';
    (void)!::write(ready[1], &b, 1);
    (void)!::read(release[0], &b, 1);
    ::_exit(0);
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 'y');
  SControl r(SString("m1"));
  r["Old:"] = SStringList("x");
  EXPECT_EQ(r.Read(), 0);
  EXPECT_EQ(Items(r.Get("Old:")), V{"x"});
  (void)!::write(release[1], &b, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(r.Read(), 1);
  EXPECT_EQ(Items(r.Get("Function:")), V{"Router"});
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(Spool, TwoProcessesWriteAndReadOneControlFile) {
  // Each writer rewrites the file with a field list that is complete only
  // when all its lines are there; readers must never see half of one.
  const int rounds = 300;
  auto work = [&](const char* who) {
    int bad = 0;
    for (int i = 0; i < rounds; ++i) {
      SControl c(SString("m1"));
      SStringList v = List({who, who, who, who});
      c["Owner:"] = v;
      (void)c.Write();
      SControl r(SString("m1"));
      if (r.Read() == 1) {
        const SStringList got = r.Get("Owner:");
        if (got.Items() != 4 || got.Get(0) != got.Get(3)) ++bad;
      }
    }
    return bad;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(work("child") == 0 ? 0 : 1);
  EXPECT_EQ(work("parent"), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SControl last(SString("m1"));
  EXPECT_EQ(last.Read(), 1);
  EXPECT_EQ(last.Get("Owner:").Items(), 4);
}

}  // namespace
