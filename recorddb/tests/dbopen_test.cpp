// Database open, initialisation and close: the bytes of new files, the open
// errors, adding a database and rolling it back, the page cache's limits, a
// task per thread and a share conflict between processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "dio.h"
#include "engine_fixture.h"
#include "fileio.h"
#include "rdbtest/engine_twin.h"
#include "task.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

std::string CalSchema() { return kaltest::ReadFile(rdbtest::DataPath("cal.schema")); }

// Each test gets its own install with a cal dictionary in \db. The engine sees that directory as
// \db, while Native gives the host path of the same files, so a test can open by engine name and
// inspect the bytes directly. Only the dictionary exists at first; data and key files appear when
// a test initializes them.
class DbOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { rdbtest::WriteDictionary(inst_, "/db/cal.dbd", CalSchema()); }
  std::string Native(const std::string& rel) { return inst_.drive() + "/db/" + rel; }

  kaltest::ScratchInstall inst_;
};

// Opens the cal database in `mode` ("x" with the in-process transport).
DB_STATUS OpenCal(Task& t, const char* mode) {
  // Exclusive mode is refused unless both a transport and a user id are set, so they are supplied
  // here before the open. Both letter cases count, because InitializeTest also passes "X".
  if (mode[0] == 'x' || mode[0] == 'X') {
    EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), 0);
    EXPECT_EQ(d_dbuserid("tester", &t), 0);
  }
  return d_open("\\db\\cal", mode, &t);
}

class InitializeTest : public DbOpenTest, public ::testing::WithParamInterface<const char*> {};

// The first task goes out of scope before the files are compared, so its close has already written
// the cached pages. The second task then has to get everything from disk.
TEST_P(InitializeTest, NewFilesHoldPageZeroAndFirstPagesAndReopen) {
  {
    Task t;
    ASSERT_EQ(OpenCal(t, GetParam()), 0);
    // Database number -1 means the current database; here that is the only one, number 0.
    ASSERT_EQ(d_initialize(&t, -1), 0);
    ASSERT_EQ(d_close(&t), 0);
    EXPECT_TRUE(t_reported.empty());
  }
  EXPECT_TRUE(rdbtest::MatchesFixture(kaltest::ReadFile(Native("cal.dat")),
                                      rdbtest::ReadFixture(rdbtest::DataPath("cal_dat.hex"))));
  EXPECT_TRUE(rdbtest::MatchesFixture(kaltest::ReadFile(Native("cal.key")),
                                      rdbtest::ReadFixture(rdbtest::DataPath("cal_key.hex"))));
  EXPECT_TRUE(rdbtest::MatchesFixture(kaltest::ReadFile(Native("more.dat")),
                                      rdbtest::ReadFixture(rdbtest::DataPath("more_dat.hex"))));

  // Reopened, page zero is read back from the files and the system record
  // is the current record.
  Task t;
  ASSERT_EQ(OpenCal(t, GetParam()), 0);
  // The next free slot comes from page zero. Slot 1 is already taken in files 0 and 1, so they
  // answer 2, while more.dat is still empty and answers 1.
  EXPECT_EQ(dio_next_slot(0), 2);
  EXPECT_EQ(dio_next_slot(1), 2);
  EXPECT_EQ(dio_next_slot(2), 1);
  // An address holds the file number above the slot number: 0x00000001 is file 0, slot 1, and
  // 0x02000005 would be file 2, slot 5.
  EXPECT_EQ(cur()->current_record, 0x00000001u);
  // Starts at -1 so that the 0 expected below can only come from the read.
  std::int16_t rid = -1;
  EXPECT_EQ(dio_read_rid(0x00000001u, &rid), 0);
  EXPECT_EQ(rid, 0);
  EXPECT_EQ(d_close(&t), 0);
  EXPECT_EQ(d_close(&t), 0) << "closing with nothing open";
}

INSTANTIATE_TEST_SUITE_P(Modes, InitializeTest, ::testing::Values("o", "x", "O", "X"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(DbOpenTest, InitfileCreatesMissingFileAndRefusesBadNumbers) {
  Task t;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  // Opening alone does not create a missing file; d_initfile does.
  EXPECT_FALSE(std::filesystem::exists(Native("more.dat")));
  EXPECT_EQ(d_initfile(2, &t, 0), 0);
  EXPECT_TRUE(rdbtest::MatchesFixture(kaltest::ReadFile(Native("more.dat")),
                                      rdbtest::ReadFixture(rdbtest::DataPath("more_dat.hex"))));
  // The schema has three files, numbered 0 to 2, so 3 and -1 fall just outside either end. The
  // call after these passes a valid file but database 1, which is not open, and gets a different
  // status.
  EXPECT_EQ(d_initfile(3, &t, 0), DBE_FILE_OPEN);
  EXPECT_EQ(d_initfile(-1, &t, 0), DBE_FILE_OPEN);
  EXPECT_EQ(d_initfile(0, &t, 1), DBE_DICTIONARY);
  // Set last, because from here on both ways of initializing are refused.
  ASSERT_EQ(d_on_opt(OPT_READONLY, &t), 0);
  EXPECT_EQ(d_initialize(&t, 0), DBE_READONLY);
  EXPECT_EQ(d_initfile(0, &t, 0), DBE_READONLY);
}

TEST_F(DbOpenTest, InitializeOverwritesOldContent) {
  Task t;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  // Leaves 1000 bytes of junk for the initialization to replace, after the open but before any
  // page of the file is needed.
  kaltest::WriteFile(Native("more.dat"), std::string(1000, 'x'));
  ASSERT_EQ(d_initialize(&t, 0), 0);
  // A fresh more.dat is page zero alone, one page of 128 bytes, so the old length must be cut and
  // not merely overwritten at the front.
  EXPECT_EQ(kaltest::ReadFile(Native("more.dat")).size(), 128u);
  EXPECT_EQ(dio_next_slot(2), 1);
}

// One failing open: what is set up before it, and the status that must be both returned and
// reported. A null user means that d_dbuserid is not called.
struct OpenErrorCase {
  const char* name;
  const char* names;
  const char* mode;
  int transport;  // -1: none chosen
  const char* user;
  DB_STATUS expected;
};

class OpenErrorTest : public DbOpenTest, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(OpenErrorTest, FailsAndLeavesNothingOpen) {
  const OpenErrorCase& c = GetParam();
  // A 22-byte dictionary with an older version mark, used by the OldDictionary case. The explicit
  // length 6 takes in the \x1a byte.
  kaltest::WriteFile(inst_.drive() + "/db/old.dbd", std::string("V2.00\x1a", 6) + std::string(16, '\0'));
  Task t;
  if (c.transport >= 0) {
    ASSERT_EQ(d_lockcomm(c.transport, &t), 0);
  }
  if (c.user) {
    ASSERT_EQ(d_dbuserid(c.user, &t), 0);
  }
  EXPECT_EQ(d_open(c.names, c.mode, &t), c.expected);
  ASSERT_FALSE(t_reported.empty());
  EXPECT_EQ(t_reported.back(), c.expected);
  // With nothing open no name can be found, so this status shows that the failed open left no
  // database behind.
  EXPECT_EQ(d_dbnum("cal", &t), DBE_DICTIONARY);
  EXPECT_EQ(d_initialize(&t, -1), DBE_NOT_OPEN);
  // The task is still usable.
  EXPECT_EQ(d_open("\\db\\cal", "o", &t), 0);
}

// The name limit applies to the last path component, so "calendars" fails with or without a
// directory. The long directory reaches 36 characters when both backslashes are counted. In the
// last case the first name is good, yet the list fails as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenErrorTest,
    ::testing::Values(
        OpenErrorCase{"BadMode", "\\db\\cal", "q", -1, nullptr, DBE_BAD_LOCK},
        OpenErrorCase{"ExclusiveWithoutTransport", "\\db\\cal", "x", -1, "u", DBE_NO_TRANSPORT},
        OpenErrorCase{"ExclusiveWithoutUser", "\\db\\cal", "x", LMC_INTERNAL, nullptr, DBE_NO_USER_ID},
        OpenErrorCase{"MissingDictionary", "\\db\\none", "o", -1, nullptr, DBE_DICTIONARY},
        OpenErrorCase{"OldDictionary", "\\db\\old", "o", -1, nullptr, DBE_DICT_VERSION},
        OpenErrorCase{"NineCharacterName", "calendars", "o", -1, nullptr, DBE_NAME_TOO_LONG},
        OpenErrorCase{"NineCharacterNameWithDir", "\\db\\calendars", "o", -1, nullptr, DBE_NAME_TOO_LONG},
        OpenErrorCase{"LongDirectory", "\\a-directory-name-of-36-characterss\\cal", "o", -1, nullptr,
                      DBE_NAME_TOO_LONG},
        OpenErrorCase{"SecondNameMissing", "\\db\\cal;\\db\\none", "o", -1, nullptr, DBE_DICTIONARY}),
    [](const auto& info) { return std::string(info.param.name); });

// Two databases with the same schema are told apart by directory. The test follows the selected
// database and its current record through a successful add, a switch back and a failed add.
TEST_F(DbOpenTest, IncopenAddsDatabaseAndRollsBackFailure) {
  rdbtest::WriteDictionary(inst_, "/db2/cal.dbd", CalSchema());
  Task t;
  EXPECT_EQ(d_incopen("\\db2\\cal", &t), DBE_NOT_OPEN);
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  TASK_CONTEXT* ctx = cur();
  ctx->current_record = 0x02000005u;  // a current record the failed open must keep

  ASSERT_EQ(d_incopen("\\db2\\cal", &t), 0);
  EXPECT_EQ(ctx->dbs.size(), 2u);
  EXPECT_EQ(ctx->selected_db, 1);
  EXPECT_EQ(ctx->default_db, 1);
  EXPECT_EQ(ctx->current_record, 0x00000001u) << "the new database's system record";
  // Three files from each database: the first keeps 0 to 2 and the second gets 3 to 5.
  EXPECT_EQ(ctx->tables.file_count(), 6);
  // Record 2 already belongs to the second database, so its file number has been shifted by the
  // three files before it.
  EXPECT_EQ(ctx->tables.records[2].file, 3) << "indexes of the second database are global";
  // Names match without regard to case. With a directory the exact database is found; the bare
  // name fits both, and the lower number wins.
  EXPECT_EQ(d_dbnum("\\DB2\\CAL", &t), 1);
  EXPECT_EQ(d_dbnum("\\db\\cal", &t), 0);
  EXPECT_EQ(d_dbnum("CAL", &t), 0);
  // -1 now means database 1, as the add made it current; the file appearing under /db2 proves it.
  ASSERT_EQ(d_initialize(&t, -1), 0);
  EXPECT_TRUE(std::filesystem::exists(inst_.drive() + "/db2/more.dat"));
  EXPECT_EQ(d_initialize(&t, 2), DBE_DICTIONARY);

  // Selecting the first database brings its current record back.
  ASSERT_EQ(d_initfile(2, &t, 0), 0);
  EXPECT_EQ(ctx->current_record, 0x02000005u);

  // Taken before the failing call, since the table must return to exactly this size.
  const auto files = ctx->tables.files.size();
  t_reported.clear();
  // The first name has a dictionary and the second does not, so nothing from the list may stay:
  // the counts, the selected database and its current record must all be as before.
  EXPECT_EQ(d_incopen("\\db2\\cal;\\db\\none", &t), DBE_DICTIONARY);
  EXPECT_EQ(ctx->dbs.size(), 2u);
  EXPECT_EQ(ctx->tables.files.size(), files);
  EXPECT_EQ(ctx->selected_db, 0);
  EXPECT_EQ(ctx->current_record, 0x02000005u);
  // Files 0 to 5 belong to the two databases, so the log's entry sits at index 6. An add has to
  // put new files in front of it, and a rollback has to restore that position.
  EXPECT_EQ(ctx->tables.files[6].type, 'o') << "the log's entry is back after the files";
  EXPECT_EQ(d_initialize(&t, 1), 0) << "both databases still work";
  EXPECT_EQ(d_close(&t), 0);
}

TEST_F(DbOpenTest, DirectoryListsNameDictionariesAndFiles) {
  rdbtest::WriteDictionary(inst_, "/d1/cal.dbd", CalSchema());
  rdbtest::WriteDictionary(inst_, "/d2/cal.dbd", CalSchema());
  {
    Task t;
    ASSERT_EQ(d_dbdpath("\\d1;\\d2", &t), 0);
    ASSERT_EQ(d_dbfpath("\\f1;\\f2", &t), 0);
    ASSERT_EQ(d_open("cal;cal", "o", &t), 0);
    // The elements of a directory list pair up with the databases in order: file 0 belongs to the
    // first and takes \f1, file 3 is the first file of the second and takes \f2.
    EXPECT_STREQ(cur()->tables.files[0].name, "\\f1\\cal.dat");
    EXPECT_STREQ(cur()->tables.files[3].name, "\\f2\\cal.dat");
    EXPECT_EQ(d_dbdpath("\\d1", &t), DBE_NOT_OPEN) << "settings are fixed while open";
  }
  {
    // One element serves every database; an element followed by ";" only the first.
    Task t;
    ASSERT_EQ(d_dbdpath("\\d1", &t), 0);
    EXPECT_EQ(d_open("cal;cal", "o", &t), 0);
    ASSERT_EQ(d_close(&t), 0);
    // The trailing ";" adds an empty second element, so the second cal is no longer looked up in
    // \d1 and its dictionary is not found.
    ASSERT_EQ(d_dbdpath("\\d1;", &t), 0);
    EXPECT_EQ(d_open("cal;cal", "o", &t), DBE_DICTIONARY);
  }
  Task t;
  EXPECT_EQ(d_dbdpath(nullptr, &t), DBE_BAD_POINTER);
  EXPECT_EQ(d_dbfpath(std::string(96, 'a').c_str(), &t), DBE_NAME_TOO_LONG);
  // The length limit holds for each element, not just for the whole list: 34 characters before the
  // ";" are refused, 33 are accepted.
  EXPECT_EQ(d_dbfpath((std::string(34, 'a') + ";b").c_str(), &t), DBE_NAME_TOO_LONG);
  EXPECT_EQ(d_dbfpath((std::string(33, 'a') + ";b").c_str(), &t), 0);
}

// Page counts are raised to at least 5 data and 3 index pages. Each hash size is the smallest
// prime not below its page count: 8 gives 11, 40 gives 41, and 17 stays 17. Counts above 32749 are
// refused, and then neither value changes, so the last two rows expect the defaults 17 and 5 even
// though one of their counts is valid.
TEST(SetPagesTest, SizesAndHashSizes) {
  struct Case {
    std::int32_t data, index;
    DB_STATUS status;
    std::int32_t pages, hash, ipages, ihash;
  };
  const Case cases[] = {
      {0, 0, 0, 5, 5, 3, 3},
      {8, 8, 0, 8, 11, 8, 11},
      {17, 5, 0, 17, 17, 5, 5},
      {40, 4, 0, 40, 41, 4, 5},
      {32749, 32749, 0, 32749, 32749, 32749, 32749},
      {32750, 1, DBE_BAD_NUMBER, 17, 17, 5, 5},
      {1, 32750, DBE_BAD_NUMBER, 17, 17, 5, 5},
  };
  for (const Case& c : cases) {
    // A new task for each row, so that a refused row shows the defaults and not the sizes of the
    // row before.
    Task t;
    EXPECT_EQ(d_setpages(c.data, c.index, &t), c.status) << c.data << "," << c.index;
    const CACHE_BLOCK* b = cur()->cache;
    EXPECT_EQ(b->data_pages, c.pages) << c.data;
    EXPECT_EQ(b->data_hash, c.hash) << c.data;
    EXPECT_EQ(b->index_pages, c.ipages) << c.index;
    EXPECT_EQ(b->index_hash, c.ihash) << c.index;
  }
}

TEST_F(DbOpenTest, SetPagesRefusedOnceTheCacheExists) {
  Task t;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  EXPECT_EQ(d_setpages(30, 10, &t), DBE_SETPAGES);
  EXPECT_TRUE(t_reported.empty()) << "refused without a report";
  {
    // A second task of the thread shares the block, so it is refused too.
    Task other;
    EXPECT_EQ(d_setpages(30, 10, &other), DBE_SETPAGES);
  }
  // Closing releases the cache, so the sizes can be chosen again.
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(d_setpages(30, 10, &t), 0);
}

TEST_F(DbOpenTest, OpenFileLimitClosesLeastRecentlyUsed) {
  Task t;
  // 0 and 256 lie just outside the accepted range.
  EXPECT_EQ(d_setfiles(0, &t), DBE_BAD_NUMBER);
  EXPECT_EQ(d_setfiles(256, &t), DBE_BAD_NUMBER);
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  TASK_CONTEXT* ctx = cur();
  EXPECT_EQ(ctx->open_files, 3);
  ASSERT_EQ(d_setfiles(1, &t), 0) << "closes every file";
  EXPECT_EQ(ctx->open_files, 0);

  std::byte* slot = nullptr;
  // Reading a slot opens its file on demand; with a limit of 1, the read from file 2 below must
  // first close file 0.
  ASSERT_EQ(dio_read_slot(0x00000001u, false, &slot), 0);
  EXPECT_EQ(ctx->tables.files[0].status, 'o');
  ASSERT_EQ(dio_read_slot(0x02000001u, false, &slot), 0);
  EXPECT_EQ(ctx->tables.files[0].status, 'c') << "the first file made room";
  EXPECT_EQ(ctx->tables.files[2].status, 'o');
  EXPECT_EQ(ctx->open_files, 1);
  // Checks the file layer's own count against the task's, so a handle that was marked closed but
  // left open would show.
  EXPECT_EQ(zvx_open_count(), 1);
  EXPECT_NE(ctx->pg0[0].next, 0) << "page zero stays cached";
  // Page 1 of cal.dat is still cached; a page not cached reopens the file.
  ASSERT_EQ(dio_read_slot(0x00000001u, false, &slot), 0);
  EXPECT_EQ(ctx->tables.files[0].status, 'c');
  ctx->cache->last_owner = nullptr;
  // Slot 41 lies on a page that is not cached, so file 0 has to be opened again, and this time
  // file 2 makes room.
  ASSERT_EQ(dio_read_slot(0x00000001u + 40, false, &slot), 0);
  EXPECT_EQ(ctx->tables.files[0].status, 'o');
  EXPECT_EQ(ctx->tables.files[2].status, 'c');
  EXPECT_EQ(d_close(&t), 0);
  EXPECT_EQ(zvx_open_count(), 0);
}

// The cache is set to its minimum of 5 data pages, so that pinning pages 3 to 7 fills it
// completely.
TEST_F(DbOpenTest, PinnedPagesAndReadsPastTheEnd) {
  Task t;
  ASSERT_EQ(d_setpages(5, 3, &t), 0);
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  TASK_CONTEXT* ctx = cur();
  const std::int32_t per_page = ctx->tables.files[2].slots_per_page;
  // Gives the address of the first slot on a page of more.dat. Slots count from 1 and page zero
  // holds none, so with n slots to a page, page 3 starts at slot 2n + 1.
  auto slot_on_page = [&](std::int32_t page) {
    return 0x02000000u | static_cast<DB_ADDRESS>((page - 1) * per_page + 1);
  };
  // Page 3 of more.dat lies beyond its end: it reads as zeros and the file
  // grows to cover it.
  std::byte* slot = nullptr;
  ASSERT_EQ(dio_read_slot(slot_on_page(3), true, &slot), 0);
  for (int i = 0; i < ctx->tables.files[2].slot_size; ++i) ASSERT_EQ(slot[i], std::byte{0});
  // Pages 0 to 3, 512 bytes in all, although only page 3 was asked for.
  EXPECT_EQ(std::filesystem::file_size(Native("more.dat")), 4u * 128u);

  // With page 3 still pinned, these four take the remaining buffers.
  for (std::int32_t page = 4; page <= 7; ++page) ASSERT_EQ(dio_read_slot(slot_on_page(page), true, &slot), 0);
  t_reported.clear();
  // Every data buffer is pinned, so nothing can be evicted for page 8. Once page 5 is released
  // below, the same read succeeds.
  EXPECT_EQ(dio_read_slot(slot_on_page(8), false, &slot), DBE_PAGE_FAULT);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_PAGE_FAULT});
  EXPECT_EQ(dio_find_page(2, 8, nullptr, nullptr), DB_NOT_FOUND) << "the failed read left no image";
  ASSERT_EQ(dio_release_slot(slot_on_page(5), true), 0);
  EXPECT_EQ(dio_read_slot(slot_on_page(8), false, &slot), 0);

  // A key page pinned twice is a fault.
  ctx->current_key_file = 1;
  std::byte* page = nullptr;
  ASSERT_EQ(dio_get_page(1, true, &page), 0);
  EXPECT_EQ(get_i32(page + 6), -1);
  EXPECT_EQ(dio_get_page(1, true, &page), DBE_SYSTEM);
  EXPECT_EQ(dio_unpin_page(1), 0);
  EXPECT_EQ(dio_get_page(1, true, &page), 0);
}

// Tasks of one thread share a cache block, so a cached page must be told apart by its owner as
// well as by file and page number. Both databases use the same numbers here to make a mix-up
// visible.
TEST_F(DbOpenTest, TasksSharingTheCacheKeepTheirOwnPages) {
  rdbtest::WriteDictionary(inst_, "/db2/cal.dbd", CalSchema());
  Task a;
  ASSERT_EQ(d_setpages(5, 3, &a), 0);
  Task b;  // shares a's cache block
  ASSERT_EQ(b.get()->context->cache, a.get()->context->cache);
  ASSERT_EQ(d_open("\\db\\cal", "o", &a), 0);
  ASSERT_EQ(d_initialize(&a, 0), 0);
  ASSERT_EQ(d_open("\\db2\\cal", "o", &b), 0);
  ASSERT_EQ(d_initialize(&b, 0), 0);

  // Same file number and slot in both tasks: each sees its own page.
  std::byte data[64] = {};
  data[10] = std::byte{0xAA};
  // The dio_ calls take no task and work on the current one. d_initfile is used to switch, and it
  // also leaves file 2 empty again.
  ASSERT_EQ(d_initfile(2, &a, 0), 0);  // makes a current
  ASSERT_EQ(dio_write_slot(0x02000001u, data, false), 0);
  ASSERT_EQ(d_initfile(2, &b, 0), 0);  // makes b current
  std::byte* slot = nullptr;
  ASSERT_EQ(dio_read_slot(0x02000001u, false, &slot), 0);
  EXPECT_EQ(slot[10], std::byte{0}) << "b does not see a's page";

  // b fills the cache: a's changed page is written to a's file on the way out.
  const std::int32_t per_page = cur()->tables.files[2].slots_per_page;
  // Six pages for five buffers, so a's changed page 1 is bound to be evicted.
  for (std::int32_t page = 2; page <= 7; ++page) {
    ASSERT_EQ(dio_read_slot(0x02000000u | static_cast<DB_ADDRESS>((page - 1) * per_page + 1), false, &slot), 0);
  }
  // Writing a's page needs a's files, yet b must still be the current task afterwards.
  EXPECT_EQ(cur(), b.get()->context);
  const std::string a_file = kaltest::ReadFile(Native("more.dat"));
  ASSERT_GE(a_file.size(), 256u);
  // Page 1 starts at byte 128 and its slots 4 bytes later, so byte 10 of slot 1 is at offset 142.
  // The same offset in b's file must still be 0.
  EXPECT_EQ(static_cast<unsigned char>(a_file[128 + 4 + 10]), 0xAAu);
  EXPECT_EQ(static_cast<unsigned char>(kaltest::ReadFile(inst_.drive() + "/db2/more.dat")[128 + 4 + 10]), 0u);

  // Closing a leaves b's pages in the shared cache.
  ASSERT_EQ(d_close(&a), 0);
  std::int32_t found = -1;
  // Makes b current again after a's close. File 1 is used so that the cached pages of file 2,
  // which are checked next, are left alone.
  ASSERT_EQ(d_initfile(1, &b, 0), 0);
  EXPECT_EQ(dio_find_page(2, 7, nullptr, &found), 0);
}

// A full disk has its own status; other write errors and a failed sync share DBE_WRITE.
TEST_F(DbOpenTest, CloseAndInitfileReportFailedWrites) {
  struct Case {
    pl::FileOp op;
    int err;
    DB_STATUS status;
  };
  for (const Case& c : {Case{pl::FileOp::kWrite, ENOSPC, DBE_DISK_FULL}, Case{pl::FileOp::kWrite, EIO, DBE_WRITE},
                        Case{pl::FileOp::kSync, EIO, DBE_WRITE}}) {
    Task t;
    ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
    ASSERT_EQ(d_initialize(&t, 0), 0);
    const std::byte data[64] = {std::byte{0x11}};
    // Leaves a changed page in the cache, so that the close has something to write.
    ASSERT_EQ(dio_write_slot(0x02000001u, data, false), 0);
    // The database files fail; the activity file is written as usual.
    rdbtest::twin().observe([&](pl::FileOp op, std::string_view name, std::int64_t) {
      // Returning 0 lets the operation through; any other value is the errno it fails with.
      return op == c.op && !name.ends_with(".taf") ? c.err : 0;
    });
    EXPECT_EQ(d_close(&t), c.status);
    EXPECT_EQ(d_dbnum("cal", &t), DBE_DICTIONARY) << "closed all the same";
    // Opens while the failures are still in force: the open itself succeeds, and the error comes
    // up only when d_initfile writes.
    ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
    EXPECT_EQ(d_initfile(1, &t, 0), c.status);
    // Cleared before the task is destroyed and before the next case initializes its files.
    rdbtest::twin().clear_plan();
  }
}

// Needs a real second process, since the conflict is between processes.
TEST_F(DbOpenTest, ShareConflictBetweenProcessesIsFileInUse) {
  Task t;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);  // leaves the files open without sharing
  const std::string taf = kaltest::ReadFile(inst_.drive() + "/orvia.taf");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child uses no gtest assertions, as their results would stay in its own copy of the
  // process. It reports by exit code, 1 unless every step went as expected, and leaves through
  // _exit so that the fixture and the task inherited from the parent are not torn down a second
  // time.
  if (child == 0) {
    int code = 1;
    TASK_HANDLE other{};
    if (dt_opentask(&other) == 0 && d_seterrfn(rdbtest::RecordError, &other) == 0 &&
        d_dbtaf("\\orvia.taf", &other) == 0) {
      // Drops anything inherited or recorded during the setup, so that exactly one report can be
      // expected.
      t_reported.clear();
      // Refused at the open, before the activity file is read or written.
      const DB_STATUS st = d_open("\\db\\cal", "o", &other);
      if (st == DBE_FILE_IN_USE && t_reported == std::vector<std::int32_t>{DBE_FILE_IN_USE}) code = 0;
    }
    ::_exit(code);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  // The exit code means something only if the child ended normally, not by a signal.
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the second process saw -940 \"file in use\" at its open";
  EXPECT_EQ(kaltest::ReadFile(inst_.drive() + "/orvia.taf"), taf) << "the activity file untouched";
  // The refused open must not have disturbed the first process.
  EXPECT_EQ(d_initialize(&t, 0), 0);
}

TEST_F(DbOpenTest, TaskPerThread) {
  rdbtest::WriteDictionary(inst_, "/db2/cal.dbd", CalSchema());
  Task mine;
  // Starts at 1, which is not success, so a thread that stored nothing would fail the test;
  // foreign_reports starts at 1 for the same reason.
  DB_STATUS results[2] = {1, 1};
  DB_STATUS foreign = 0;
  std::size_t foreign_reports = 1;
  // Each thread creates its own task, and the two work in different directories, so their files
  // cannot conflict.
  auto work = [&](const char* name, DB_STATUS* result) {
    Task t;
    DB_STATUS st = d_open(name, "o", &t);
    if (st == 0) st = d_initialize(&t, 0);
    if (st == 0) st = d_close(&t);
    *result = st;
  };
  std::thread a(work, "\\db\\cal", &results[0]);
  std::thread b(work, "\\db2\\cal", &results[1]);
  std::thread c([&] {
    // mine was created on the main thread; using it from another is refused, and without calling
    // its error function.
    foreign = d_open("\\db\\cal", "o", &mine);
    foreign_reports = t_reported.size();
  });
  // The results are read only after all three threads have ended, as nothing else synchronizes
  // them.
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  EXPECT_EQ(foreign, DBE_BAD_TASK);
  EXPECT_EQ(foreign_reports, 0u);
  EXPECT_TRUE(t_reported.empty()) << "nothing reported to the task's callback";
}

}  // namespace
