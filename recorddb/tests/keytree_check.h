// Test helpers for key files: a walk of a key file's B-tree through the
// page cache that checks its shape (entry counts, child pointers, no page
// reached twice, every leaf at one depth, unused slot bytes zero) and the
// order of its entries, and a check that the entries of a key file and the
// records of the database agree. They run inside a frame of the given task
// and leave the key layer's selection, positions and current key file as
// they were.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dio.h"
#include "fieldcmp.h"
#include "keyfcns.h"
#include "task.h"

using namespace rdb;

namespace rdbtest {

struct KeyTreeEntry {
  std::int16_t prefix = 0;
  std::vector<std::byte> value;  // the key's length in stored form
  DB_ADDRESS address = 0;
};

struct KeyTreePage {
  std::int32_t page = 0;
  int level = 0;  // 0: the root
  int count = 0;
  std::vector<KeyTreeEntry> slots;  // the page's own entries
};

struct KeyTreeShape {
  int depth = 0;                      // levels; 1 when the root is a leaf
  std::vector<KeyTreePage> pages;     // in the order of the walk (pre-order)
  std::vector<KeyTreeEntry> entries;  // in key order

  // The values of one key (its prefix) in key order, as 32-bit integers
  // (for keys whose stored form starts with one).
  std::vector<std::pair<std::int32_t, DB_ADDRESS>> IntEntries(std::int16_t prefix) const {
    std::vector<std::pair<std::int32_t, DB_ADDRESS>> out;
    for (const KeyTreeEntry& e : entries) {
      if (e.prefix == prefix) out.emplace_back(get_i32(e.value.data()), e.address);
    }
    return out;
  }
  const KeyTreePage* Page(std::int32_t number) const {
    for (const KeyTreePage& p : pages) {
      if (p.page == number) return &p;
    }
    return nullptr;
  }
};

namespace keytree_detail {

// The database holding a task-wide file number, or null.
inline const DB_ENTRY* database_of_file(const TASK_CONTEXT* ctx, std::int32_t file, std::int32_t* dbn) {
  for (std::size_t i = 0; i < ctx->dbs.size(); ++i) {
    const DB_ENTRY& db = ctx->dbs[i];
    if (file >= db.files.first && file < db.files.first + db.files.count) {
      if (dbn != nullptr) *dbn = static_cast<std::int32_t>(i);
      return &db;
    }
  }
  return nullptr;
}

// The field of a key prefix stored in `file`, or -1.
inline std::int32_t field_of_prefix(const TASK_CONTEXT* ctx, std::int32_t file, std::int16_t prefix) {
  const DB_ENTRY* db = database_of_file(ctx, file, nullptr);
  if (db == nullptr || prefix < 0) return -1;
  const std::int32_t key = db->key_base + prefix;
  if (static_cast<std::size_t>(key) >= ctx->key_positions.size()) return -1;
  const KEY_POSITION& pos = ctx->key_positions[static_cast<std::size_t>(key)];
  if (pos.capacity == 0 || pos.key_file != file) return -1;
  return pos.field;
}

struct Walker {
  TASK_CONTEXT* ctx;
  std::int32_t file;
  int M, S, half;
  std::int32_t next;
  KeyTreeShape& shape;
  std::set<std::int32_t> seen;
  std::ostringstream why;
  int leaf_depth = -1;
  bool have_last = false;
  KeyTreeEntry last;

  int compare(const KeyTreeEntry& a, const KeyTreeEntry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    const std::int32_t field = field_of_prefix(ctx, file, a.prefix);
    const int r =
        field_compare(&ctx->tables.fields[static_cast<std::size_t>(field)], a.value.data(), b.value.data());
    if (r != 0) return r;
    return compare_dba(a.address, b.address);
  }

  bool walk(std::int32_t page, int level) {
    if (level > 64) return why << "deeper than 64 levels", false;
    if (page == 1 ? level != 0 : (page < 2 || page >= next)) {
      return why << "page " << page << " outside the file (next free " << next << ")", false;
    }
    if (!seen.insert(page).second) return why << "page " << page << " reached twice", false;
    std::byte* buf = nullptr;
    if (DB_STATUS st = dio_get_page(page, false, &buf); st != 0) {
      return why << "page " << page << ": status " << st, false;
    }
    const std::vector<std::byte> copy(buf, buf + 10 + static_cast<std::ptrdiff_t>(M) * S);
    const std::byte* p = copy.data();
    const int n = get_i16(p + 4);
    const std::size_t me = shape.pages.size();
    shape.pages.push_back(KeyTreePage{page, level, n, {}});
    const int least = level == 0 ? 0 : std::max(1, half - 1);
    if (n < least || n > M - 1) return why << "page " << page << " holds " << n << " entries", false;
    auto child = [&](int i) { return get_i32(p + 6 + i * S); };
    const bool leaf = child(0) == -1;
    if (level == 0 && n == 0 && !leaf) return why << "empty root with a child", false;
    for (int i = 0; i <= n; ++i) {
      if ((child(i) == -1) != leaf) return why << "page " << page << " mixes leaf and inner slots", false;
    }
    if (leaf) {
      if (leaf_depth < 0) leaf_depth = level;
      if (leaf_depth != level) {
        return why << "leaf " << page << " at depth " << level << ", another at " << leaf_depth, false;
      }
    }
    for (int i = 0; i <= n; ++i) {
      if (!leaf && !walk(child(i), level + 1)) return false;
      if (i == n) break;
      const std::byte* slot = p + 6 + i * S;
      KeyTreeEntry e;
      e.prefix = get_i16(slot + 4);
      const std::int32_t field = field_of_prefix(ctx, file, e.prefix);
      if (field < 0)
        return why << "page " << page << " slot " << i << ": prefix " << e.prefix << " names no key", false;
      const int L = ctx->tables.fields[static_cast<std::size_t>(field)].length;
      e.value.assign(slot + 6, slot + 6 + L);
      e.address = static_cast<DB_ADDRESS>(get_i32(slot + 6 + L));
      for (int b = 10 + L; b < S; ++b) {
        if (slot[b] != std::byte{0})
          return why << "page " << page << " slot " << i << ": byte " << b << " not zero", false;
      }
      if (have_last && compare(last, e) >= 0) {
        return why << "page " << page << " slot " << i << " does not order after the entry before it", false;
      }
      last = e;
      have_last = true;
      shape.pages[me].slots.push_back(e);
      shape.entries.push_back(e);
    }
    return true;
  }
};

// Runs `fn` inside a frame of the task; the walk reads pages only, so the
// current key file is all there is to put back.
template <class Fn>
::testing::AssertionResult InFrame(TASK_HANDLE* task, std::int32_t dbn, Fn fn) {
  ApiFrame frame(task, dbn);
  if (!frame.ok()) return ::testing::AssertionFailure() << "frame: status " << frame.status();
  TASK_CONTEXT* ctx = cur();
  const std::int16_t key_file = ctx->current_key_file;
  ::testing::AssertionResult r = fn(ctx);
  ctx->current_key_file = key_file;
  return r;
}

}  // namespace keytree_detail

// Walks the key file `key_file` (a task-wide file number) of the task: every
// page's entry count within its bounds (a page other than the root keeps at
// least max(1, M/2 - 1)), child pointers inside the file and never reaching a
// page twice, all leaves at one depth, every prefix naming a key of the file,
// slot bytes after the address zero, and entries strictly ascending by
// (prefix, value, address). `shape`, when given, receives what was walked.
inline ::testing::AssertionResult CheckKeyTree(TASK_HANDLE* task, std::int32_t key_file,
                                               KeyTreeShape* shape = nullptr) {
  KeyTreeShape local;
  KeyTreeShape& out = shape != nullptr ? *shape : local;
  out = KeyTreeShape{};
  return keytree_detail::InFrame(task, kNoDatabase, [&](TASK_CONTEXT* ctx) -> ::testing::AssertionResult {
    if (key_file < 0 || key_file >= ctx->tables.file_count() ||
        ctx->tables.files[static_cast<std::size_t>(key_file)].type != 'k') {
      return ::testing::AssertionFailure() << "file " << key_file << " is not a key file";
    }
    const FILE_ENTRY& f = ctx->tables.files[static_cast<std::size_t>(key_file)];
    ctx->current_key_file = static_cast<std::int16_t>(key_file);
    keytree_detail::Walker w{ctx,
                             key_file,
                             f.slots_per_page,
                             f.slot_size,
                             f.slots_per_page / 2,
                             dio_next_slot(key_file),
                             out,
                             {},
                             {},
                             -1,
                             false,
                             {}};
    if (!w.walk(1, 0)) return ::testing::AssertionFailure() << "key file " << key_file << ": " << w.why.str();
    out.depth = w.leaf_depth + 1;
    return ::testing::AssertionSuccess();
  });
}

// Every entry of the key file names a live record of its key's record type
// whose key value (in stored form) is the entry's, within one key each
// record appears once, and a key that is not optional has as many entries as
// its record type has live records.
inline ::testing::AssertionResult CheckKeyEntriesMatchRecords(TASK_HANDLE* task, std::int32_t key_file) {
  KeyTreeShape shape;
  if (::testing::AssertionResult r = CheckKeyTree(task, key_file, &shape); !r) return r;
  std::int32_t dbn = -1;
  if (keytree_detail::database_of_file(task->context, key_file, &dbn) == nullptr) {
    return ::testing::AssertionFailure() << "file " << key_file << " belongs to no database";
  }
  return keytree_detail::InFrame(task, dbn, [&](TASK_CONTEXT* ctx) -> ::testing::AssertionResult {
    const SchemaTables& t = ctx->tables;
    const DB_ENTRY& db = ctx->dbs[static_cast<std::size_t>(dbn)];
    std::map<std::int16_t, std::set<DB_ADDRESS>> seen;
    for (const KeyTreeEntry& e : shape.entries) {
      const std::int32_t field = keytree_detail::field_of_prefix(ctx, key_file, e.prefix);
      const FIELD_ENTRY& f = t.fields[static_cast<std::size_t>(field)];
      const RECORD_ENTRY& rec = t.records[static_cast<std::size_t>(f.record)];
      const auto rel = static_cast<std::int32_t>(e.address >> 24);
      const auto number = static_cast<std::int32_t>(e.address & 0xFFFFFF);
      if (rel >= db.files.count || db.files.first + rel != rec.file || number < 1 ||
          number >= dio_next_slot(rec.file)) {
        return ::testing::AssertionFailure() << "entry of key " << e.prefix << " names address " << e.address
                                             << ", no slot of its record type's file";
      }
      std::byte* slot = nullptr;
      if (DB_STATUS st = dio_read_slot(e.address, false, &slot); st != 0) {
        return ::testing::AssertionFailure() << "address " << e.address << ": status " << st;
      }
      const auto rid = static_cast<std::uint16_t>(get_i16(slot));
      if ((rid & 0x8000u) || db.records.first + (rid & 0x3FFF) != f.record) {
        return ::testing::AssertionFailure()
               << "address " << e.address << " holds no live record of key " << e.prefix << "'s type";
      }
      std::vector<std::byte> stored(static_cast<std::size_t>(kMaxKeySlot), std::byte{0});
      if (f.type == 'k') {
        // The field is a compound key (checked before).
        (void)key_build_compound(field, slot + rec.data_offset, stored.data(), 1);
      } else {
        std::memcpy(stored.data(), slot + f.offset, static_cast<std::size_t>(f.length));
      }
      if (field_compare(&f, stored.data(), e.value.data()) != 0) {
        return ::testing::AssertionFailure()
               << "record " << e.address << " holds another value of key " << e.prefix;
      }
      if (!seen[e.prefix].insert(e.address).second) {
        return ::testing::AssertionFailure() << "record " << e.address << " has two entries in key " << e.prefix;
      }
    }
    // Live records per record type, from the data files.
    std::map<std::int32_t, std::size_t> live;
    for (std::int16_t r = db.records.first; r < db.records.first + db.records.count; ++r) {
      const RECORD_ENTRY& rec = t.records[static_cast<std::size_t>(r)];
      if (rec.field_count < 0) continue;
      const std::int32_t next = dio_next_slot(rec.file);
      for (std::int32_t s = 1; s < next; ++s) {
        const DB_ADDRESS addr = (static_cast<DB_ADDRESS>(rec.file - db.files.first) << 24) |
                                static_cast<DB_ADDRESS>(s);
        std::byte* slot = nullptr;
        if (dio_read_slot(addr, false, &slot) != 0) continue;
        const auto rid = static_cast<std::uint16_t>(get_i16(slot));
        if (!(rid & 0x8000u) && db.records.first + (rid & 0x3FFF) == r) ++live[r];
      }
    }
    for (std::int32_t field = db.fields.first; field < db.fields.first + db.fields.count; ++field) {
      const FIELD_ENTRY& f = t.fields[static_cast<std::size_t>(field)];
      if (!f.is_key() || f.key_file != key_file || f.optional_key() != 0) continue;
      const auto prefix = static_cast<std::int16_t>(f.key_number - db.key_base);
      if (seen[prefix].size() != live[f.record]) {
        return ::testing::AssertionFailure() << "key " << prefix << " has " << seen[prefix].size()
                                             << " entries, its record type " << live[f.record] << " live records";
      }
    }
    return ::testing::AssertionSuccess();
  });
}

}  // namespace rdbtest
