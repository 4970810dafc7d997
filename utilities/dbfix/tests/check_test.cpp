// The structural checks on hand-made record images: set pointers, id words
// and delete-chain links, page zero of a unique-record file.
#include <gtest/gtest.h>

#include <string>

#include "dbfix/check.h"
#include "dbfix/err.h"
#include "dbfix/kaltables.h"

namespace {

using namespace dbfix;

// Two data files: file 0 holds type 0 (owner of set 0), file 1 holds type 1
// (its member).
struct Shape {
  Eb eb;
  KalRecRow unique_row{10000, 1, -1, -1, -1};
  Shape() {
    eb.params.verbosity = 0;
    init_err(eb);
    eb.file_tab.assign(2, FileEnt{});
    eb.filedata_tab.assign(2, FileData{});
    for (std::uint16_t f = 0; f < 2; ++f) {
      eb.file_tab[f].is_data = true;
      eb.file_tab[f].slots_per_page = 10;
      eb.file_tab[f].slot_size = 40;
      eb.file_tab[f].page_size = 1024;
      eb.file_tab[f].rec_types = {f};
      eb.filedata_tab[f].nextslot = 5;
      eb.filedata_tab[f].pages = 2;
    }
    eb.n_files = 2;
    eb.rec_tab.assign(2, RecEnt{});
    eb.rec_tab[0].file = 0;
    eb.rec_tab[0].sets = {0};
    eb.rec_tab[1].file = 1;
    eb.rec_tab[1].members = {0};
    eb.set_tab.assign(1, SetEnt{});
    eb.set_tab[0].mem_count = 1;
    eb.mem_tab.assign(1, MemEnt{});
    eb.mem_tab[0].rec_type = 1;
  }
};

std::uint32_t D(std::uint32_t f, std::uint32_t s) { return make_dba(f, s); }

TEST(Checks, SetCounts) {
  struct Case {
    SetPtrs p;
    int ok;
  } cases[] = {
      {{0, 0, 0}, 1},
      {{1, D(1, 2), D(1, 2)}, 1},
      {{2, D(1, 2), D(1, 3)}, 1},
      {{1, D(1, 2), D(1, 3)}, 0},
      {{2, D(1, 2), D(1, 2)}, 0},
      {{0, D(1, 2), 0}, 0},
  };
  Shape s;
  Record owner;
  owner.dba = D(0, 1);
  owner.own = owner.dba;
  for (const Case& c : cases) {
    owner.sets[0] = c.p;
    int ok = -1;
    EXPECT_EQ(check_count(s.eb, &ok, owner, 0, true), 0u);
    EXPECT_EQ(ok, c.ok) << c.p.count << " " << c.p.first << " " << c.p.last;
  }
  int ok = -1;
  // A set position the type does not have is a reference error, in every build.
  EXPECT_EQ(check_count(s.eb, &ok, owner, 1, true), static_cast<Code>(REF_SET_ENTRY));
}

TEST(Checks, IdWordsAndChainLinks) {
  Shape s;
  Record r;
  r.dba = D(1, 3);
  int ok = -1, bad = -1;
  r.id = 1;
  r.own = D(1, 3);
  EXPECT_EQ(check_id_dba(s.eb, &ok, r, true, &bad), 0u);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(bad, 0);
  r.id = static_cast<std::uint16_t>(~1);
  r.own = 3;  // a deleted slot linking to itself
  EXPECT_EQ(check_id_dba(s.eb, &ok, r, true, &bad), 0u);
  EXPECT_EQ(ok, 0);
  r.own = D(1, 4);  // a link with a file byte
  EXPECT_EQ(check_id_dba(s.eb, &ok, r, true), 0u);
  EXPECT_EQ(ok, 0);
  r.own = 4;
  EXPECT_EQ(check_id_dba(s.eb, &ok, r, true), 0u);
  EXPECT_EQ(ok, 1);
  r.id = 1 | 0x4000;  // locked: 94485 and then 94488
  EXPECT_EQ(check_type_val(s.eb, &ok, r, true), 0u);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(s.eb.err_counts[find_error(s.eb, ERR_RECORD_LOCKED)], 1u);
  EXPECT_EQ(s.eb.err_counts[find_error(s.eb, ERR_RECORD_TYPE)], 1u);
  r.id = static_cast<std::uint16_t>(~1 & ~0x4000);  // deleted as the record engine frees a slot: not locked
  EXPECT_EQ(check_type_val(s.eb, &ok, r, false), 0u);
  EXPECT_EQ(ok, 1);
  r.id = 7;  // beyond the record types
  EXPECT_EQ(check_type_val(s.eb, &ok, r, false), 0u);
  EXPECT_EQ(ok, 0);
}

TEST(Checks, PageZeroOfAUniqueRecordFile) {
  Shape s;
  s.eb.rec_tab[0].kalrec = &s.unique_row;
  struct Case {
    std::uint32_t next, pages;
    int ok;
    Code code;
  } cases[] = {{2, 2, 1, 0}, {3, 2, 0, ERR_UNIQUE_HAS_MORE}, {1, 2, 0, ERR_UNIQUE_EMPTY}, {0, 1, 0, ERR_NEXTSLOT}};
  for (const Case& c : cases) {
    s.eb.filedata_tab[0].nextslot = c.next;
    s.eb.filedata_tab[0].pages = c.pages;
    const std::uint32_t before = c.code == 0 ? 0 : s.eb.err_counts[find_error(s.eb, c.code)];
    int ok = -1;
    EXPECT_EQ(check_pg0(s.eb, &ok, 0, true), 0u);
    EXPECT_EQ(ok, c.ok) << c.next;
    if (c.code != 0) {
      EXPECT_EQ(s.eb.err_counts[find_error(s.eb, c.code)], before + 1) << c.next;
    }
  }
}

}  // namespace
