// Named sections and named mutexes: sharing between handles and processes,
// and what a process killed with SIGKILL leaves behind (an abandoned mutex,
// no section, no marks).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "kaltest/scratch.h"
#include "pl/error.h"
#include "pl/section.h"

namespace {

constexpr std::size_t kSize = 8192;

// A child that runs `f`, reports with one byte and then waits to be killed.
template <class F>
pid_t spawn_and_hold(F f, int* ready_fd) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const char ok = f() ? 1 : 0;
    if (::write(p[1], &ok, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(p[1]);
  *ready_fd = p[0];
  return pid;
}

bool child_ready(int fd) {
  char c = 0;
  const bool ok = ::read(fd, &c, 1) == 1 && c == 1;
  ::close(fd);
  return ok;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(NamedMutex, RecursiveOwnershipAndTimeOut) {
  kaltest::ScratchInstall inst;
  auto m = pl::NamedMutex::open("LOCKTEST");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->wait(0), pl::NamedMutex::Wait::kTaken);
  EXPECT_EQ(m->wait(0), pl::NamedMutex::Wait::kTaken);
  EXPECT_TRUE(m->release());
  EXPECT_TRUE(m->release());
  EXPECT_FALSE(m->release());
  int ready = -1;
  const pid_t pid = spawn_and_hold(
      [] {
        // Taken and kept (never released, never unmapped) until the child is killed.
        pl::NamedMutex* c = pl::NamedMutex::open("LOCKTEST").release();
        return c && c->wait(1000) == pl::NamedMutex::Wait::kTaken;
      },
      &ready);
  ASSERT_TRUE(child_ready(ready));
  EXPECT_EQ(m->wait(50), pl::NamedMutex::Wait::kTimeout);
  kill_child(pid);
  // The owner died holding it: the next taker is told, and owns it.
  EXPECT_EQ(m->wait(1000), pl::NamedMutex::Wait::kAbandoned);
  EXPECT_TRUE(m->release());
  EXPECT_EQ(m->wait(0), pl::NamedMutex::Wait::kTaken);
  EXPECT_TRUE(m->release());
  ::shm_unlink(pl::section_object_name("LOCKTEST", true).c_str());  // the scratch installation's mutex
}

// Every test installation has its own mutex names: objects that outlived
// their handles would fill shared memory run after run.
TEST(NamedMutex, GoesWithItsLastHandleAndComesBackOnTheNextOpen) {
  kaltest::ScratchInstall inst;
  const std::string object = "/dev/shm" + pl::section_object_name("GONE", true);
  auto exists = [&] { return ::access(object.c_str(), F_OK) == 0; };
  auto a = pl::NamedMutex::open("GONE");
  auto b = pl::NamedMutex::open("GONE");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a.reset();
  EXPECT_TRUE(exists());
  b.reset();
  EXPECT_FALSE(exists());
  auto c = pl::NamedMutex::open("GONE");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(exists());
  EXPECT_EQ(c->wait(0), pl::NamedMutex::Wait::kTaken);
  EXPECT_TRUE(c->release());
}

// A creator killed between making the object and its ready mark leaves an
// object nobody holds: unsized, or sized with no mutex in it. The next open
// makes it anew instead of failing on it for good; a half-made object a live
// process still holds is waited for, not taken.
TEST(NamedMutex, AnObjectItsCreatorLeftHalfMadeIsMadeAnew) {
  kaltest::ScratchInstall inst;
  const std::string object = pl::section_object_name("HALF", true);
  for (const off_t size : {off_t{0}, off_t{4096}}) {
    SCOPED_TRACE(size);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    auto m = pl::NamedMutex::open("HALF");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->wait(0), pl::NamedMutex::Wait::kTaken);
    EXPECT_TRUE(m->release());
  }
  // Held (a shared flock, as a creator that has not finished holds it) and
  // never finished: the open gives up rather than unlink a live object.
  const std::string path = "/dev/shm" + object;
  const int held = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  EXPECT_EQ(pl::NamedMutex::open("HALF"), nullptr);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  ::close(held);
  (void)::shm_unlink(object.c_str());
}

TEST(NamedSection, SharedBetweenHandlesAndGoneWithTheLast) {
  kaltest::ScratchInstall inst;
  EXPECT_EQ(pl::NamedSection::open("SHRMEM.TEST", kSize, false, nullptr), nullptr);
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
  bool created = false;
  auto a = pl::NamedSection::open("SHRMEM.TEST", kSize, true, &created);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(created);
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm" + pl::section_object_name("SHRMEM.TEST")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  a->view()[100] = std::byte{42};
  auto b = pl::NamedSection::open("shrmem.test", kSize, true, &created);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(b->view()[100], std::byte{42});
  a.reset();
  EXPECT_EQ(b->view()[100], std::byte{42});
  b.reset();
  // Every mapper left: no section, and the next one starts zeroed.
  EXPECT_EQ(pl::NamedSection::open("SHRMEM.TEST", kSize, false, nullptr), nullptr);
  auto c = pl::NamedSection::open("SHRMEM.TEST", kSize, true, &created);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(c->view()[100], std::byte{0});
}

TEST(NamedSection, VanishesWithAKilledLastProcessAndTakesItsMarks) {
  kaltest::ScratchInstall inst;
  int ready = -1;
  pid_t pid = spawn_and_hold(
      [] {
        bool created = false;
        auto s = pl::NamedSection::open("SHRMEM.KILL", kSize, true, &created);
        if (!s || !created) return false;
        s->view()[7] = std::byte{7};
        const bool marked = s->mark(1u << 30);
        (void)s.release();  // leaked on purpose: kept mapped until the process dies
        return marked;
      },
      &ready);
  ASSERT_TRUE(child_ready(ready));
  auto live = pl::NamedSection::open("SHRMEM.KILL", kSize, false, nullptr);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->view()[7], std::byte{7});
  EXPECT_TRUE(live->marked_by_other(1u << 30));
  EXPECT_FALSE(live->marked_by_other((1u << 30) + 1));
  kill_child(pid);
  EXPECT_FALSE(live->marked_by_other(1u << 30));
  live.reset();

  // Killed while the only mapper: the section is gone for the next process.
  pid = spawn_and_hold(
      [] {
        auto s = pl::NamedSection::open("SHRMEM.KILL", kSize, true, nullptr);
        if (!s) return false;
        s->view()[7] = std::byte{9};
        (void)s.release();  // leaked on purpose: kept mapped until the process dies
        return true;
      },
      &ready);
  ASSERT_TRUE(child_ready(ready));
  kill_child(pid);
  EXPECT_EQ(pl::NamedSection::open("SHRMEM.KILL", kSize, false, nullptr), nullptr);
  bool created = false;
  auto fresh = pl::NamedSection::open("SHRMEM.KILL", kSize, true, &created);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(fresh->view()[7], std::byte{0});
}

// A word of the section wakes a waiter in another process: the child sleeps
// on it with a long time-out and reports the moment it woke; a wait on a
// word that no longer holds the value returns at once, and one nobody wakes
// ends with its time-out.
TEST(NamedSection, AWordWakesItsWaiterInAnotherProcess) {
  kaltest::ScratchInstall inst;
  auto s = pl::NamedSection::open("SHRMEM.WAKE", kSize, true, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->load_word(64), 0u);
  int up[2];
  ASSERT_EQ(::pipe(up), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    auto c = pl::NamedSection::open("SHRMEM.WAKE", kSize, false, nullptr);
    if (!c) ::_exit(2);
    const char go = 1;
    if (::write(up[1], &go, 1) != 1) ::_exit(2);
    // Looked at in a loop: a wait may also end for nothing.
    for (int i = 0; i < 600 && c->load_word(64) == 0; ++i) c->wait_word(64, 0, 60000);
    const char woke = c->load_word(64) == 1 ? 1 : 0;
    ::_exit(::write(up[1], &woke, 1) == 1 && woke == 1 ? 0 : 3);
  }
  ::close(up[1]);
  char c = 0;
  ASSERT_EQ(::read(up[0], &c, 1), 1);
  EXPECT_EQ(s->bump_word(64), 1u);
  s->wake_word(64);
  ASSERT_EQ(::read(up[0], &c, 1), 1) << "the waiter woke before its minute was out";
  ::close(up[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  s->wait_word(64, 0, 60000);  // holds 1: returns at once
  s->wait_word(68, 0, 10);     // nobody wakes it: the time-out ends it
  EXPECT_EQ(s->load_word(68), 0u);
}

}  // namespace
