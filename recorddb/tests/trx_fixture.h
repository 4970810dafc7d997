// Helpers for the transaction and crash tests: a database of two data files
// with small pages (a.dat: 64-byte pages of 6 ten-byte slots; b.dat: 32-byte
// pages of 2), filled with a "generation" of slot contents, a transaction
// that rewrites every slot with the next generation and adds slots beyond the
// files' old extent, and a check of the files on disk that tells which
// generation they hold, or that they hold a mix.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dio.h"
#include "engine_fixture.h"
#include "recorddb/transactions.h"
#include "task.h"

using namespace rdb;

namespace trxtest {

inline constexpr std::int32_t kFileA = 0, kFileB = 1;
inline constexpr std::int32_t kSlotsA = 18, kSlotsB = 4;  // used before the transaction
inline constexpr std::int32_t kNewA = 7;                  // added by the transaction

inline const char* kSchema =
    "page 64\n"
    "file data a.dat\n"
    "file data b.dat page 32\n"
    "record thing in a.dat\n"
    "  field v long\n"
    "record other in b.dat\n"
    "  field w long\n";

// A task keeping its activity file and log in the database's directory; a
// five-page cache makes the transaction spill.
class DbTask : public rdbtest::Task {
 public:
  DbTask() {
    EXPECT_EQ(d_dbtaf("\\db\\", get()), 0);
    EXPECT_EQ(d_dblog("\\db\\", get()), 0);
    EXPECT_EQ(d_setpages(5, 3, get()), 0);
  }
  DB_STATUS Open() { return d_open("\\db\\trx", "o", get()); }
};

// The bytes of a slot in a generation.
inline void SlotBytes(int gen, std::int32_t file, std::int32_t slot, std::byte out[10]) {
  for (int i = 0; i < 10; ++i) out[i] = static_cast<std::byte>(gen * 0x20 + file * 0x10 + slot % 16);
}

inline DB_ADDRESS Address(std::int32_t file, std::int32_t slot) {
  return (static_cast<DB_ADDRESS>(file) << 24) | static_cast<DB_ADDRESS>(slot);
}

// Writes generation `gen` into slots 1..count of a file through the cache.
inline void WriteGeneration(int gen, std::int32_t file, std::int32_t count) {
  for (std::int32_t s = 1; s <= count; ++s) {
    std::byte b[10];
    SlotBytes(gen, file, s, b);
    ASSERT_EQ(dio_write_slot(Address(file, s), b, false), 0) << "slot " << s;
  }
}

// Allocates slots until the file's next free slot is `next`.
inline void AllocateTo(std::int32_t file, std::int32_t next) {
  while (dio_next_slot(file) < next) {
    std::int32_t n = 0;
    ASSERT_EQ(dio_alloc_slot(file, &n), 0);
  }
}

// Creates the database holding generation 1.
inline void CreateDatabase(const kaltest::ScratchInstall& inst) {
  rdbtest::WriteDictionary(inst, "/db/trx.dbd", kSchema);
  DbTask t;
  ASSERT_EQ(t.Open(), 0);
  ASSERT_EQ(d_initialize(&t, 0), 0);
  AllocateTo(kFileA, kSlotsA + 1);
  AllocateTo(kFileB, kSlotsB + 1);
  WriteGeneration(1, kFileA, kSlotsA);
  WriteGeneration(1, kFileB, kSlotsB);
  ASSERT_EQ(d_close(&t), 0);
}

// The transaction of the tests on an open task: generation `gen` in every
// used slot, and kNewA more slots of a.dat (a page beyond its old extent).
inline void ChangeEverything(int gen) {
  WriteGeneration(gen, kFileB, kSlotsB);
  const std::int32_t used = dio_next_slot(kFileA) - 1;
  AllocateTo(kFileA, used + kNewA + 1);
  WriteGeneration(gen, kFileA, used + kNewA);
}

// What one file on disk holds: the generation every used slot has (slots
// beyond page zero's next free slot are not looked at), or -1 for a mix.
// `used` receives the file's used slot count.
inline int FileGeneration(const kaltest::ScratchInstall& inst, std::int32_t file, std::int32_t* used = nullptr) {
  const std::string bytes = kaltest::ReadFile(inst.drive() + (file == kFileA ? "/db/a.dat" : "/db/b.dat"));
  const std::int32_t page = file == kFileA ? 64 : 32;
  const std::int32_t per_page = file == kFileA ? 6 : 2;
  if (bytes.size() < 12) return -1;
  const std::int32_t next = get_i32(reinterpret_cast<const std::byte*>(bytes.data()) + 4);
  if (used) *used = next - 1;
  int gen = 0;
  for (std::int32_t s = 1; s < next; ++s) {
    const std::size_t at = static_cast<std::size_t>((s - 1) / per_page + 1) * page + 4 + ((s - 1) % per_page) * 10;
    if (at + 10 > bytes.size()) return -1;
    int found = -1;
    for (int g = 1; g <= 4; ++g) {
      std::byte want[10];
      SlotBytes(g, file, s, want);
      if (bytes.compare(at, 10, reinterpret_cast<const char*>(want), 10) == 0) found = g;
    }
    if (found < 0 || (gen != 0 && found != gen)) return -1;
    gen = found;
  }
  return gen;
}

// The generation both files hold, or -1 for a mix. `used_a` receives a.dat's
// used slot count.
inline int GenerationOnDisk(const kaltest::ScratchInstall& inst, std::int32_t* used_a = nullptr) {
  const int a = FileGeneration(inst, kFileA, used_a);
  const int b = FileGeneration(inst, kFileB);
  return a == b ? a : -1;
}

// The number of logs the activity file lists.
inline int ListedLogs(const kaltest::ScratchInstall& inst) {
  const std::string taf = kaltest::ReadFile(inst.drive() + "/db/orvia.taf");
  if (taf.size() < 54) return -1;
  return get_i16(reinterpret_cast<const std::byte*>(taf.data()) + 52);
}

}  // namespace trxtest
