// Dictionary files: the builder's output against a hand-made fixture, loading
// into the schema tables with global indexes, and refusal of damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "dict.h"
#include "kaltest/scratch.h"
#include "pl/bytes.h"
#include "schema.h"

using namespace rdb;

namespace {

std::string DataPath(const std::string& name) { return std::string(KAL_TEST_DATA_DIR) + "/" + name; }

// Hex bytes with "#" comments.
std::vector<std::byte> ReadHex(const std::string& path) {
  std::istringstream in(kaltest::ReadFile(path));
  std::vector<std::byte> out;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line, so plain lines and commented
    // ones go through the same path.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) out.push_back(static_cast<std::byte>(std::stoul(w, nullptr, 16)));
  }
  return out;
}

// Reads the file again on each call and returns a vector of its own, so a test can damage its
// bytes without affecting the next one.
std::vector<std::byte> Fixture() { return ReadHex(DataPath("tiny.dbd.hex")); }

// The size is passed along because the bytes hold zeros, at which a plain C string would end. The
// result serves for comparing whole images and for kaltest::WriteFile, which takes a string.
std::string AsString(const std::vector<std::byte>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Overwrites two bytes in little-endian order and keeps the low 16 bits of v, so -1 is stored as
// FF FF. The caller must keep at + 2 within the vector, as nothing here checks it.
void Put16(std::vector<std::byte>& b, std::size_t at, int v) {
  pl::put_le16(b.data() + at, static_cast<std::uint16_t>(v));
}

// Offsets of the tables in the fixture.
constexpr std::size_t kFiles = 22, kRecords = kFiles + 2 * 60, kFields = kRecords + 3 * 12,
                      kSets = kFields + 9 * 20, kMembers = kSets + 2 * 12, kSorts = kMembers + 2 * 8,
                      kKeys = kSorts + 4, kNames = kKeys + 2 * 8;

// Compiles tiny.schema, encodes the image and compares the bytes with the fixture. A change to the
// file layout therefore has to be made in the hex file and in the offset constants above as well
// as in the encoder.
TEST(DictBuilder, TinySchemaGivesTheHandMadeDictionary) {
  DictImage image;
  SchemaError err;
  ASSERT_TRUE(schema_compile(kaltest::ReadFile(DataPath("tiny.schema")), "tiny.schema", image, err)) << err.text();
  const std::vector<std::byte> built = dict_encode(image);
  const std::vector<std::byte> expected = Fixture();
  // Checks the constants against the fixture: the tables end at byte 418, and the 14 names with
  // one line-end byte each take 77, which makes 495.
  ASSERT_EQ(expected.size(), kNames + 77u);
  EXPECT_EQ(AsString(built), AsString(expected));
  // The comparison above prints mostly unreadable bytes, so this loop gives the offset of the
  // first difference, to be looked up among the table offsets. The shorter length bounds it,
  // because the built image may have any size.
  for (std::size_t i = 0; i < std::min(built.size(), expected.size()); ++i)
    if (built[i] != expected[i]) {
      ADD_FAILURE() << "first difference at byte " << i;
      break;
    }
}

TEST(DictDecode, ReadsEntriesAndNames) {
  DictImage d;
  // The second argument asks for the names as well. Without it the decoder stops caring about what
  // follows the tables, as the truncation test shows.
  ASSERT_EQ(dict_decode(Fixture(), true, d), 0);
  EXPECT_EQ(d.page_size, 512);
  ASSERT_EQ(d.files.size(), 2u);
  EXPECT_STREQ(d.files[1].name, "tiny.key");
  EXPECT_EQ(d.files[1].type, 'k');
  // Record 0 is the system record and carries -1 in place of a count. This is why -1 is accepted
  // here while the damage table below expects -2 to be refused.
  EXPECT_EQ(d.records[0].field_count, -1);
  EXPECT_EQ(d.fields[8].optional_key(), 1);
  EXPECT_EQ(d.keys[0].order, 'd');
  EXPECT_EQ(d.record_names, (std::vector<std::string>{"sysrec", "person", "visit"}));
  EXPECT_EQ(d.field_names.back(), "ref");
  EXPECT_EQ(d.set_names, (std::vector<std::string>{"people", "visits"}));
  // Encoding what was decoded gives the same bytes back.
  EXPECT_EQ(AsString(dict_encode(d)), AsString(Fixture()));
}

// Loads the same dictionary twice into one set of tables. The two copies differ only in what
// loading adds, so each expected value of the second is the file's own value plus the number of
// entries the first one brought: 2 files, 3 records, 9 fields, 2 sets, 2 members, 1 sort entry and
// 2 key entries.
TEST(DictRead, TwoDatabasesGetConsecutiveGlobalIndexes) {
  kaltest::ScratchDir dir;
  const std::string path = dir / "tiny.dbd";
  kaltest::WriteFile(path, AsString(Fixture()));

  SchemaTables t;
  DB_ENTRY a, b;
  // Key numbers run on across databases through this variable, which dict_read advances by 4 for
  // each load. It has to be passed from one call to the next, or the second database's key numbers
  // would collide with the first's.
  std::int32_t next_key = 0;
  ASSERT_EQ(dict_read(path, t, a, next_key), 0);
  EXPECT_EQ(next_key, 4);
  // Taken between the two loads, as the rollback at the end of the test needs the table sizes from
  // before the second one.
  const SchemaCounts after_first = schema_counts(t);
  ASSERT_EQ(dict_read(path, t, b, next_key), 0);
  EXPECT_EQ(next_key, 8);

  EXPECT_EQ(t.file_count(), 4);
  EXPECT_EQ(t.files.size(), 5u);  // one spare entry for the transaction log
  EXPECT_EQ(t.records.size(), 6u);
  EXPECT_EQ(t.fields.size(), 18u);
  EXPECT_TRUE(t.timestamped_records);
  EXPECT_TRUE(t.timestamped_sets);

  // The database entries: counts, first indexes, key base, system record.
  EXPECT_EQ(b.files.first, 2);
  EXPECT_EQ(b.records.first, 3);
  EXPECT_EQ(b.fields.first, 9);
  EXPECT_EQ(b.sets.first, 2);
  EXPECT_EQ(b.members.first, 2);
  EXPECT_EQ(b.sorts.first, 1);
  EXPECT_EQ(b.keys.first, 2);
  EXPECT_EQ(b.keys.count, 2);
  EXPECT_EQ(a.key_base, 0);
  EXPECT_EQ(b.key_base, 4);
  EXPECT_EQ(b.page_size, 512);
  // Both databases give the same value, so the file number in a database address is local to its
  // database and is not moved by files.first.
  EXPECT_EQ(a.system_record, 0x00000001u);  // slot 1 of the database's own file 0
  EXPECT_EQ(b.system_record, 0x00000001u);
  EXPECT_EQ(b.saved_current, b.system_record);

  // Every index of the second database's entries is moved by its first indexes.
  const RECORD_ENTRY& person = t.records[4];
  // Entry 4 is the second database's record 1, as its records start at 3. Its file is 0 + 2 and
  // its first field 0 + 9.
  EXPECT_EQ(person.file, 2);
  EXPECT_EQ(person.first_field, 9);
  const FIELD_ENTRY& id = t.fields[9];
  EXPECT_EQ(id.record, 4);
  EXPECT_EQ(id.key_file, 3);
  // Key numbers move by key_base, here 0 + 4, and not by the number of files or fields.
  EXPECT_EQ(id.key_number, 4);
  EXPECT_EQ(id.offset, 34);  // a slot offset, not an index
  // For a compound key, offset holds an index into the key entries instead of a place in the slot,
  // so it is moved too: 0 + 2. The same member of the plain field id above must stay at 34.
  const FIELD_ENTRY& byage = t.fields[12];
  EXPECT_EQ(byage.offset, 2);  // first key entry
  EXPECT_EQ(byage.key_number, 6);
  const FIELD_ENTRY& age = t.fields[11];
  // Zero is also a valid file index, so the loader has to look at whether the field is a key
  // before it moves these two members. Moving them blindly would give 2 and 4 here.
  EXPECT_EQ(age.key_file, 0);  // not a key: left alone
  EXPECT_EQ(age.key_number, 0);
  EXPECT_EQ(t.sets[3].owner, 4);
  EXPECT_EQ(t.sets[3].first_member, 3);
  EXPECT_EQ(t.members[3].record, 5);
  EXPECT_EQ(t.members[3].first_sort, 1);
  // Field 4 of the dictionary becomes 4 + 9, and its set 1 becomes 1 + 2.
  EXPECT_EQ(t.sorts[1].field, 13);
  EXPECT_EQ(t.sorts[1].set, 3);
  EXPECT_EQ(t.keys[2].compound, 12);
  EXPECT_EQ(t.keys[2].component, 11);
  EXPECT_EQ(t.keys[3].component, 9);
  // The first database's entries are unchanged by the second load.
  EXPECT_EQ(t.fields[0].key_number, 0);
  EXPECT_EQ(t.records[1].file, 0);

  // Rolling back to the first database's counts removes only the second one.
  schema_truncate(t, after_first);
  // The spare entry is there again after the rollback, so the files table holds one entry more
  // than file_count() says.
  EXPECT_EQ(t.file_count(), 2);
  EXPECT_EQ(t.files.size(), 3u);
  EXPECT_EQ(t.fields.size(), 9u);
  EXPECT_EQ(t.keys.size(), 2u);
  // Counts of zero empty the tables completely, the spare file entry included, and clear the
  // timestamp flags.
  schema_truncate(t, SchemaCounts{});
  EXPECT_TRUE(t.files.empty());
  EXPECT_FALSE(t.timestamped_records);
}

// Hands a compiled image straight to dict_append, without a file in between. An address of 0
// stands for no system record, which cannot be mistaken for the 0x00000001 of a real one.
TEST(DictRead, DatabaseWithoutSetsOrSystemRecord) {
  DictImage image;
  SchemaError err;
  const char* schema =
      "page 512\n"
      "file data plain.dat\n"
      "record item in plain.dat\n"
      "  field n short\n";
  ASSERT_TRUE(schema_compile(schema, "plain", image, err)) << err.text();
  SchemaTables t;
  DB_ENTRY e;
  std::int32_t next_key = 0;
  ASSERT_EQ(dict_append(image, t, e, next_key), 0);
  EXPECT_EQ(e.system_record, 0u);
  EXPECT_EQ(e.saved_current, 0u);
  EXPECT_TRUE(t.sets.empty());
  EXPECT_TRUE(t.members.empty());
  EXPECT_TRUE(t.keys.empty());
  EXPECT_FALSE(t.timestamped_records);
  EXPECT_EQ(next_key, 0);
}

TEST(DictRead, MissingFileAndRuntimeStateOfFileEntries) {
  kaltest::ScratchDir dir;
  SchemaTables t;
  DB_ENTRY e;
  std::int32_t next_key = 0;
  EXPECT_EQ(dict_read(dir / "none.dbd", t, e, next_key), -4);

  // Run-time state stored by mistake is not taken over: handle, status, flags 1, 4, 8.
  std::vector<std::byte> b = Fixture();
  // Within a 60-byte file entry the handle lies at 48, the status at 50 and the flags at 58. The
  // changed values must not make the decoder refuse the file. Loading resets them to a closed
  // file, and of the three flags only FILE_STATIC is kept.
  Put16(b, kFiles + 48, 7);
  b[kFiles + 50] = static_cast<std::byte>('o');
  Put16(b, kFiles + 58, FILE_STATIC | FILE_NEEDS_SYNC | FILE_LOG);
  kaltest::WriteFile(dir / "x.dbd", AsString(b));
  ASSERT_EQ(dict_read(dir / "x.dbd", t, e, next_key), 0);
  EXPECT_EQ(t.files[0].handle, -1);
  EXPECT_EQ(t.files[0].status, 'c');
  EXPECT_EQ(t.files[0].flags, FILE_STATIC);
}

TEST(DictRead, TruncatedFilesAreRefused) {
  kaltest::ScratchDir dir;
  const std::vector<std::byte> full = Fixture();
  // Every length short of the tables; the names are not needed by the engine.
  for (std::size_t len = 0; len < kNames; ++len) {
    std::vector<std::byte> cut(full.begin(), full.begin() + len);
    DictImage d;
    ASSERT_EQ(dict_decode(cut, false, d), -21) << len;
  }
  // The same refusal seen through dict_read, at chosen places: an empty file, inside the version,
  // one byte short of the 22-byte header, inside a record entry and one byte short of the names.
  // The tables must stay empty, without even the spare file entry.
  for (std::size_t len : {std::size_t{0}, std::size_t{5}, std::size_t{21}, kRecords + 3, kNames - 1}) {
    kaltest::WriteFile(dir / "cut.dbd", AsString(std::vector<std::byte>(full.begin(), full.begin() + len)));
    SchemaTables t;
    DB_ENTRY e;
    std::int32_t next_key = 0;
    std::string detail;
    EXPECT_EQ(dict_read(dir / "cut.dbd", t, e, next_key, &detail), -21) << len;
    EXPECT_FALSE(detail.empty());
    EXPECT_TRUE(t.files.empty());
  }
  // Exactly the tables and nothing more: enough for the engine, but refused as soon as the names
  // are asked for.
  std::vector<std::byte> no_names(full.begin(), full.begin() + kNames);
  DictImage d;
  EXPECT_EQ(dict_decode(no_names, false, d), 0);
  EXPECT_EQ(dict_decode(no_names, true, d), -21);
}

// One damaged value in an otherwise intact fixture. The text goes only into the failure message
// and is not compared with the decoder's own detail.
struct Corruption {
  const char* what;
  std::size_t at;
  int value;  // 16-bit unless byte is set
  bool byte;
};

TEST(DictDecode, InconsistentEntriesAreRefused) {
  // Offsets are written as table start, plus entry size times index, plus the place within the
  // entry. For example kFields + 140 + 14 is the offset member of field 7, as 7 * 20 = 140. Many
  // values lie just past a limit, such as record file 2 where the files are 0 and 1.
  const Corruption cases[] = {
      {"version not ended by ^Z", 5, 0x00, true},
      {"version 3.01", 4, '1', true},
      {"negative count", 12, -1, false},
      {"page size below page zero", 6, 8, false},
      {"unknown file type", kFiles + 51, 'z', true},
      {"file page larger than the dictionary's", kFiles + 56, 1024, false},
      {"data slots overflow the page", kFiles + 52, 10, false},
      {"data slot below 6 bytes", kFiles + 54, 5, false},
      {"key slot over 256 bytes", kFiles + 60 + 54, 300, false},
      {"two key slots per page", kFiles + 60 + 52, 2, false},
      {"key slots overflow the page", kFiles + 60 + 52, 12, false},
      {"record in a key file", kRecords + 12, 1, false},
      {"record file out of range", kRecords + 12, 2, false},
      {"slot longer than the file's slot", kRecords + 12 + 2, 55, false},
      {"data offset beyond the slot", kRecords + 12 + 4, 60, false},
      {"fields past the field table", kRecords + 24 + 8, 6, false},
      {"field count below -1", kRecords + 24 + 8, -2, false},
      {"field of a missing record", kFields + 16, 3, false},
      {"field of the system record", kFields + 16, 0, false},
      {"field beyond its slot", kFields + 20 + 14, 50, false},
      {"field before the data", kFields + 14, 30, false},
      {"length not matching the type", kFields + 2, 8, false},
      {"string length not its dimension", kFields + 20 + 2, 13, false},
      {"unknown field type", kFields + 1, 'x', true},
      {"key type not a letter", kFields + 0, 0, true},
      {"key in a data file", kFields + 10, 0, false},
      {"key number out of range", kFields + 12, 4, false},
      {"key longer than the key slot", kFiles + 60 + 54, 21, false},
      {"compound key entry out of range", kFields + 60 + 14, 2, false},
      {"group member outside its group", kFields + 140 + 14, 35, false},
      {"optional key on a field that is not a key", kFields + 40 + 18, 0x0404, false},
      {"set order unknown", kSets, 'x', false},
      {"set owner out of range", kSets + 2, 3, false},
      {"set pointer beyond the owner's slot", kSets + 4, 10, false},
      {"members past the member table", kSets + 12 + 6, 2, false},
      {"member record out of range", kMembers, 9, false},
      {"member pointer beyond the slot", kMembers + 8 + 2, 30, false},
      {"sort entries past the sort table", kMembers + 8 + 6, 2, false},
      {"sort field of another record type", kSorts, 0, false},
      {"sort set out of range", kSorts + 2, 5, false},
      {"key entry of a field that is not compound", kKeys, 2, false},
      {"component that is a compound key", kKeys + 2, 3, false},
      {"component beyond the key value", kKeys + 8 + 4, 3, false},
      {"component order unknown", kKeys + 6, 'x', false},
  };
  for (const Corruption& c : cases) {
    // Each case starts from an undamaged copy, so a refusal can only come from its own change.
    std::vector<std::byte> b = Fixture();
    if (c.byte) b[c.at] = static_cast<std::byte>(c.value);
    else Put16(b, c.at, c.value);
    DictImage d;
    std::string detail;
    EXPECT_EQ(dict_decode(b, false, d, &detail), -21) << c.what;
    EXPECT_FALSE(detail.empty()) << c.what;
  }
}

TEST(DictDecode, FileNameWithoutTerminatorIsRefused) {
  std::vector<std::byte> b = Fixture();
  // Fills the whole name of the second file entry, leaving no zero byte to end it.
  for (std::size_t i = 0; i < kFileNameSize; ++i) b[kFiles + 60 + i] = static_cast<std::byte>('k');
  DictImage d;
  EXPECT_EQ(dict_decode(b, false, d), -21);
}

TEST(DictDecode, NamesMustBePrintableLines) {
  std::vector<std::byte> b = Fixture();
  DictImage d;
  // A control character in the middle of the first name.
  b[kNames + 2] = static_cast<std::byte>(0x01);
  EXPECT_EQ(dict_decode(b, true, d), -21);
  EXPECT_EQ(dict_decode(b, false, d), 0);  // the engine does not read names
  b = Fixture();
  b.back() = static_cast<std::byte>('x');  // the last name has no line end
  EXPECT_EQ(dict_decode(b, true, d), -21);
  b = Fixture();
  // Rebuilds the name list with CR LF line ends behind unchanged tables. The list has no markers
  // of its own, so the names must come in order: 3 records, 9 fields, then 2 sets. The last name
  // must come out without its CR.
  std::vector<std::byte> crlf(b.begin(), b.begin() + kNames);
  for (const char* n : {"sysrec", "person", "visit", "id", "name", "age", "byage", "day", "place", "room", "floor",
                        "ref", "people", "visits"}) {
    for (const char* p = n; *p; ++p) crlf.push_back(static_cast<std::byte>(*p));
    crlf.push_back(std::byte{'\r'});
    crlf.push_back(std::byte{'\n'});
  }
  ASSERT_EQ(dict_decode(crlf, true, d), 0);
  EXPECT_EQ(d.set_names.back(), "visits");
}

TEST(DictRead, TablesThatWouldOutgrowTheirCountsAreRefused) {
  DictImage image;
  ASSERT_EQ(dict_decode(Fixture(), false, image), 0);
  SchemaTables t;
  // Indexes are kept in 16 bits with a largest value of 32767, and 32760 + 9 fields would make
  // 32769. The checks below also require that a refused load leaves the tables as they were, so
  // the limit has to be tested before anything is appended.
  t.fields.resize(32760);
  DB_ENTRY e;
  std::int32_t next_key = 0;
  EXPECT_EQ(dict_append(image, t, e, next_key), -904);
  EXPECT_EQ(t.fields.size(), 32760u);
  EXPECT_TRUE(t.records.empty());
  t.fields.clear();
  // The same limit for key numbers: this dictionary uses 4, and 32765 + 4 is too many even with
  // empty tables.
  next_key = 32765;
  EXPECT_EQ(dict_append(image, t, e, next_key), -904);
}

// Random damage never makes the decoder read outside the bytes (checked under
// AddressSanitizer); whatever it accepts keeps every index inside its table.
TEST(DictDecode, RandomDamageIsRefusedOrConsistent) {
  // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  std::mt19937 rng(12345);
  const std::vector<std::byte> base = Fixture();
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::byte> b = base;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // Hits only the header and the tables, since the names start at kNames. A byte may be hit
    // twice or receive the value it already had, so some rounds can rightly be accepted.
    for (int i = 0; i < flips; ++i) b[rng() % kNames] = static_cast<std::byte>(rng() & 0xFF);
    // About one round in four is also cut, to anything from no bytes up to one less than the full
    // length.
    if (rng() % 4 == 0) b.resize(rng() % b.size());
    DictImage d;
    const DB_STATUS st = dict_decode(b, true, d);
    ASSERT_TRUE(st == 0 || st == -21) << st;
    if (st != 0) continue;
    SchemaTables t;
    DB_ENTRY e;
    std::int32_t next_key = 0;
    // An image the decoder accepted must also load. The tables start empty, so the bounds checked
    // below are those of this dictionary alone.
    ASSERT_EQ(dict_append(d, t, e, next_key), 0);
    for (const RECORD_ENTRY& r : t.records) ASSERT_LT(r.file, t.file_count());
    for (const FIELD_ENTRY& f : t.fields) ASSERT_LT(f.record, static_cast<int>(t.records.size()));
  }
}

}  // namespace
