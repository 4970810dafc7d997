// Tasks and the call frame, error reporting, database numbers, options and
// names, and the memory utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dberr.h"
#include "dio.h"
#include "engine_fixture.h"
#include "recorddb/records.h"
#include "recorddb/transactions.h"
#include "task.h"
#include "txlog.h"

using namespace rdb;

namespace {

using rdbtest::t_reported;
using rdbtest::Task;

// The thread must start with no tasks, so a test that leaves one open makes this one stop at its
// first assertion. The count of users on the shared block then runs 2, 1 and gone as the handles
// close, and the block goes with its last task, not with the task that opened first.
TEST(TaskTest, TasksOfOneThreadShareOneCacheBlock) {
  EngineThread& th = engine_thread();
  ASSERT_TRUE(th.tasks.empty());
  TASK_HANDLE a{}, b{};
  EXPECT_EQ(dt_opentask(nullptr), DBE_BAD_POINTER);
  ASSERT_EQ(dt_opentask(&a), 0);
  ASSERT_EQ(dt_opentask(&b), 0);
  EXPECT_EQ(a.context->cache, b.context->cache);
  EXPECT_EQ(a.context->cache->refs, 2);
  EXPECT_EQ(th.cache_blocks.size(), 1u);
  EXPECT_EQ(dt_joincache(&a, &b), 0) << "already shared";

  ASSERT_EQ(dt_closetask(&a), 0);
  EXPECT_EQ(a.context, nullptr);
  EXPECT_EQ(b.context->cache->refs, 1);
  EXPECT_EQ(th.current, nullptr) << "closing leaves no task current";
  // The first close set the handle's context to null, so a second close is refused and leaves b's
  // share of the block alone.
  EXPECT_EQ(dt_closetask(&a), DBE_BAD_TASK);
  ASSERT_EQ(dt_closetask(&b), 0);
  EXPECT_TRUE(th.tasks.empty());
  EXPECT_TRUE(th.cache_blocks.empty());
}

// Joining depends on the block of the task being joined: while b holds an unshareable one the call
// returns DB_NOT_GRANTED and a keeps its own; once b has a shareable one the same call succeeds.
// One block remains afterwards, so a block that no task uses any more is not kept.
TEST(TaskTest, JoinCacheRules) {
  TASK_HANDLE a{}, b{};
  ASSERT_EQ(dt_opentask(&a), 0);
  ASSERT_EQ(dt_opentask(&b), 0);
  ASSERT_EQ(task_new_cache(b.context, false), 0);  // b gets a private, unshareable block
  EXPECT_NE(a.context->cache, b.context->cache);
  EXPECT_EQ(dt_joincache(&a, &b), DB_NOT_GRANTED);
  ASSERT_EQ(task_new_cache(b.context, true), 0);
  EXPECT_EQ(dt_joincache(&a, &b), 0);
  EXPECT_EQ(a.context->cache, b.context->cache);
  EXPECT_EQ(engine_thread().cache_blocks.size(), 1u);
  // A zeroed handle that was never opened stands for a bad second argument.
  TASK_HANDLE stray{};
  EXPECT_EQ(dt_joincache(&a, &stray), DBE_BAD_TASK);
  ASSERT_EQ(dt_closetask(&a), 0);
  ASSERT_EQ(dt_closetask(&b), 0);
}

// The same -1 is refused with nothing open and accepted once a database is open, while 1 and -5
// stay out of range with one database open. Each refusal must also bring call_depth back to 0.
TEST(TaskTest, FrameChecksDatabaseNumbersAndKeepsDepth) {
  kaltest::ScratchInstall inst;
  rdbtest::WriteDictionary(inst, "/db/cal.dbd", kaltest::ReadFile(rdbtest::DataPath("cal.schema")));
  Task t;
  TASK_CONTEXT* ctx = t.get()->context;
  EXPECT_EQ(d_initialize(&t, -1), DBE_NOT_OPEN);
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  // Emptied so that the comparison below covers only the two out-of-range calls.
  t_reported.clear();
  EXPECT_EQ(d_initfile(0, &t, 1), DBE_DICTIONARY) << "one past the last database";
  EXPECT_EQ(d_initfile(0, &t, -5), DBE_DICTIONARY);
  EXPECT_EQ(t_reported, (std::vector<std::int32_t>{DBE_DICTIONARY, DBE_DICTIONARY}));
  EXPECT_EQ(ctx->call_depth, 0);
  // A task with an open database can not be closed. The refusal must leave the task whole, which
  // the d_initialize below relies on.
  EXPECT_EQ(dt_closetask(&t), DBE_NOT_CLOSED);
  EXPECT_EQ(ctx->call_depth, 0);
  EXPECT_EQ(d_initialize(&t, -1), 0) << "the task remains usable";
}

// The callback of the first task calls the engine for the second one.
thread_local TASK_HANDLE* t_other = nullptr;
// Noted inside the callback because the switch back to the reporting task happens before the test
// can look.
thread_local TASK_CONTEXT* t_current_in_callback = nullptr;
void CallOther(std::int32_t, const char*) {
  (void)d_dbnum("x", t_other);  // any call of the other task will do: the switch back is checked
  t_current_in_callback = cur();
}

// The hyphen makes d_lockmgr fail on the first task, whose callback then calls d_dbnum on the
// second and so makes that one current. When the callback returns, the reporter has to make the
// first current again and the error status has to be found in the first.
TEST(TaskTest, CallbackMayUseAnotherTask) {
  Task first, second;
  // Set before the failing call, because the callback passes it straight to the engine.
  t_other = second.get();
  ASSERT_EQ(d_seterrfn(CallOther, &first), 0);
  EXPECT_EQ(d_lockmgr("bad-name", &first), DBE_BAD_USER_ID);
  EXPECT_EQ(t_current_in_callback, second.get()->context);
  EXPECT_EQ(cur(), first.get()->context) << "the reporting task is current again";
  EXPECT_EQ(first.get()->context->status, DBE_BAD_USER_ID);
}

// Three kinds of code take different paths: a debug check and the recovery notice reach the
// callback yet return 0, and a condition such as DB_NOT_FOUND is returned to the caller without
// reaching the callback.
TEST(TaskTest, ReporterStoresStatusAndTexts) {
  Task t;
  EXPECT_EQ(dberr(DBE_DEBUG_CHECK, "TEST", 1), 0);
  EXPECT_EQ(t_reported, std::vector<std::int32_t>{DBE_DEBUG_CHECK});
  EXPECT_EQ(cur()->status, 0);
  EXPECT_EQ(dberr(DB_NOT_FOUND, "TEST", 2), DB_NOT_FOUND);
  EXPECT_EQ(t_reported.size(), 1u) << "conditions are not reported";
  EXPECT_EQ(report_recovery_notice(), 0);
  EXPECT_EQ(t_reported.back(), DBE_RECOVERY_NOTICE);
  EXPECT_EQ(cur()->status, 0);

  EXPECT_STREQ(db_error_text(-20), "must call d_setpages() before opening the database");
  EXPECT_STREQ(db_error_text(-940), "file in use");
  // A code without a text gives an empty string and not null, so callers can print the result
  // unchecked.
  EXPECT_STREQ(db_error_text(-44), "");
  EXPECT_STREQ(db_error_text(-930), "");
  // As a program shows it: the name where the code has one, the text where
  // it has one.
  EXPECT_EQ(db_status_text(DBE_DICTIONARY), "status -4 DBE_DICTIONARY: can not open dictionary");
  // The other combinations follow: text without a name, name without a text, and neither, where
  // only the number is left.
  EXPECT_EQ(db_status_text(-12), "status -12: record is owner of non-empty set(s)");
  EXPECT_EQ(db_status_text(DBE_TRANSPORT), "status -925 DBE_TRANSPORT");
  EXPECT_EQ(db_status_text(-930), "status -930");
  EXPECT_EQ(query_entry(1, &t), DBE_NO_QUERY);
  EXPECT_EQ(query_task_hook(&t), DBE_NO_QUERY);
}

// Each report keeps the module name and source line it came from (for a
// debugger), whatever layer made it; the callback still sees code and text.
TEST(TaskTest, ReportsKeepTheirModuleAndLine) {
  Task t;
  TASK_HANDLE stray{};
  struct Case {
    const char* what;
    // One signature for every case lets lambdas without captures sit in a table as plain function
    // pointers. The second handle is there for the dt_joincache case; the others ignore it.
    DB_STATUS (*call)(TASK_HANDLE*, TASK_HANDLE*);
    DB_STATUS status;
    const char* module;
  };
  // No database is open in this test, which is what makes the record read and the transaction
  // begin fail. The other cases fail on their arguments.
  const Case cases[] = {
      {"frame", [](TASK_HANDLE* h, TASK_HANDLE*) { return d_recread(nullptr, h, 0); }, DBE_NOT_OPEN, "TASK"},
      {"task layer", [](TASK_HANDLE* h, TASK_HANDLE* s) { return dt_joincache(h, s); }, DBE_BAD_TASK, "TASK"},
      {"named call", [](TASK_HANDLE* h, TASK_HANDLE*) { return d_dbnum("calendars", h); }, DBE_NAME_TOO_LONG,
       "DBNUM"},
      {"options", [](TASK_HANDLE* h, TASK_HANDLE*) { return d_lockmgr("bad-name", h); }, DBE_BAD_USER_ID,
       "LOCKMGR"},
      {"transactions", [](TASK_HANDLE* h, TASK_HANDLE*) { return d_trbegin("t1", h); }, DBE_NOT_OPEN, "TRXFCNS"},
      {"open", [](TASK_HANDLE* h, TASK_HANDLE*) { return d_open("\\no\\such", "o", h); }, DBE_DICTIONARY,
       "DBOPEN"},
  };
  for (const Case& c : cases) {
    t_reported.clear();
    // Cleared for each case, so a module name left by the case before can not pass for this one's.
    cur()->last_report = ReportPlace{};
    EXPECT_EQ(c.call(&t, &stray), c.status) << c.what;
    EXPECT_EQ(t_reported, std::vector<std::int32_t>{c.status}) << c.what;
    const ReportPlace& at = t.get()->context->last_report;
    ASSERT_NE(at.module, nullptr) << c.what;
    EXPECT_STREQ(at.module, c.module) << c.what;
    // Only a positive line is asked for, so edits that shift the reporting code do not break the
    // test.
    EXPECT_GT(at.line, 0) << c.what;
  }
}

TEST(TaskTest, DatabaseNumbers) {
  kaltest::ScratchInstall inst;
  const std::string schema = kaltest::ReadFile(rdbtest::DataPath("cal.schema"));
  rdbtest::WriteDictionary(inst, "/db/cal.dbd", schema);
  rdbtest::WriteDictionary(inst, "/db/other.dbd", schema);
  Task t;
  ASSERT_EQ(d_open("\\db\\cal;\\db\\other", "o", &t), 0);
  t_reported.clear();
  struct Case {
    const char* name;
    DB_STATUS number;
  };
  // Numbers follow the order of the names given to d_open. Case is ignored, and a directory, if
  // given, has to match too. The last entry fails on its directory: 34 characters between two
  // backslashes make 36, over the limit, although "cal" itself is fine.
  const Case cases[] = {
      {"cal", 0},
      {"OTHER", 1},
      {"\\db\\other", 1},
      {"\\DB\\Cal", 0},
      {"\\else\\cal", -4},
      {"none", -4},
      {"calendars", -35},
      {"\\db\\calendars", -35},
      {"\\a-directory-name-of-36-characterss\\cal", -35},
  };
  // d_dbnum returns either a database number or a negative status, so one column holds both.
  for (const Case& c : cases) EXPECT_EQ(d_dbnum(c.name, &t), c.number) << c.name;
  EXPECT_EQ(t_reported, (std::vector<std::int32_t>{-35, -35, -35})) << "-4 is not reported";
}

TEST(OptionsTest, OptionWords) {
  Task t;
  TASK_CONTEXT* ctx = t.get()->context;
  EXPECT_EQ(ctx->options, 0x4013u);
  EXPECT_EQ(ctx->options2, 1u);
  // One call serves both option words: the LMC_ options land in options2 (1 becomes 3) and must
  // leave options untouched.
  ASSERT_EQ(d_on_opt(LMC_OPT_PORTABLE, &t), 0);
  EXPECT_EQ(ctx->options2, 3u);
  EXPECT_EQ(ctx->options, 0x4013u);
  ASSERT_EQ(d_off_opt(LMC_OPT_TRUENAME, &t), 0);
  EXPECT_EQ(ctx->options2, 2u);
  // Two options in one call add 0x0104 to 0x4013, giving 0x4117. Archive logging is mirrored in a
  // flag of its own, which has to follow the option both ways.
  ASSERT_EQ(d_on_opt(OPT_ARCLOGGING | OPT_SYNCFILES, &t), 0);
  EXPECT_TRUE(ctx->archive_logging);
  EXPECT_EQ(ctx->options, 0x4117u);
  ASSERT_EQ(d_off_opt(OPT_ARCLOGGING, &t), 0);
  EXPECT_FALSE(ctx->archive_logging);

  // ignorecase makes a map where a to z sort as A to Z.
  ASSERT_EQ(d_on_opt(OPT_IGNORECASE, &t), 0);
  ASSERT_TRUE(ctx->country_map);
  EXPECT_EQ(ctb_compare(*ctx->country_map, "abc", "ABC", 3), 0);
  // Switching the option off does not drop the map; it leaves one in which the cases differ again.
  ASSERT_EQ(d_off_opt(OPT_IGNORECASE, &t), 0);
  ASSERT_TRUE(ctx->country_map);
  EXPECT_NE(ctb_compare(*ctx->country_map, "abc", "ABC", 3), 0);
}

TEST(OptionsTest, TransportsAndNames) {
  Task t;
  TASK_CONTEXT* ctx = t.get()->context;
  for (std::int32_t bad : {5, 14, -1}) EXPECT_EQ(d_lockcomm(bad, &t), DBE_BAD_TRANSPORT) << bad;
  EXPECT_EQ(d_lockcomm(LMC_NPIPE, &t), 0);
  EXPECT_EQ(d_lockcomm(LMC_NETBIOS, &t), 0);
  EXPECT_EQ(d_lockcomm(LMC_NONE, &t), 0);

  // An overlong lock manager name is cut to 47 characters without an error, unlike the paths
  // below, which are refused. With a closing null that fills the 48 bytes a name takes in the
  // activity file.
  const std::string letters(60, 'k');
  EXPECT_EQ(d_lockmgr(letters.c_str(), &t), 0);
  EXPECT_EQ(ctx->lockmgr_name, letters.substr(0, 47));
  EXPECT_EQ(d_lockmgr("lock-mgr", &t), DBE_BAD_USER_ID);
  EXPECT_EQ(d_lockmgr("", &t), DBE_BAD_POINTER);
  EXPECT_EQ(d_dbuserid("user_1", &t), 0);
  EXPECT_EQ(d_dbuserid("user 1", &t), DBE_BAD_USER_ID);

  // A backslash, 32 letters and a backslash make 34 characters, the longest directory accepted
  // here; one more backslash makes 35 and is refused. A file name after the directory is not
  // counted against that limit, so the 39 characters with "x.log" pass, while 48 in all are too
  // many.
  const std::string dir34 = "\\" + std::string(32, 'd') + "\\";
  EXPECT_EQ(d_dblog(dir34.c_str(), &t), 0);
  EXPECT_EQ(d_dblog(("\\" + dir34).c_str(), &t), DBE_NAME_TOO_LONG);
  EXPECT_EQ(d_dblog((dir34 + "x.log").c_str(), &t), 0);
  EXPECT_EQ(d_dblog(std::string(48, 'l').c_str(), &t), DBE_NAME_TOO_LONG);

  // A name ending in a backslash is taken as a directory and gets the default file name added;
  // anything else is kept as given.
  EXPECT_EQ(d_dbtaf("\\node\\tmp\\", &t), 0);
  EXPECT_EQ(ctx->taf_name, "\\node\\tmp\\orvia.taf");
  EXPECT_EQ(d_dbtaf("plain.taf", &t), 0);
  EXPECT_EQ(ctx->taf_name, "plain.taf");
  EXPECT_EQ(d_dbtaf((dir34 + "\\").c_str(), &t), DBE_NAME_TOO_LONG);
  // The path is stored with a closing backslash, added if absent. An empty argument succeeds and
  // keeps the path set before. The added backslash counts: 34 letters become 35 characters and are
  // refused.
  EXPECT_EQ(d_ctbpath("\\ctb", &t), 0);
  EXPECT_EQ(ctx->ctb_path, "\\ctb\\");
  EXPECT_EQ(d_ctbpath("", &t), 0);
  EXPECT_EQ(ctx->ctb_path, "\\ctb\\");
  EXPECT_EQ(d_ctbpath(std::string(34, 'c').c_str(), &t), DBE_NAME_TOO_LONG);
  EXPECT_EQ(d_dbtmp("anything", &t), 0);
}

// The default activity file name is relative: it lands in the current
// directory, which for the test is the scratch drive, not wherever the test
// program was started.
class CurrentDirectory {
 public:
  // The old directory is saved in the initializer list, before the body changes it.
  explicit CurrentDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDirectory() { std::filesystem::current_path(old_); }
  // A copy would restore the directory a second time, at a moment of its own.
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::filesystem::path old_;
};

TEST(OptionsTest, OneUserModeNamesUserAndLog) {
  kaltest::ScratchInstall inst;
  // Declared after the scratch install so that it is destroyed first: the process leaves the
  // directory before inst is torn down.
  CurrentDirectory here(inst.drive());
  rdbtest::WriteDictionary(inst, "/db/cal.dbd", kaltest::ReadFile(rdbtest::DataPath("cal.schema")));
  Task t{rdbtest::EngineDefaults{}};
  TASK_CONTEXT* ctx = t.get()->context;
  ASSERT_EQ(d_open("\\db\\cal", "o", &t), 0);
  EXPECT_EQ(ctx->user_id, "orvia");
  EXPECT_EQ(ctx->lockmgr_name, "lockmgr");
  EXPECT_EQ(ctx->taf_name, "orvia.taf");
  EXPECT_FALSE(ctx->lockmgr_in_use);
  EXPECT_EQ(ctx->open_state, 2);
  // The dictionary's three files take entries 0 to 2, so the log is appended as entry 3.
  ASSERT_EQ(ctx->log_file, 3);
  const FILE_ENTRY& log = ctx->tables.files[3];
  EXPECT_STREQ(log.name, "orvia.log");
  EXPECT_EQ(log.type, 'o');
  EXPECT_EQ(log.page_size, 1024);
  EXPECT_EQ(log.flags, FILE_LOG);
  EXPECT_EQ(d_lockcomm(LMC_INTERNAL, &t), DBE_NOT_OPEN) << "fixed while open";
  // The lock manager calls still succeed in one-user mode, where none is in use. The value starts
  // at -1 to prove that d_userstatus really writes the 0.
  EXPECT_EQ(d_freeall(&t), 0);
  EXPECT_EQ(d_timeout(10, &t), 0);
  std::int32_t value = -1;
  EXPECT_EQ(d_userstatus("someone", &value, &t), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(d_close(&t), 0);
  EXPECT_EQ(ctx->open_state, 0);
  EXPECT_TRUE(ctx->lockmgr_in_use);
  EXPECT_EQ(d_freeall(&t), DBE_NOT_OPEN);
}

TEST(CacheTest, HashOfPages) {
  // Each expected size is the smallest prime not below the page count: 8 gives 11 and 24 gives 29,
  // while 5, 3, 17 and 32749 are prime already.
  for (auto [pages, hash] : {std::pair{5, 5}, {3, 3}, {8, 11}, {17, 17}, {24, 29}, {32749, 32749}}) {
    EXPECT_EQ(dio_hash_size(pages), hash) << pages;
  }
  // Worked out by hand from the byte weights for owner 0, file 0, page 1:
  // only byte 8 is non-zero: h = 199 after it; the later bytes each add
  // (h ^ 0xFF00FF00) << 8 and mask.
  std::uint32_t h = 0;
  const std::uint8_t key[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  const std::uint32_t w[12] = {251, 241, 239, 233, 229, 227, 223, 211, 199, 197, 193, 191};
  for (int i = 0; i < 12; ++i) {
    // Mixing is skipped while h is 0, so the eight leading zero bytes leave no trace. The mask
    // applies at byte 8 as well, so 199 (0xC7) goes on as 197 (0xC5).
    if (h != 0) h += (h ^ 0xFF00FF00u) << 8;
    h = (h + w[i] * key[i]) & 0xFFFEFEFDu;
  }
  // The key's length of 12 is added before the remainder is taken.
  EXPECT_EQ(dio_hash(0, 0, 1, 17), (h + 12) % 17);
  EXPECT_LT(dio_hash(0xDEADBEEF, 7, 123456, 29), 29u);
}

// The tasks of a thread share one cache, whose page images are made for the
// pages of the first open. A database with larger pages opened later by the
// other task gets images of their own; with a small cache the ring's slots
// pass between both databases' pages, and every page reaches its file whole.
TEST(CacheTest, LargerPagesOpenedLaterShareTheCache) {
  kaltest::ScratchInstall inst;
  constexpr std::int32_t kItem = 10001;
  const auto schema = [](int page) {
    return "page " + std::to_string(page) +
           "\nfile data d.dat\nrecord sysrec system in d.dat\nrecord item in d.dat\n"
           "  field n long\n  field text char[100]\n";
  };
  rdbtest::WriteDictionary(inst, "/small/s.dbd", schema(512));
  rdbtest::WriteDictionary(inst, "/large/l.dbd", schema(4096));
  // Handed to the engine as raw record bytes, so its layout has to match the two fields of the
  // schema, in order.
  struct Item {
    std::int32_t n;
    char text[100];
  };
  // The text names both database and item, so a page written to the wrong file shows up as a
  // mismatch. The braces zero the bytes after the text.
  const auto item = [](int db, std::int32_t n) {
    Item it{n, {}};
    std::snprintf(it.text, sizeof it.text, "database %d item %d", db, n);
    return it;
  };
  constexpr std::int32_t kItems = 120;  // 30 pages of 512 bytes, 4 of 4096
  {
    Task a, b;
    ASSERT_EQ(a.get()->context->cache, b.get()->context->cache);
    // The page counts have to be set before the open. So small a cache can not hold the pages of
    // both databases, which forces slots to be reused.
    ASSERT_EQ(d_setpages(5, 3, &a), 0);
    // The small database must be opened first: the shared images are then made for 512 bytes and
    // are too short for the pages of 4096 that follow.
    ASSERT_EQ(d_open("\\small\\s", "o", &a), 0);
    ASSERT_EQ(d_initialize(&a, 0), 0);
    ASSERT_EQ(d_open("\\large\\l", "o", &b), 0);
    ASSERT_EQ(d_initialize(&b, 0), 0);
    for (std::int32_t n = 0; n < kItems; ++n) {
      // Filling both databases in turn keeps their pages competing for the same slots.
      const Item x = item(0, n), y = item(1, n);
      ASSERT_EQ(d_fillnew(kItem, &x, &a, 0), 0);
      ASSERT_EQ(d_fillnew(kItem, &y, &b, 0), 0);
    }
    // Both are closed before anything is read back, so the check below sees what reached the
    // files.
    ASSERT_EQ(d_close(&a), 0);
    ASSERT_EQ(d_close(&b), 0);
  }
  int db = 0;
  for (const char* name : {"\\small\\s", "\\large\\l"}) {
    Task t;
    ASSERT_EQ(d_open(name, "o", &t), 0) << name;
    std::int32_t n = 0;
    // Any status other than 0 ends the scan, so an early failure shows as a short count after the
    // loop.
    for (DB_STATUS st = d_recfrst(kItem, &t, 0); st == 0; st = d_recnext(&t, 0), ++n) {
      Item got{};
      ASSERT_EQ(d_recread(&got, &t, 0), 0);
      const Item want = item(db, n);
      EXPECT_EQ(got.n, want.n) << name;
      EXPECT_STREQ(got.text, want.text) << name;
    }
    EXPECT_EQ(n, kItems) << name;
    ++db;
  }
}

// The chain holds the addresses of local variables, so chain_free may release only the chain's own
// storage and never what the entries point to.
TEST(MemoryTest, BlockChains) {
  BLOCK_CHAIN chain;
  int a = 1, b = 2, c = 3;
  EXPECT_FALSE(chain_access(chain));
  EXPECT_EQ(chain_first(chain), nullptr);
  ASSERT_EQ(chain_append(chain, &b), 0);
  ASSERT_EQ(chain_append(chain, &c), 0);
  ASSERT_EQ(chain_prepend(chain, &a), 0);
  EXPECT_TRUE(chain_access(chain));
  EXPECT_EQ(chain_next(chain), &a) << "a clear cursor starts at the first";
  EXPECT_EQ(chain_next(chain), &b);
  EXPECT_EQ(chain_next(chain), &c);
  EXPECT_EQ(chain_next(chain), nullptr);
  // Ending the access clears the cursor, so the next call starts over at the first entry.
  chain_end_access(chain);
  EXPECT_EQ(chain_next(chain), &a);
  chain_free(chain);
  EXPECT_FALSE(chain_access(chain));
}

// Both ends of a range are inclusive: removing 1 to 2 from {0, 1, 2, 3, 4} leaves {0, 3, 4}. A
// first equal to the size, or a last below the first, is an empty range and succeeds without
// change.
TEST(MemoryTest, TableRanges) {
  std::vector<int> t = {0, 1, 2, 3, 4};
  EXPECT_EQ(table_remove_range(t, 5, 7), 0) << "first equal to n";
  EXPECT_EQ(table_remove_range(t, 0, -1), 0);
  EXPECT_EQ(t.size(), 5u);
  // The last index, 5, is one past the end of five items. The call must fail before removing
  // anything, as the next removal counts on all five.
  EXPECT_EQ(table_remove_range(t, 3, 5), DBE_SYSTEM);
  EXPECT_EQ(table_remove_range(t, 1, 2), 0);
  EXPECT_EQ(t, (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(table_remove_range(t, 0, 2), 0);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(table_alloc_items(t, 3), 0);
  EXPECT_EQ(t, (std::vector<int>{0, 0, 0}));
  std::vector<std::int64_t> big;
  // 2^30 items of 8 bytes make 2^33 bytes, so the request is refused for its size.
  EXPECT_EQ(table_alloc_items(big, std::size_t{1} << 30), DBE_NO_MEMORY) << "beyond 32 bits of bytes";
}

}  // namespace
