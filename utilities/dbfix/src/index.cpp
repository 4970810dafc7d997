// Temporary indexes.
#include "dbfix/index.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/zvx_ndx.h"
#include "dbfix/err.h"
#include "dbfix/genio.h"
#include "dbfix/lib.h"

namespace dbfix {
namespace {

constexpr std::uint16_t kCacheBuffers = 64;
// Both new_index and open_index put this in front of the name, so the name passed from one to the
// other must carry no directory.
constexpr const char* kTmpDir = "../tmp/";

// The slot keeps the handle as an untyped pointer, so this cast has to match the type that
// open_index stores.
ZVX_NdxFile* handle_of(const IndexSlot& s) { return static_cast<ZVX_NdxFile*>(s.handle); }

Code bad_slot(Eb& eb, int slot, const char* place) {
  return report_plain(eb, REF_TABLE_INDEX, place, "index slot %d", slot);
}

// The range is tested first because the number comes straight from the caller and indexes the
// array next. Operations on the index contents pass through here before they use the handle.
bool slot_open(const Eb& eb, int slot) {
  return slot >= 0 && slot < kIndexSlots && eb.index[static_cast<std::size_t>(slot)].in_use &&
         eb.index[static_cast<std::size_t>(slot)].handle != nullptr;
}

// The bytes an integer part of n bytes turns around.
std::size_t reversed_width(std::size_t n) {
  // Other widths round up to 2, 4 or 8: a part of 3 bytes turns 4, and parts of 5 or 12 bytes turn
  // 8. Widths 0 and 1 leave nothing to turn.
  if (n <= 1) return n;
  if (n == 2) return 2;
  if (n <= 4) return 4;
  return 8;
}

}  // namespace

// Overwrites the slots without closing any handle, so it belongs before the first open_index.
Code init_index(Eb& eb) {
  for (IndexSlot& s : eb.index) s = IndexSlot{};
  return 0;
}

// Stops at the first close that fails and returns its code, with later slots still open.
// close_index has freed the failing slot by then, so another call goes on with the rest.
Code close_index_module(Eb& eb) {
  for (int i = 0; i < kIndexSlots; ++i) {
    if (!eb.index[static_cast<std::size_t>(i)].in_use) continue;
    if (Code st = close_index(eb, i); st != 0) return st;
  }
  return 0;
}

Code make_index_fname(Eb&, std::string* out, const std::string& name) {
  std::string n = name;
  // At least one character must stand before the suffix: "a.ndx" stays as it is, while ".ndx"
  // alone becomes ".ndx.ndx". The comparison sees the name before it is lowered.
  if (!(n.size() >= 5 && n.compare(n.size() - 4, 4, ".ndx") == 0)) n += ".ndx";
  for (char& c : n) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  *out = n;
  return 0;
}

Code convert_key(Eb& eb, std::uint8_t* key, std::size_t key_len, const std::string& format) {
  std::size_t at = 0, i = 0;
  while (i < format.size()) {
    const char letter = format[i++];
    std::size_t n = 0;
    bool digits = false;
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
      n = n * 10 + static_cast<std::size_t>(format[i++] - '0');
      digits = true;
      // Leaving early keeps the width from growing without limit. A digit that follows is then
      // read as a letter, and the format is refused.
      if (n > kMaxIndexKey) break;
    }
    if (!digits || (letter != 'I' && letter != 'S'))
      return report_plain(eb, REF_TABLE_INDEX, "index.convert_key", "key format %s", format.c_str());
    if (letter == 'I') {
      // A part reversed as a wider integer never reaches past the key.
      const std::size_t w = std::min(reversed_width(n), key_len > at ? key_len - at : 0);
      std::reverse(key + at, key + at + w);
    }
    // Moves on by the stated width, not the reversed one: after I3 the next part starts at offset
    // 3, though up to four bytes were turned.
    at += n;
  }
  return 0;
}

// Takes the lowest free slot and writes its number to the caller only on success. Just the handle
// and path are filled in here; new_index sets the lengths and the format that the key functions
// need.
Code open_index(Eb& eb, int* slot, const std::string& name) {
  int free_slot = -1;
  for (int i = 0; i < kIndexSlots && free_slot < 0; ++i) {
    if (!eb.index[static_cast<std::size_t>(i)].in_use) free_slot = i;
  }
  if (free_slot < 0) return report_plain(eb, IO_NDX_SLOT, "index.open_index", "%s", "");
  IndexSlot& s = eb.index[static_cast<std::size_t>(free_slot)];
  s.in_use = true;
  const std::string path = kTmpDir + name;
  ZVX_NdxFile* h = nullptr;
  if (MV_Status st = ZVX_NdxFileOpen(&h, 0, path, kCacheBuffers, kCacheBuffers); st != 0) {
    // The slot was claimed before the open, so a failure has to give it back.
    s = IndexSlot{};
    return report_plain(eb, IO_NDX_OPEN, "index.open_index", "%s", hex_str(st).c_str());
  }
  s.handle = h;
  s.path = path;
  *slot = free_slot;
  return 0;
}

// The order is fixed: the file must exist before open_index can open it, and ZVX_NdxCreate
// supplies the number that ZVX_NdxOpen needs. The format is only stored, so a bad one first shows
// when a key is converted.
Code new_index(Eb& eb, int* slot, const std::string& name, std::uint16_t key_len, std::uint16_t data_len,
               const std::string& format) {
  // These limits also protect the later calls, which copy key_len and data_len bytes through
  // buffers of kMaxIndexKey and kMaxIndexData bytes. A data length of 0 is allowed, a key length
  // of 0 is not.
  if (key_len == 0 || key_len > kMaxIndexKey || data_len > kMaxIndexData)
    return report_plain(eb, IO_NDX_CREATE, "index.new_index", "key %u data %u", key_len, data_len);
  std::string file;
  make_index_fname(eb, &file, name);
  if (MV_Status st = ZVX_NdxFileCreate(kTmpDir + file); st != 0)
    return report_plain(eb, IO_NDX_CREATE, "index.new_index", "%s", hex_str(st).c_str());
  if (Code st = open_index(eb, slot, file); st != 0) return st;
  // From here on the slot is in use, and a failure below leaves it so until close_index or
  // close_index_module frees it.
  IndexSlot& s = eb.index[static_cast<std::size_t>(*slot)];
  std::uint16_t no = 0;
  if (MV_Status st = ZVX_NdxCreate(handle_of(s), 0, key_len, NDX_CMP_BYTES, 1, data_len, NDX_CMP_BYTES, 1, &no);
      st != 0)
    return report_plain(eb, IO_NDX_CREATE, "index.new_index", "%s", hex_str(st).c_str());
  s.index_no = no;
  s.key_len = key_len;
  s.data_len = data_len;
  s.format = format;
  if (MV_Status st = ZVX_NdxOpen(handle_of(s), no); st != 0)
    return report_plain(eb, IO_NDX_OPEN, "index.new_index", "%s", hex_str(st).c_str());
  return 0;
}

// Tests in_use itself instead of calling slot_open, so that a claimed slot without a handle can be
// freed as well.
Code close_index(Eb& eb, int slot) {
  if (slot < 0 || slot >= kIndexSlots || !eb.index[static_cast<std::size_t>(slot)].in_use)
    return bad_slot(eb, slot, "index.close_index");
  IndexSlot& s = eb.index[static_cast<std::size_t>(slot)];
  ZVX_NdxFile* h = handle_of(s);
  Code result = 0;
  if (h != nullptr) {
    if (MV_Status st = ZVX_NdxFileClose(&h, 0); st != 0) {
      result = report_plain(eb, IO_NDX_CLOSE, "index.close_index", "%s", hex_str(st).c_str());
    } else {
      // The index is temporary, so a successful close also removes its file. After a failed close
      // the file stays on disk.
      result = delete_file(eb, s.path.c_str());
    }
  }
  // The slot is freed whatever the outcome, so a failed close is not tried again.
  s = IndexSlot{};
  return result;
}

namespace {

// The caller's key turned into the stored form, in a buffer of the key's length.
Code stored_key(Eb& eb, const IndexSlot& s, const void* key, std::uint8_t (&out)[kMaxIndexKey]) {
  // The conversion works on a copy, which leaves the caller's key in its own byte order. The
  // caller must supply at least key_len bytes.
  std::memcpy(out, key, s.key_len);
  return convert_key(eb, out, s.key_len, s.format);
}

}  // namespace

// Does not look for an existing entry with the same key; add_index_unique makes that check first.
Code add_index(Eb& eb, int slot, const void* key, const void* data) {
  if (!slot_open(eb, slot)) return bad_slot(eb, slot, "index.add_index");
  IndexSlot& s = eb.index[static_cast<std::size_t>(slot)];
  std::uint8_t k[kMaxIndexKey];
  if (Code st = stored_key(eb, s, key, k); st != 0) return st;
  if (MV_Status st = ZVX_NdxAdd(handle_of(s), k, data); st != 0)
    return report_plain(eb, IO_NDX_ADD, "index.add_index", "%s", hex_str(st).c_str());
  return 0;
}

Code find_key(Eb& eb, bool* found, int slot, const void* key, void* data) {
  *found = false;
  if (!slot_open(eb, slot)) return bad_slot(eb, slot, "index.find_key");
  IndexSlot& s = eb.index[static_cast<std::size_t>(slot)];
  std::uint8_t k[kMaxIndexKey];
  if (Code st = stored_key(eb, s, key, k); st != 0) return st;
  // The entry is read into a local buffer of full size, so the caller may pass null for data and
  // has its memory written only on a hit.
  std::uint8_t d[kMaxIndexData] = {};
  std::uint32_t hit = 0, end = 0;
  if (MV_Status st = ZVX_NdxGet(handle_of(s), k, d, s.data_len, &hit, &end); st != 0)
    return report_plain(eb, IO_NDX_FIND, "index.find_key", "%s", hex_str(st).c_str());
  *found = hit != 0 && end == 0;
  if (*found && data != nullptr) std::memcpy(data, d, s.data_len);
  return 0;
}

// The lookup goes by key alone, so an entry with the same key but other data also prevents the
// add. In that case the result is 0 with added still false; a nonzero code means that a step
// failed.
Code add_index_unique(Eb& eb, bool* added, int slot, const void* key, const void* data) {
  *added = false;
  bool found = false;
  if (Code st = find_key(eb, &found, slot, key, nullptr); st != 0) return st;
  if (found) return 0;
  if (Code st = add_index(eb, slot, key, data); st != 0) return st;
  *added = true;
  return 0;
}

Code del_index(Eb& eb, int slot, const void* key, const void* data, bool must_exist) {
  if (!slot_open(eb, slot)) return bad_slot(eb, slot, "index.del_index");
  IndexSlot& s = eb.index[static_cast<std::size_t>(slot)];
  std::uint8_t k[kMaxIndexKey];
  if (Code st = stored_key(eb, s, key, k); st != 0) return st;
  std::uint32_t deleted = 0;
  const MV_Status st = ZVX_NdxDelete(handle_of(s), k, data, &deleted);
  // With must_exist set, a delete that succeeds but removes nothing is reported too, and the
  // status in that message is then 0. Without it, a missing entry is no error.
  if (st != 0 || (must_exist && deleted == 0))
    return report_plain(eb, IO_NDX_DELETE, "index.del_index", "%s", hex_str(st).c_str());
  return 0;
}

namespace {

// Shared body of get_first_index and get_next_index, which differ in the library call and in the
// code and place reported. No position is passed in for the next key. At the end of the index the
// buffers are still copied out, so callers must test the end flag before they use key or data.
Code walk(Eb& eb, bool* end, int slot, void* key, void* data, bool first) {
  const char* place = first ? "index.get_first_index" : "index.get_next_index";
  if (!slot_open(eb, slot)) return bad_slot(eb, slot, place);
  IndexSlot& s = eb.index[static_cast<std::size_t>(slot)];
  std::uint8_t k[kMaxIndexKey] = {};
  std::uint8_t d[kMaxIndexData] = {};
  std::uint32_t e = 0;
  const MV_Status st = first ? ZVX_NdxFindFirstKey(handle_of(s), k, s.key_len, d, s.data_len, &e)
                             : ZVX_NdxNextKey(handle_of(s), k, s.key_len, d, s.data_len, &e);
  if (st != 0) return report_plain(eb, first ? IO_NDX_FIRST : IO_NDX_NEXT, place, "%s", hex_str(st).c_str());
  *end = e != 0;
  // Undoes the conversion made by stored_key when the entry was added, so that the caller sees the
  // key in its original byte order.
  if (Code c = convert_key(eb, k, s.key_len, s.format); c != 0) return c;
  if (key != nullptr) std::memcpy(key, k, s.key_len);
  if (data != nullptr) std::memcpy(data, d, s.data_len);
  return 0;
}

}  // namespace

Code get_first_index(Eb& eb, bool* end, int slot, void* key, void* data) {
  return walk(eb, end, slot, key, data, true);
}
Code get_next_index(Eb& eb, bool* end, int slot, void* key, void* data) {
  return walk(eb, end, slot, key, data, false);
}

Code get_num_index(Eb& eb, int slot, std::uint32_t* count) {
  if (!slot_open(eb, slot)) return bad_slot(eb, slot, "index.get_num_index");
  if (MV_Status st = ZVX_NdxKeyCount(handle_of(eb.index[static_cast<std::size_t>(slot)]), count); st != 0)
    return report_plain(eb, IO_NDX_COUNT, "index.get_num_index", "%s", hex_str(st).c_str());
  return 0;
}

}  // namespace dbfix
