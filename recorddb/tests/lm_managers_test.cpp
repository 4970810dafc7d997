// The in-process lock managers at the message level: the lock table file's
// bytes through one user's life, and two processes sharing the tables (a
// waiter granted when the holder frees, a time-out that leaves nothing held,
// a holder killed with SIGKILL losing its locks).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "context.h"
#include "engine_fixture.h"
#include "kaltest/scratch.h"
#include "locktab/images.h"
#include "pl/bytes.h"
#include "pl/fs.h"
#include "pl/section.h"
#include "recorddb/db.h"

namespace {

using Bytes = std::vector<std::byte>;

// A task logged in to one lock manager, sending messages as the client does.
class LmUser {
 public:
  LmUser(const char* user, std::int32_t transport) {
    EXPECT_EQ(d_dbuserid(user, task_.get()), 0);
    EXPECT_EQ(d_lockcomm(transport, task_.get()), 0);
    ctx_ = task_.get()->context;
  }
  ~LmUser() {
    if (logged_in_) (void)logout();
  }
  TASK_HANDLE* handle() { return task_.get(); }
  TASK_CONTEXT* ctx() {
    EXPECT_EQ(rdb::task_switch(ctx_), 0);
    return ctx_;
  }
  DB_STATUS login() {
    const DB_STATUS st = d_lmc_open(handle());
    logged_in_ = st == 0;
    return st;
  }
  DB_STATUS logout() {
    logged_in_ = false;
    return d_lmc_close(handle());
  }
  // One message: the transport's status, with the reply body in *reply.
  DB_STATUS send(std::uint16_t type, const Bytes& body, std::size_t reply_size, Bytes* reply = nullptr) {
    std::byte* b = d_lmc_alloc(body.size(), handle());
    std::memcpy(b, body.data(), body.size());
    std::byte* r = reply_size ? d_lmc_alloc(reply_size, handle()) : nullptr;
    const DB_STATUS st = d_lmc_trans(type, b, body.size(), r, reply_size, handle());
    if (reply) reply->assign(r, r + reply_size);
    EXPECT_EQ(d_lmc_free(b, handle()), 0);
    if (r) {
      EXPECT_EQ(d_lmc_free(r, handle()), 0);
    }
    return st;
  }
  // Opens the named files (`mode` 's' shared, 'x' exclusive): their
  // numbers. With `answer`, the reply's status goes there, refusals included.
  std::vector<std::int16_t> open(const std::vector<std::string>& names, char mode = 's',
                                 std::int16_t* answer = nullptr) {
    Bytes body(4);
    pl::put_le16(body.data(), static_cast<std::uint16_t>(names.size()));
    pl::put_le16(body.data() + 2, static_cast<std::uint16_t>(mode));
    for (const auto& n : names) {
      char full[256];
      const std::int32_t len = ctx()->ops.full_path(full, n.c_str());
      body.insert(body.end(), reinterpret_cast<std::byte*>(full), reinterpret_cast<std::byte*>(full) + len);
    }
    body.resize((body.size() / 4 + 1) * 4);
    Bytes reply;
    EXPECT_EQ(send(1, body, 54 + 2 * names.size(), &reply), 0);
    std::vector<std::int16_t> ids;
    if (answer != nullptr) {
      *answer = static_cast<std::int16_t>(pl::get_le16(reply.data()));
      if (*answer != 0) return ids;
    } else {
      EXPECT_EQ(pl::get_le16(reply.data()), 0);
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      ids.push_back(static_cast<std::int16_t>(pl::get_le16(reply.data() + 54 + 2 * i)));
    return ids;
  }
  // A lock request: the reply status (0, -2, -3).
  std::int16_t lock(std::int16_t file, char type, DB_STATUS* st = nullptr) {
    Bytes body(6);
    pl::put_le16(body.data(), 1);
    pl::put_le16(body.data() + 2, static_cast<std::uint16_t>(file));
    pl::put_le16(body.data() + 4, static_cast<std::uint16_t>(type));
    Bytes reply;
    const DB_STATUS s = send(3, body, 50, &reply);
    if (st) *st = s;
    return static_cast<std::int16_t>(pl::get_le16(reply.data()));
  }
  DB_STATUS list(std::uint16_t type, std::int16_t file) {
    Bytes body(4);
    pl::put_le16(body.data(), 1);
    pl::put_le16(body.data() + 2, static_cast<std::uint16_t>(file));
    return send(type, body, 0);
  }
  // A release that frees one file (message 17), as a reader's free sends it.
  DB_STATUS release(std::int16_t file) {
    Bytes body(8);
    pl::put_le16(body.data() + 2, 1);
    pl::put_le16(body.data() + 4, static_cast<std::uint16_t>(file));
    pl::put_le16(body.data() + 6, 'f');
    return send(17, body, 0);
  }
  DB_STATUS timeout(std::int16_t seconds) {
    Bytes body(2);
    pl::put_le16(body.data(), static_cast<std::uint16_t>(seconds));
    return send(7, body, 0);
  }

 private:
  rdbtest::Task task_;
  TASK_CONTEXT* ctx_ = nullptr;
  bool logged_in_ = false;
};

// --------------------------------------------------- the table file's bytes

// Expected bytes, field by field at the offsets of the file layout.
struct Fx {
  Bytes b;
  explicit Fx(std::size_t n) : b(n) {}
  Fx& u16(std::size_t at, std::uint16_t v) {
    pl::put_le16(b.data() + at, v);
    return *this;
  }
  Fx& u32(std::size_t at, std::uint32_t v) {
    pl::put_le32(b.data() + at, v);
    return *this;
  }
  Fx& text(std::size_t at, const char* s) {
    std::memcpy(b.data() + at, s, std::strlen(s));
    return *this;
  }
  Fx& byte(std::size_t at, unsigned v) {
    b[at] = std::byte{static_cast<unsigned char>(v)};
    return *this;
  }
  // Header: counts, capacities and the name pool.
  Fx& header(std::uint16_t counter, std::uint16_t users, std::uint16_t files, std::uint16_t queue,
             std::uint16_t ucap, std::uint16_t fcap, std::uint16_t qcap, std::uint16_t used, std::uint16_t items,
             std::uint16_t text_cap, std::uint16_t free_text) {
    return u16(0, 0x0330)
        .u16(2, counter)
        .u16(4, users)
        .u16(6, files)
        .u16(8, queue)
        .u16(10, ucap)
        .u16(12, fcap)
        .u16(14, qcap)
        .u16(18, used)
        .u16(20, items)
        .u16(22, text_cap)
        .u16(24, free_text);
  }
  // A user entry at `at` with its three set locations.
  Fx& user(std::size_t at, const char* id, std::uint16_t status, std::uint16_t countdown, std::uint32_t sets) {
    text(at, id).u16(at + 24, 10).u16(at + 26, countdown).u16(at + 28, status).u16(at + 30, 0xFFFF);
    return u16(at + 34, 0xFFFF).u32(at + 36, sets).u32(at + 40, sets + 1).u32(at + 44, sets + 2);
  }
};

Bytes file_bytes(const std::string& path) {
  const std::string s = kaltest::ReadFile(path);
  return Bytes(reinterpret_cast<const std::byte*>(s.data()),
               reinterpret_cast<const std::byte*>(s.data()) + s.size());
}

::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "byte " << i << ": got " << std::to_integer<int>(got[i]) << ", want "
                                           << std::to_integer<int>(want[i]);
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
  return ::testing::AssertionSuccess();
}

TEST(SharedFileManager, TableFileThroughOneUsersLife) {
  kaltest::ScratchInstall inst;
  const std::string dbl = inst.drive() + "/lockmgr.dbl";
  LmUser a("USERA", LMC_GENERAL);
  ASSERT_EQ(a.login(), 0);
  {
    // One user, one file of room: 26 + 48 + 16 + 0 + 5 bytes; the file entry
    // is not in use (it lies above the count) but its sets are located.
    Fx e(95);
    e.header(0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    e.user(26, "USERA", 1, 0, 90);
    e.u32(74 + 8, 93).u32(74 + 12, 94);
    EXPECT_TRUE(same_bytes(file_bytes(dbl), e.b));
    unsigned mode = 0;
    ASSERT_TRUE(pl::file_mode("\\lockmgr.dbl", &mode));
    EXPECT_EQ(mode & 0777, 0640u);
  }
  const auto f = a.open({"C:\\DB\\X.D01"});
  ASSERT_EQ(f, std::vector<std::int16_t>{0});
  ASSERT_EQ(a.lock(0, 'w'), 0);
  // After the lock: room for two users (the open asked for one more), one
  // file and one queue entry; users 26..122, files 122..138, queue 138..144,
  // sets 144..152, 32 name items 152..536, 1,024 bytes of text 536..1560.
  Fx locked(1560);
  locked.header(0, 1, 1, 1, 2, 1, 1, 10, 32, 1024, 1014);
  locked.user(26, "USERA", 1, 10, 144);
  locked.u32(74 + 36, 147).u32(74 + 40, 148).u32(74 + 44, 149);
  locked.u16(122, 0).u16(124, 'w').u16(126, 0xFFFF).u32(130, 150).u32(134, 151);
  locked.u16(138, 'w').u16(140, 0xFFFF).u16(142, 0xFFFF);  // granted at once: the entry freed, its type left
  locked.byte(144, 0x80).byte(145, 0x80);                  // A: file 0 open and held
  locked.byte(150, 0x80).byte(151, 0x80);                  // file 0: opened and held by A
  // Item 0: offset 0, weighted sum of "\DB\X.D01" (9,724,417), length 10, one reference.
  locked.u16(152 + 2, 0).u32(152 + 4, 9724417).byte(152 + 8, 10).byte(152 + 9, 1);
  locked.text(536, "\\DB\\X.D01");
  EXPECT_TRUE(same_bytes(file_bytes(dbl), locked.b));

  ASSERT_EQ(a.list(4, 0), 0);
  Fx unlocked = locked;
  unlocked.u16(2, 1).u16(124, 'f').byte(145, 0).byte(151, 0);
  EXPECT_TRUE(same_bytes(file_bytes(dbl), unlocked.b));

  ASSERT_EQ(a.list(2, 0), 0);
  ASSERT_EQ(a.logout(), 0);
  // The user left with its last file; the last logout empties the tables to
  // a bare header (the file keeps its length, the bytes behind are ignored).
  Fx out = unlocked;
  for (std::size_t i = 0; i < 26; ++i) out.b[i] = std::byte{0};
  out.header(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  out.byte(26, 0).u16(26 + 26, 0).u16(26 + 28, 0);  // user entry freed: first byte, countdown, status
  out.u16(122, 0xFFFF).byte(144, 0).byte(150, 0);   // file entry freed, its sets cleared
  out.byte(152 + 9, 0);                             // the name's last reference released
  EXPECT_TRUE(same_bytes(file_bytes(dbl), out.b));
}

TEST(SharedFileManager, RefusesADamagedTableFileWithoutOverwritingIt) {
  kaltest::ScratchInstall inst;
  const std::string dbl = inst.drive() + "/lockmgr.dbl";
  kaltest::WriteFile(dbl, std::string("\x20\x03") + std::string(40, '\0'));
  LmUser a("USERA", LMC_GENERAL);
  EXPECT_EQ(a.login(), DBE_TRANSPORT);
  char text[64];
  ASSERT_EQ(a.ctx()->ops.error_text(text, sizeof text), 0);
  EXPECT_STREQ(text, "DBL file is of old or incorrect format");
  EXPECT_EQ(kaltest::ReadFile(dbl), std::string("\x20\x03") + std::string(40, '\0'));
  // A count beyond its capacity is refused the same way.
  std::string bad(95, '\0');
  bad[0] = '\x30';
  bad[1] = '\x03';
  bad[4] = 2;   // two users
  bad[10] = 1;  // in a table of one
  bad[12] = 1;
  kaltest::WriteFile(dbl, bad);
  EXPECT_EQ(a.login(), DBE_TRANSPORT);
  EXPECT_EQ(kaltest::ReadFile(dbl), bad);
}

TEST(SharedFileManager, SecondLoginUnderTheSameIdIsRefused) {
  kaltest::ScratchInstall inst;
  LmUser a("USERA", LMC_GENERAL), b("USERA", LMC_GENERAL);
  ASSERT_EQ(a.login(), 0);
  EXPECT_EQ(b.login(), -921);
  // The file was left unlocked: a third user gets in.
  LmUser c("USERC", LMC_GENERAL);
  EXPECT_EQ(c.login(), 0);
}

// A user that leaves gives its entry and its live byte back together,
// wherever the entry goes: its files' close drops it, so does an open
// refused (a file another user holds exclusively), and its logout removes
// it. A login that takes the entry the moment it is free must get the byte
// too, or the next login sweeps it away as dead and its next message finds
// nobody.
TEST(SharedManagers, ALoginTakingALeaversEntryIsNeverSweptAsDead) {
  for (const std::int32_t transport : {LMC_GENERAL, LMC_INTERNAL}) {
    SCOPED_TRACE(transport);
    kaltest::ScratchInstall inst;
    LmUser owner("OWNER", transport);
    ASSERT_EQ(owner.login(), 0);
    ASSERT_EQ(owner.open({"C:\\DB\\Y.D01"}, 'x').size(), 1u);
    std::atomic<bool> stop{false};
    std::atomic<int> lost{0}, rounds{0};
    std::thread leaver([&] {
      LmUser a("USERA", transport);
      for (int way = 0; !stop; way = (way + 1) % 3) {
        if (a.login() != 0) continue;
        if (way == 1) {
          const auto f = a.open({"C:\\DB\\X.D01"});
          if (f.size() == 1) (void)a.list(2, f[0]);
        } else if (way == 2) {
          std::int16_t answer = 0;
          (void)a.open({"C:\\DB\\Y.D01"}, 's', &answer);
          EXPECT_NE(answer, 0) << "the owner holds the file exclusively";
        }
        // Lingering between the entry's drop and the logout, as a closing
        // task does while it puts its files away: the stayer's login comes in.
        if (way != 0) ::usleep(200);
        (void)a.logout();
      }
    });
    std::thread stayer([&] {
      LmUser b("USERB", transport);
      for (int i = 0; i < 4000 && lost == 0; ++i) {
        if (b.login() != 0) continue;
        // The leaver's logins sweep in between.
        for (int k = 0; k < 3; ++k) {
          if (b.timeout(10) != 0) ++lost;
        }
        (void)b.logout();
        ++rounds;
      }
      stop = true;
    });
    stayer.join();
    leaver.join();
    EXPECT_EQ(lost, 0) << "after " << rounds << " rounds";
    EXPECT_EQ(owner.logout(), 0);
    ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str());
  }
}

// In portable mode the guard file exists exactly while nobody holds the
// tables.
TEST(SharedFileManager, PortableModeGuardFile) {
  kaltest::ScratchInstall inst;
  LmUser a("USERA", LMC_GENERAL);
  ASSERT_EQ(d_on_opt(LMC_OPT_PORTABLE, a.handle()), 0);
  ASSERT_EQ(a.login(), 0);
  pl::DirEntry e;
  EXPECT_TRUE(pl::stat_path("\\lockmgr.lfg", e));
  EXPECT_EQ(a.open({"C:\\DB\\X.D01"}), std::vector<std::int16_t>{0});
  EXPECT_EQ(a.lock(0, 'w'), 0);
  EXPECT_TRUE(pl::stat_path("\\lockmgr.lfg", e));
  EXPECT_EQ(a.logout(), 0);
  EXPECT_TRUE(pl::stat_path("\\lockmgr.lfg", e));
}

// The task that made the section is told to recover at its first open (a
// log may be listed from processes that all died); later opens are not.
TEST(SharedMemoryManager, RecoverFlagOnTheFirstOpenAfterCreation) {
  kaltest::ScratchInstall inst;
  const auto open_flag = [](LmUser& u) {
    Bytes body(12);
    pl::put_le16(body.data(), 1);
    pl::put_le16(body.data() + 2, 's');
    std::memcpy(body.data() + 4, "\\DB\\F", 6);
    Bytes reply;
    EXPECT_EQ(u.send(1, body, 56, &reply), 0);
    return pl::get_le16(reply.data() + 50);
  };
  {
    LmUser a("USERA", LMC_INTERNAL), b("USERB", LMC_INTERNAL);
    ASSERT_EQ(a.login(), 0);
    ASSERT_EQ(b.login(), 0);
    EXPECT_EQ(open_flag(a), 1);
    EXPECT_EQ(open_flag(b), 2);
    EXPECT_EQ(open_flag(a), 2);
    LmUser again("USERA", LMC_INTERNAL);
    EXPECT_EQ(again.login(), -921);
  }
  // Everybody left: the section went with them, and the next creator is told again.
  LmUser c("USERC", LMC_INTERNAL);
  ASSERT_EQ(c.login(), 0);
  EXPECT_EQ(open_flag(c), 1);
  Bytes body(20), reply;
  ASSERT_EQ(c.send(16, body, 64, &reply), 0);
  EXPECT_EQ(pl::get_le16(reply.data() + 56), 1);  // one user: the tables started empty
  c.logout();
  ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str());
}

// A child takes the section's mutex, lets `change` alter the tables, and
// ends holding the mutex: the child's exit status (0 when all went so).
template <class F>
int die_holding_the_mutex(F change) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto mutex = pl::NamedMutex::open("SEM.lockmgr");
    auto section = pl::NamedSection::open("SHRMEM.lockmgr", locktab::kSectionSize, false, nullptr);
    if (!mutex || !section || mutex->wait(5000) != pl::NamedMutex::Wait::kTaken) ::_exit(1);
    locktab::LM_TABLES t;
    if (!locktab::shm_load(section->view(), t)) ::_exit(2);
    change(t);
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

// A process that dies holding the section's mutex may have left the tables
// half changed: the next message checks them whole, and while they do not
// hold together every message is refused. Tables it left whole serve on.
TEST(SharedMemoryManager, TablesAnOwnerDiedChangingAreCheckedBeforeUse) {
  kaltest::ScratchInstall inst;
  LmUser a("USERA", LMC_INTERNAL);
  ASSERT_EQ(a.login(), 0);
  const auto files = a.open({"C:\\DB\\X.D01"});
  ASSERT_EQ(files.size(), 1u);
  // The first user's pending count set to `pending` by a holder that dies.
  const auto die_holding = [](std::int16_t pending) {
    return die_holding_the_mutex([pending](locktab::LM_TABLES& t) {
      pl::put_le16(locktab::user_at(t, 0) + locktab::LM_USER::kPending, static_cast<std::uint16_t>(pending));
    });
  };
  ASSERT_EQ(die_holding(0), 0);
  EXPECT_EQ(a.lock(files[0], 'r'), 0) << "left whole";
  ASSERT_EQ(a.list(4, files[0]), 0);
  ASSERT_EQ(die_holding(-7), 0);
  DB_STATUS st = 0;
  (void)a.lock(files[0], 'r', &st);
  EXPECT_NE(st, 0) << "left damaged";
  (void)a.lock(files[0], 'r', &st);
  EXPECT_NE(st, 0) << "and refused again, though nobody died since";
  (void)a.logout();  // refused too: the tables are damaged
  ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str());
}

// The section as the shared-memory manager's users map it: its words and
// its tables, looked at from outside the manager.
struct SectionView {
  std::unique_ptr<pl::NamedSection> s =
      pl::NamedSection::open("SHRMEM.lockmgr", locktab::kSectionSize, false, nullptr);
  std::uint32_t freed(std::uint16_t u) const { return s->load_word(locktab::section_freed_word(u)); }
  void post(std::uint16_t u, std::uint32_t files, bool marked) {
    s->or_word(locktab::section_freed_word(u), files);
    if (marked) s->or_word(locktab::kSectionFreedUsers, std::uint32_t{1} << u);
  }
  std::uint16_t user(const char* id) const {
    locktab::LM_TABLES t;
    return locktab::shm_load(s->view(), t) ? locktab::lm_find_user(t, id) : locktab::kNone;
  }
  bool holds(const char* id, std::uint16_t f) const {
    locktab::LM_TABLES t;
    if (!locktab::shm_load(s->view(), t)) return false;
    const std::uint16_t u = locktab::lm_find_user(t, id);
    return u != locktab::kNone && locktab::bits::test(locktab::file_set(t, f, locktab::kHolders), u);
  }
};

// A reader's release of read locks nobody waits for is posted in its word
// without the mutex; the next message, anybody's, frees them before it looks.
TEST(SharedMemoryManager, ReadLocksReleasedWithNobodyWaitingAreFreedAtTheNextMessage) {
  kaltest::ScratchInstall inst;
  LmUser r("READER", LMC_INTERNAL), w("WRITER", LMC_INTERNAL);
  ASSERT_EQ(r.login(), 0);
  ASSERT_EQ(w.login(), 0);
  ASSERT_EQ(r.open({"C:\\DB\\X.D01"}), std::vector<std::int16_t>{0});
  ASSERT_EQ(w.open({"C:\\DB\\X.D01"}), std::vector<std::int16_t>{0});
  ASSERT_EQ(r.lock(0, 'r'), 0);
  ASSERT_EQ(r.release(0), 0);
  SectionView v;
  ASSERT_NE(v.s, nullptr);
  const std::uint16_t u = v.user("READER");
  ASSERT_NE(u, locktab::kNone);
  EXPECT_EQ(v.freed(u), 1u) << "posted";
  EXPECT_TRUE(v.holds("READER", 0)) << "not yet freed in the tables";
  ASSERT_EQ(w.timeout(0), 0);
  EXPECT_EQ(w.lock(0, 'w'), 0) << "freed before the request was looked at";
  EXPECT_EQ(v.freed(u), 0u);
  EXPECT_FALSE(v.holds("READER", 0));
  // A read lock held while the writer holds its write lock is asked anew:
  // nothing posted stands for it.
  ASSERT_EQ(w.release(0), 0);
  EXPECT_EQ(r.lock(0, 'r'), 0);
  EXPECT_TRUE(v.holds("READER", 0));
  r.logout();
  w.logout();
  ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str());
}

// A word left with files of an entry that is gone (its user logged out or
// was removed) frees nothing of the next login under that entry; one left
// unmarked by a holder of the mutex that died is looked at after the death.
TEST(SharedMemoryManager, PostedFreesNeverOutliveTheirUserAndSurviveAHolderThatDied) {
  kaltest::ScratchInstall inst;
  LmUser a("USERA", LMC_INTERNAL);
  ASSERT_EQ(a.login(), 0);
  ASSERT_EQ(a.open({"C:\\DB\\X.D01"}), std::vector<std::int16_t>{0});
  SectionView v;
  ASSERT_NE(v.s, nullptr);
  v.post(1, 1, false);  // the next login's entry, unmarked
  LmUser b("USERB", LMC_INTERNAL);
  ASSERT_EQ(b.login(), 0);
  ASSERT_EQ(v.user("USERB"), 1);
  ASSERT_EQ(b.open({"C:\\DB\\X.D01"}), std::vector<std::int16_t>{0});
  ASSERT_EQ(b.lock(0, 'r'), 0);
  v.post(1, 0, true);  // marked now: whatever the word holds is applied
  ASSERT_EQ(a.timeout(0), 0);
  EXPECT_EQ(a.lock(0, 'w'), -3) << "the login's read lock stays";
  EXPECT_TRUE(v.holds("USERB", 0));
  // B's release posted, its mark taken by a holder that then died: the
  // next holder looks at every word.
  v.post(1, 1, false);
  ASSERT_EQ(die_holding_the_mutex([](locktab::LM_TABLES&) {}), 0);
  EXPECT_EQ(a.lock(0, 'w'), 0);
  EXPECT_FALSE(v.holds("USERB", 0));
  a.logout();
  b.logout();
  ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str());
}

// ------------------------------------------------------------ two processes

// Runs `child` in a forked process that reports each step with one byte on
// a pipe and waits for one byte before each step that needs the parent.
struct Child {
  pid_t pid = -1;
  int report = -1, go = -1;
  template <class F>
  explicit Child(F child) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      const int code = child(up[1], down[0]);
      ::_exit(code);
    }
    ::close(up[1]);
    ::close(down[0]);
    report = up[0];
    go = down[1];
  }
  bool step() {
    char c;
    return ::read(report, &c, 1) == 1;
  }
  void release() {
    const char c = 1;
    EXPECT_EQ(::write(go, &c, 1), 1);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(report);
    ::close(go);
    return status;
  }
};

void tell(int fd) {
  const char c = 1;
  if (::write(fd, &c, 1) != 1) ::_exit(90);
}
void await(int fd) {
  char c;
  if (::read(fd, &c, 1) != 1) ::_exit(91);
}

class TwoProcesses : public ::testing::TestWithParam<std::int32_t> {
 protected:
  // The scratch installation's mutex outlives its processes.
  ~TwoProcesses() override { ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str()); }
  kaltest::ScratchInstall inst_;
};

// Whether some user's request is waiting, by the status reports.
bool someone_waits(LmUser& u) {
  Bytes body(20), reply;
  if (u.send(16, body, 64, &reply) != 0) return false;  // the summary (counts)
  const std::uint16_t users = pl::get_le16(reply.data() + 56);
  pl::put_le16(body.data(), 1);
  if (u.send(16, body, 50 + 24 + 40 * users, &reply) != 0) return false;
  for (std::uint16_t i = 0; i < users; ++i)
    if (pl::get_le16(reply.data() + 74 + 40 * i + 20) != 0) return true;
  return false;
}

// The child logs in, opens the file and takes the write lock (or a read
// lock, which it gives up with a release, as a reader does); when told it
// frees it as soon as another user waits for it (or never).
int holder(std::int32_t transport, int up, int down, bool free_when_told, char type = 'w') {
  LmUser h("HOLDER", transport);
  if (h.login() != 0) return 10;
  if (h.open({"C:\\DB\\SHARED.D01"}) != std::vector<std::int16_t>{0}) return 11;
  if (h.lock(0, type) != 0) return 12;
  tell(up);
  await(down);
  if (!free_when_told) return 0;
  while (!someone_waits(h)) ::usleep(1000);
  if ((type == 'r' ? h.release(0) : h.list(4, 0)) != 0) return 13;
  tell(up);
  await(down);
  return 0;
}

// The holder's write lock freed, and its read lock released as a lookup
// gives it up.
TEST_P(TwoProcesses, WaiterIsGrantedWhenTheHolderFrees) {
  for (const char type : {'w', 'r'}) {
    SCOPED_TRACE(type);
    Child child([&](int up, int down) { return holder(GetParam(), up, down, true, type); });
    ASSERT_TRUE(child.step());
    LmUser w("WAITER", GetParam());
    ASSERT_EQ(w.login(), 0);
    ASSERT_EQ(w.open({"C:\\DB\\SHARED.D01"}), std::vector<std::int16_t>{0});
    ASSERT_EQ(w.timeout(0), 0);
    EXPECT_EQ(w.lock(0, 'w'), -3);  // held: with no time to wait, not granted
    ASSERT_EQ(w.timeout(60), 0);
    child.release();  // the holder frees once the waiter waits
    EXPECT_EQ(w.lock(0, 'w'), 0);
    ASSERT_TRUE(child.step());
    child.release();
    EXPECT_EQ(child.wait(), 0);
  }
}

TEST_P(TwoProcesses, TimeOutReturnsNotGrantedAndHoldsNothing) {
  Child child([&](int up, int down) { return holder(GetParam(), up, down, false); });
  ASSERT_TRUE(child.step());
  LmUser w("WAITER", GetParam());
  ASSERT_EQ(w.login(), 0);
  ASSERT_EQ(w.open({"C:\\DB\\OTHER.D01", "C:\\DB\\SHARED.D01"}), (std::vector<std::int16_t>{1, 0}));
  ASSERT_EQ(w.timeout(1), 0);
  // Files 0 (held by the child) and 1 (free): 1 is granted at once, then
  // given back when the second runs out.
  Bytes body(10);
  pl::put_le16(body.data(), 2);
  pl::put_le16(body.data() + 2, 1);
  pl::put_le16(body.data() + 4, 'w');
  pl::put_le16(body.data() + 6, 0);
  pl::put_le16(body.data() + 8, 'w');
  Bytes reply;
  EXPECT_EQ(w.send(3, body, 50, &reply), 0);
  EXPECT_EQ(static_cast<std::int16_t>(pl::get_le16(reply.data())), -3);
  // Nothing held: another user takes file 1 at once.
  LmUser x("THIRD", GetParam());
  ASSERT_EQ(x.login(), 0);
  ASSERT_EQ(x.open({"C:\\DB\\OTHER.D01"}), std::vector<std::int16_t>{1});
  ASSERT_EQ(x.timeout(0), 0);
  EXPECT_EQ(x.lock(1, 'w'), 0);
  child.release();
  EXPECT_EQ(child.wait(), 0);
}

TEST_P(TwoProcesses, HolderKilledLosesItsLocks) {
  Child child([&](int up, int down) { return holder(GetParam(), up, down, false); });
  ASSERT_TRUE(child.step());
  LmUser w("WAITER", GetParam());
  ASSERT_EQ(w.login(), 0);
  ASSERT_EQ(w.open({"C:\\DB\\SHARED.D01"}), std::vector<std::int16_t>{0});
  ASSERT_EQ(w.timeout(0), 0);
  EXPECT_EQ(w.lock(0, 'w'), -3);
  ::kill(child.pid, SIGKILL);
  child.wait();
  ASSERT_EQ(w.timeout(60), 0);
  EXPECT_EQ(w.lock(0, 'w'), 0);
}

// The mutex cannot be taken back while a request waits (another process
// keeps it longer than a waiter waits for it): the request ends with -924,
// and what it left queued is given up at the task's next message instead of
// blocking others for ever.
TEST(SharedMemoryManager, RequestLeftQueuedIsGivenUpAtTheNextHold) {
  kaltest::ScratchInstall inst;
  Child holder_child([](int up, int down) { return holder(LMC_INTERNAL, up, down, false); });
  ASSERT_TRUE(holder_child.step());
  Child blocker([](int up, int) {
    auto m = pl::NamedMutex::open("SEM.lockmgr");
    auto s = pl::NamedSection::open("SHRMEM.lockmgr", locktab::kSectionSize, false, nullptr);
    if (!m || !s) return 20;
    tell(up);
    for (int i = 0; i < 20000; ++i) {
      if (m->wait(1000) != pl::NamedMutex::Wait::kTaken) return 21;
      locktab::LM_TABLES t;
      if (!locktab::shm_load(s->view(), t)) return 22;
      const std::uint16_t u = locktab::lm_find_user(t, "WAITER");
      if (u != locktab::kNone && pl::get_le16(locktab::user_at(t, u) + locktab::LM_USER::kPending) != 0) {
        ::sleep(7);          // longer than the waiter waits for the mutex
        (void)m->release();  // the process ends next
        return 0;
      }
      (void)m->release();  // taken above
      ::usleep(500);
    }
    return 23;
  });
  ASSERT_TRUE(blocker.step());
  LmUser w("WAITER", LMC_INTERNAL);
  ASSERT_EQ(w.login(), 0);
  ASSERT_EQ(w.open({"C:\\DB\\SHARED.D01"}), std::vector<std::int16_t>{0});
  ASSERT_EQ(w.timeout(60), 0);
  DB_STATUS st = 0;
  (void)w.lock(0, 'w', &st);
  EXPECT_EQ(st, -924);
  EXPECT_EQ(blocker.wait(), 0);
  // The next message gives the request up: nothing of it stays queued.
  ASSERT_EQ(w.timeout(0), 0);
  auto s = pl::NamedSection::open("SHRMEM.lockmgr", locktab::kSectionSize, false, nullptr);
  ASSERT_NE(s, nullptr);
  locktab::LM_TABLES t;
  ASSERT_TRUE(locktab::shm_load(s->view(), t));
  const std::uint16_t u = locktab::lm_find_user(t, "WAITER");
  ASSERT_NE(u, locktab::kNone);
  EXPECT_EQ(pl::get_le16(locktab::user_at(t, u) + locktab::LM_USER::kPending), 0);
  EXPECT_EQ(pl::get_le16(locktab::file_at(t, 0) + locktab::LM_FILE::kQueue), locktab::kNone);
  holder_child.release();
  EXPECT_EQ(holder_child.wait(), 0);
  w.logout();
  ::shm_unlink(pl::section_object_name("SEM.lockmgr", true).c_str());
}

INSTANTIATE_TEST_SUITE_P(Managers, TwoProcesses, ::testing::Values(LMC_GENERAL, LMC_INTERNAL),
                         [](const auto& info) {
                           return info.param == LMC_GENERAL ? "SharedFile" : "SharedMemory";
                         });

}  // namespace
