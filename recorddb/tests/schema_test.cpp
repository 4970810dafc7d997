// The schema builder's refusals: each names the line and what is wrong, and
// nothing the engine could not hold gets into a dictionary.
#include <gtest/gtest.h>

#include "dict.h"
#include "schema.h"

using namespace rdb;

namespace {

// Feeds small schema texts to schema_compile and checks both outcomes. A table of bad bodies, each
// appended to one valid three-line head, must be refused with the right line and reason and leave
// the output image alone. Accepted schemas are then checked for the offsets, slot lengths and
// slots per page worked out for them, with page overheads of 4 bytes for data and 10 for keys.
const char* const kHead =
    "page 512\n"
    "file data d.dat\n"
    "file key k.key page 256\n";

struct Refusal {
  const char* body;  // follows kHead (three lines)
  // Counted from 1 over head plus body, so body line n is n + 3: a field repeated on the third
  // body line is reported at 6. Errors about a file's geometry point back to its declaration in
  // the head, at 2 or 3, and an unclosed group, an empty compound or a set with no member is
  // reported where it was opened.
  int line;
  const char* message;  // part of the message
};

TEST(SchemaBuilder, RefusesWithFileLineAndReason) {
  // Adding or removing a line in kHead shifts every expected number here. The sizes depend on it
  // too: char[600] makes a 606-byte slot, and (512 - 4) / 606 is 0. The char[80] key takes 80 + 10
  // bytes, and (256 - 10) / 90 is 2, one short of the minimum.
  const Refusal cases[] = {
      {"bogus x\n", 4, "unknown statement"},
      {"record r in nowhere\n", 4, "is not declared"},
      {"record r in k.key\n", 4, "not a data file"},
      {"record r in d.dat\n  field a long\n  field a short\n", 6, "already declared"},
      {"record r in d.dat\n  field a text\n", 5, "unknown type"},
      {"record r in d.dat\n  field a char[2][2][2][2]\n", 5, "more than three"},
      {"record r in d.dat\n  field a char[0]\n", 5, "dimension"},
      {"field a long\n", 4, "outside a record"},
      {"record s system in d.dat\n  field a long\n", 5, "no fields"},
      {"record s system in d.dat\nrecord t system in d.dat\n", 5, "second system record"},
      {"record r in d.dat\n  field a char[247] unique key in k.key\n", 5, "longer than the 246"},
      {"record r in d.dat\n  field a long unique key in d.dat\n", 5, "not a key file"},
      {"record r in d.dat\n  field a long unique key in other.key\n", 5, "not declared"},
      {"record r in d.dat\n  field a long optional\n", 5, "before"},
      {"record r in d.dat\n  field a char[600]\n", 2, "holds 0 slots"},
      {"record r in d.dat\n  field a char[20] unique key in k.key\n  field b char[80] unique key in k.key\n", 3,
       "at least 3 needed"},
      {"record r in d.dat\n  group g\n    field a long\n", 5, "no \"end\""},
      {"record r in d.dat\n  end\n", 5, "without a group"},
      {"record r in d.dat\n  compound c unique key in k.key\n", 5, "no component"},
      {"record r in d.dat\n  field a long\n  compound c unique key in k.key\n    component b\n", 7, "not a field"},
      {"record r in d.dat\n  compound c\n", 5, "needs"},
      {"component a\n", 4, "outside a compound"},
      {"record r in d.dat\n  field a long\nset s owner x order last\n  member r\n", 6, "not a record"},
      {"record r in d.dat\n  field a long\nset s owner r order sideways\n", 6, "order must be"},
      {"record r in d.dat\n  field a long\nset s owner r order ascending\n  member r\n", 7, "needs sort"},
      {"record r in d.dat\n  field a long\nset s owner r order last\n  member r sort a\n", 7, "not sorted"},
      {"record r in d.dat\n  field a long\nset s owner r order ascending\n  member r sort b\n", 7, "not a field"},
      {"record r in d.dat\n  field a long\nset s owner r order last\n", 6, "no member"},
      {"record r in d.dat\n  field a long\nset s owner r order last\n  member r\n  member r\n", 8, "member twice"},
      {"member r\n", 4, "outside a set"},
      {"record r in d.dat\n  field a long unique key in k.key\nfile data e.dat page 1024\n", 6,
       "larger than the schema's page size"},
      {"record r in d.dat\n  field a long unique key in k.key\nfile data e.dat\n", 6, "no record type is stored"},
      {"record r in d.dat\n  field a long unique key in k.key\nfile key e.key slotsize 300\n", 6, "11 to 256"},
      {"record r in d.dat\n  field a long unique key in k.key\nfile data e.dat slots 200 slotsize 10\n", 6,
       "slots 200 outside"},
      {"file data a_file_name_that_is_much_longer_than_the_47_characters\n", 4, "longer than 47"},
      {"page 2\n", 4, "page SIZE"},
      {"record r in d.dat\n  field a long\n  field b long at 2\n", 6, "overlaps"},
      {"record r in d.dat\n  field a char\n  field b long at 6\n", 6, "not aligned"},
      {"record r in d.dat\n  field a long at\n", 5, "needs an offset"},
  };
  for (const Refusal& c : cases) {
    // The refused statement follows valid declarations, so an error can only come from the body or
    // its effect on them.
    const std::string text = std::string(kHead) + c.body;
    DictImage image;
    // A marker that no schema here sets, so a partial write of the page size shows up after the
    // refusal.
    image.page_size = 77;
    SchemaError err;
    // An accepted schema ends the test at once, since err would then hold nothing to compare; the
    // checks below let later cases run.
    ASSERT_FALSE(schema_compile(text, "t.schema", image, err)) << c.body;
    EXPECT_EQ(err.line, c.line) << c.body << " -> " << err.text();
    EXPECT_NE(err.message.find(c.message), std::string::npos) << c.body << " -> " << err.text();
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(err.text().rfind("t.schema:" + std::to_string(c.line) + ": ", 0), 0u) << err.text();
    EXPECT_EQ(image.page_size, 77);  // untouched
  }
}

TEST(SchemaBuilder, GeometryFollowsPageAndKeySizes) {
  DictImage d;
  SchemaError err;
  const char* text =
      "page 1024\n"
      "file data d.dat static\n"
      "file key k.key slotsize 64 slots 4\n"
      "record r in d.dat\n"
      "  field f double\n"
      "  field c char\n"
      "  field s char[3] duplicate key in k.key\n";
  ASSERT_TRUE(schema_compile(text, "g", d, err)) << err.text();
  // Data: 6 header, double at 0 (8-aligned), char 8, char[3] 9 -> 12 padded to 16.
  EXPECT_EQ(d.records[0].data_offset, 6);
  EXPECT_EQ(d.records[0].slot_length, 22);
  // A char array needs no alignment, so it follows the single char directly at 9.
  EXPECT_EQ(d.fields[2].offset, 6 + 9);
  EXPECT_EQ(d.files[0].slot_size, 22);
  // 1020 / 22 gives 46 whole slots; the remainder stays unused.
  EXPECT_EQ(d.files[0].slots_per_page, (1024 - 4) / 22);
  EXPECT_EQ(d.files[0].flags, FILE_STATIC);
  EXPECT_EQ(d.files[1].slot_size, 64);
  // The declared count wins over capacity: (1024 - 10) / 64 would allow 15.
  EXPECT_EQ(d.files[1].slots_per_page, 4);
  EXPECT_EQ(d.fields[2].key_type, 'd');
  // "at" leaves a gap: a name after a one-byte flag starts at 4, the record
  // ends padded to the short inside the group that follows it.
  const char* placed =
      "page 1024\nfile data d.dat\nrecord r in d.dat\n  field f char\n  field t char[5] at 4\n"
      "  group g at 12\n    field a char\n    field b short at 2\n  end\n";
  // The same image is compiled into again, so index 0 below must be the new record, not one
  // appended to the old.
  ASSERT_TRUE(schema_compile(placed, "p", d, err)) << err.text();
  EXPECT_EQ(d.fields[1].offset, 6 + 4);
  // The group has its own entry in fields, which puts its members a and b at 3 and 4.
  EXPECT_EQ(d.fields[2].offset, 6 + 12);
  // Inside a group "at" counts from the group's start: 12 + 2.
  EXPECT_EQ(d.fields[4].offset, 6 + 14);
  EXPECT_EQ(d.records[0].slot_length, 6 + 16);
  // A key of exactly 246 bytes fills a 256-byte slot.
  const char* widest =
      "page 1024\nfile data d.dat\nfile key k.key\nrecord r in d.dat\n  field w char[246] unique key in k.key\n";
  ASSERT_TRUE(schema_compile(widest, "w", d, err)) << err.text();
  EXPECT_EQ(d.files[1].slot_size, 256);
  // 1014 / 256 gives 3, just the minimum a key page must hold.
  EXPECT_EQ(d.files[1].slots_per_page, (1024 - 10) / 256);
}

}  // namespace
