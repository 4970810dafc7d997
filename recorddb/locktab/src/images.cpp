// The lock table file's image and the shared section's layout.
#include "locktab/images.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pl/bytes.h"

namespace locktab {

namespace {

std::uint16_t rd16(const std::byte* p) { return pl::get_le16(p); }
void wr16(std::byte* p, std::uint16_t v) { pl::put_le16(p, v); }
std::uint32_t rd32(const std::byte* p) { return pl::get_le32(p); }
void wr32(std::byte* p, std::uint32_t v) { pl::put_le32(p, v); }

void mark_queue_free(LM_TABLES& t, std::uint16_t from, std::uint16_t to) {
  for (std::uint16_t q = from; q < to; ++q) {
    std::byte* e = queue_at(t, q);
    wr16(e + LM_QUEUE::kType, 0);
    wr16(e + LM_QUEUE::kUser, kNone);
    wr16(e + LM_QUEUE::kNext, kNone);
  }
}

// Copies each set of `from` into its place in `to` (same entries, wider or
// equal widths, zeroed destination).
void copy_sets(const LM_TABLES& from, const LM_TABLES& to) {
  for (std::uint16_t u = 0; u < from.user_cap; ++u)
    for (UserSet s : {kOpenFiles, kHeldLocks, kRequestedLocks})
      std::memcpy(user_set(to, u, s), user_set(from, u, s), std::min(from.file_w, to.file_w));
  for (std::uint16_t f = 0; f < from.file_cap; ++f)
    for (FileSet s : {kOpeners, kHolders})
      std::memcpy(file_set(to, f, s), file_set(from, f, s), std::min(from.user_w, to.user_w));
}

}  // namespace

// ------------------------------------------------------ lock table file

DblImage::DblImage() {
  t_.resize = resize_pool;
  t_.resize_ctx = this;
}

void DblImage::locate(LM_TABLES& t, std::uint16_t u, std::uint16_t f, std::uint16_t q, std::uint16_t items,
                      std::uint16_t text) const {
  t.user_cap = u;
  t.file_cap = f;
  t.queue_cap = q;
  t.user_w = set_width(u);
  t.file_w = set_width(f);
  t.users = kDblHeaderSize;
  t.files = t.users + kUserSize * u;
  t.queue = t.files + kFileSize * f;
  t.bits = t.queue + kQueueSize * q;
  t.pool.items = t.bits + bits_size(u, f);
  t.pool.text = t.pool.items + kNameSize * items;
  t.pool.item_cap = items;
  t.pool.text_cap = text;
  t.size = t.pool.text + text;
}

bool DblImage::build(std::uint16_t u, std::uint16_t f, std::uint16_t q, std::uint16_t items, std::uint16_t text) {
  locate(t_, u, f, q, items, text);
  try {
    bytes_.assign(t_.size, std::byte{0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  t_.base = bytes_.data();
  return true;
}

int DblImage::free_counter(std::span<const std::byte> header) {
  if (header.size() < kDblMinHeader || rd16(header.data()) != kDblFormat) return -1;
  return rd16(header.data() + 2);
}

std::size_t DblImage::stored_size(std::span<const std::byte> header) {
  if (header.size() < kDblHeaderSize) return 0;
  const std::byte* h = header.data();
  const std::size_t u = rd16(h + 10), f = rd16(h + 12), q = rd16(h + 14);
  return kDblHeaderSize + kUserSize * u + kFileSize * f + kQueueSize * q +
         bits_size(static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(f)) + kNameSize * rd16(h + 20) +
         rd16(h + 22);
}

DblLoad DblImage::load(std::span<const std::byte> file, std::uint16_t users, std::uint16_t files,
                       std::uint16_t queue) {
  if (file.size() < kDblMinHeader) {
    // A new file: empty tables with the room asked for.
    t_.free_counter = 0;
    t_.user_count = t_.file_count = t_.queue_count = 0;
    t_.pool.used = 0;
    t_.pool.free = 0;
    if (!build(users, files, queue, 0, 0)) return DblLoad::kNoMemory;
    mark_queue_free(t_, 0, queue);
    lm_assign_locations(t_);
    return DblLoad::kOk;
  }
  const std::byte* h = file.data();
  if (rd16(h) != kDblFormat) return DblLoad::kBadFormat;
  if (file.size() < kDblHeaderSize) return DblLoad::kCorrupt;
  LM_TABLES stored;
  locate(stored, rd16(h + 10), rd16(h + 12), rd16(h + 14), rd16(h + 20), rd16(h + 22));
  if (stored.size > file.size()) return DblLoad::kCorrupt;
  try {
    bytes_.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(stored.size));
  } catch (const std::bad_alloc&) {
    return DblLoad::kNoMemory;
  }
  stored.base = bytes_.data();
  stored.free_counter = rd16(h + 2);
  stored.user_count = rd16(h + 4);
  stored.file_count = rd16(h + 6);
  stored.queue_count = rd16(h + 8);
  stored.pool.used = rd16(h + 18);
  stored.pool.free = rd16(h + 24);  // stored truncated to 16 bits, never negative
  stored.resize = resize_pool;
  stored.resize_ctx = this;
  stored.write_freed = t_.write_freed;
  stored.write_freed_ctx = t_.write_freed_ctx;
  if (!lm_check(stored)) return DblLoad::kCorrupt;
  t_ = stored;
  const auto need = [](std::uint16_t count, std::uint16_t room, std::uint16_t cap) {
    return static_cast<std::uint32_t>(std::max<std::uint32_t>(std::uint32_t{count} + room, cap));
  };
  const std::uint32_t u = need(t_.user_count, users, t_.user_cap);
  const std::uint32_t f = need(t_.file_count, files, t_.file_cap);
  const std::uint32_t q = need(t_.queue_count, queue, t_.queue_cap);
  if (u > 0xFFFE || f > 0xFFFE || q > 0xFFFE) return DblLoad::kNoMemory;
  if (u != t_.user_cap || f != t_.file_cap || q != t_.queue_cap) {
    if (!relayout(static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(f), static_cast<std::uint16_t>(q)))
      return DblLoad::kNoMemory;
  }
  return DblLoad::kOk;
}

bool DblImage::grow(std::uint16_t users, std::uint16_t files, std::uint16_t queue) {
  const std::uint32_t u = std::uint32_t{t_.user_cap} + users, f = std::uint32_t{t_.file_cap} + files,
                      q = std::uint32_t{t_.queue_cap} + queue;
  if (u > 0xFFFE || f > 0xFFFE || q > 0xFFFE) return false;
  return relayout(static_cast<std::uint16_t>(u), static_cast<std::uint16_t>(f), static_cast<std::uint16_t>(q));
}

bool DblImage::relayout(std::uint16_t u, std::uint16_t f, std::uint16_t q) {
  LM_TABLES next = t_;
  locate(next, u, f, q, t_.pool.item_cap, t_.pool.text_cap);
  try {
    scratch_.assign(next.size, std::byte{0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  next.base = scratch_.data();
  const LM_TABLES& old = t_;
  std::memcpy(next.base + next.users, old.base + old.users, std::size_t{kUserSize} * old.user_cap);
  std::memcpy(next.base + next.files, old.base + old.files, std::size_t{kFileSize} * old.file_cap);
  std::memcpy(next.base + next.queue, old.base + old.queue, std::size_t{kQueueSize} * old.queue_cap);
  mark_queue_free(next, old.queue_cap, q);
  copy_sets(old, next);
  std::memcpy(next.base + next.pool.items, old.base + old.pool.items,
              std::size_t{kNameSize} * old.pool.item_cap + old.pool.text_cap);
  lm_assign_locations(next);
  bytes_.swap(scratch_);
  next.base = bytes_.data();
  t_ = next;
  return true;
}

bool DblImage::resize_pool(void* ctx, LM_TABLES& t, std::uint16_t items, std::uint16_t text) {
  auto* self = static_cast<DblImage*>(ctx);
  if (items < t.pool.item_cap || text < t.pool.text_cap) return false;
  const std::size_t add_items = std::size_t{kNameSize} * (items - t.pool.item_cap);
  const std::size_t add_text = text - t.pool.text_cap;
  std::vector<std::byte>& b = self->bytes_;
  try {
    b.resize(t.size + add_items + add_text, std::byte{0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Items grow in place: the text behind them moves up.
  std::byte* items_end = b.data() + t.pool.text;
  std::memmove(items_end + add_items, items_end, t.pool.text_cap);
  std::memset(items_end, 0, add_items);
  t.base = b.data();
  t.pool.text += static_cast<std::uint32_t>(add_items);
  t.pool.item_cap = items;
  t.pool.text_cap = text;
  t.pool.free += static_cast<std::int32_t>(add_text);
  t.size = b.size();
  return true;
}

void DblImage::empty() {
  const std::uint16_t counter = t_.free_counter;
  (void)build(0, 0, 0, 0, 0);  // 26 bytes: reserved once, cannot run short
  t_.free_counter = counter;
  t_.user_count = t_.file_count = t_.queue_count = 0;
  t_.pool.used = 0;
  t_.pool.free = 0;
}

std::span<const std::byte> DblImage::store() {
  std::byte* h = bytes_.data();
  wr16(h, kDblFormat);
  wr16(h + 2, t_.free_counter);
  wr16(h + 4, t_.user_count);
  wr16(h + 6, t_.file_count);
  wr16(h + 8, t_.queue_count);
  wr16(h + 10, t_.user_cap);
  wr16(h + 12, t_.file_cap);
  wr16(h + 14, t_.queue_cap);
  wr16(h + 16, 0);
  wr16(h + 18, t_.pool.used);
  wr16(h + 20, t_.pool.item_cap);
  wr16(h + 22, t_.pool.text_cap);
  wr16(h + 24, static_cast<std::uint16_t>(t_.pool.free));
  return {bytes_.data(), t_.size};
}

// --------------------------------------------------- shared section

namespace {

// Header fields (offsets in the 108-byte header).
namespace sh {
constexpr std::uint32_t kUsers = 0, kUsersEnd = 12, kFiles = 16, kFilesEnd = 28, kQueue = 32, kQueueEnd = 44,
                        kBits = 48, kItems = 60, kText = 64, kUsed = 68, kItemCap = 70, kTextCap = 72, kFree = 74,
                        kBitsSize = 82, kCounter = 84, kUserCap = 86, kUserCount = 88, kFileCap = 90,
                        kFileCount = 92, kQueueCap = 94, kQueueCount = 96, kUserW = 98, kFileW = 100;
}
constexpr std::uint32_t kBitsArea = kSectionHeader - kSectionBits;
constexpr std::uint32_t kTextMax = kSectionWakeWords - kSectionText;

bool section_resize_pool(void*, LM_TABLES& t, std::uint16_t items, std::uint16_t text) {
  if (items > kSectionMaxItems || text > kTextMax || items < t.pool.item_cap || text < t.pool.text_cap)
    return false;
  std::memset(t.base + t.pool.items + std::size_t{kNameSize} * t.pool.item_cap, 0,
              std::size_t{kNameSize} * (items - t.pool.item_cap));
  std::memset(t.base + t.pool.text + t.pool.text_cap, 0, std::size_t{text} - t.pool.text_cap);
  t.pool.free += text - t.pool.text_cap;
  t.pool.item_cap = items;
  t.pool.text_cap = text;
  return true;
}

void section_view(std::span<std::byte> s, LM_TABLES& t) {
  t.base = s.data();
  t.size = s.size();
  t.users = kSectionUsers;
  t.files = kSectionFiles;
  t.queue = kSectionQueue;
  t.bits = kSectionBits;
  t.pool.items = kSectionItems;
  t.pool.text = kSectionText;
  t.resize = section_resize_pool;
  t.resize_ctx = nullptr;
}

}  // namespace

void shm_create(std::span<std::byte> s) {
  LM_TABLES t;
  section_view(s, t);
  t.user_cap = 32;
  t.file_cap = 128;
  t.queue_cap = 256;
  t.user_w = set_width(t.user_cap);
  t.file_w = set_width(t.file_cap);
  mark_queue_free(t, 0, t.queue_cap);
  lm_assign_locations(t);
  (void)section_resize_pool(nullptr, t, 32, 2048);  // within the limits
  shm_store(t, s);
}

void shm_store(const LM_TABLES& t, std::span<std::byte> s) {
  std::byte* h = s.data() + kSectionHeader;
  std::memset(h, 0, kSectionHeaderSize);
  wr32(h + sh::kUsers, t.users);
  wr32(h + sh::kUsersEnd, t.users + kUserSize * t.user_cap);
  wr32(h + sh::kFiles, t.files);
  wr32(h + sh::kFilesEnd, t.files + kFileSize * t.file_cap);
  wr32(h + sh::kQueue, t.queue);
  wr32(h + sh::kQueueEnd, t.queue + kQueueSize * t.queue_cap);
  wr32(h + sh::kBits, t.bits);
  wr32(h + sh::kItems, t.pool.items);
  wr32(h + sh::kText, t.pool.text);
  wr16(h + sh::kUsed, t.pool.used);
  wr16(h + sh::kItemCap, t.pool.item_cap);
  wr16(h + sh::kTextCap, t.pool.text_cap);
  wr16(h + sh::kFree, static_cast<std::uint16_t>(t.pool.free));
  wr16(h + sh::kBitsSize, static_cast<std::uint16_t>(bits_size(t.user_cap, t.file_cap)));  // the layout's 16 bits
  wr16(h + sh::kCounter, t.free_counter);
  wr16(h + sh::kUserCap, t.user_cap);
  wr16(h + sh::kUserCount, t.user_count);
  wr16(h + sh::kFileCap, t.file_cap);
  wr16(h + sh::kFileCount, t.file_count);
  wr16(h + sh::kQueueCap, t.queue_cap);
  wr16(h + sh::kQueueCount, t.queue_count);
  wr16(h + sh::kUserW, t.user_w);
  wr16(h + sh::kFileW, t.file_w);
}

bool shm_load(std::span<std::byte> s, LM_TABLES& t, bool whole) {
  if (s.size() < kSectionSize) return false;
  const std::byte* h = s.data() + kSectionHeader;
  LM_TABLES v;
  section_view(s, v);
  v.pool.used = rd16(h + sh::kUsed);
  v.pool.item_cap = rd16(h + sh::kItemCap);
  v.pool.text_cap = rd16(h + sh::kTextCap);
  v.pool.free = rd16(h + sh::kFree);
  v.free_counter = rd16(h + sh::kCounter);
  v.user_cap = rd16(h + sh::kUserCap);
  v.user_count = rd16(h + sh::kUserCount);
  v.file_cap = rd16(h + sh::kFileCap);
  v.file_count = rd16(h + sh::kFileCount);
  v.queue_cap = rd16(h + sh::kQueueCap);
  v.queue_count = rd16(h + sh::kQueueCount);
  v.user_w = rd16(h + sh::kUserW);
  v.file_w = rd16(h + sh::kFileW);
  // The areas have fixed places; a header that says otherwise is damaged.
  if (rd32(h + sh::kUsers) != kSectionUsers || rd32(h + sh::kFiles) != kSectionFiles ||
      rd32(h + sh::kQueue) != kSectionQueue || rd32(h + sh::kBits) != kSectionBits ||
      rd32(h + sh::kItems) != kSectionItems || rd32(h + sh::kText) != kSectionText)
    return false;
  if (v.user_cap > kSectionMaxUsers || v.file_cap > kSectionMaxFiles || v.queue_cap > kSectionMaxQueue ||
      v.pool.item_cap > kSectionMaxItems || v.pool.text_cap > kTextMax ||
      bits_size(v.user_cap, v.file_cap) > kBitsArea / 2)
    return false;
  if (!(whole ? lm_check(v) : lm_check_header(v))) return false;
  t = v;
  return true;
}

bool shm_grow(LM_TABLES& t, std::uint16_t u, std::uint16_t f, std::uint16_t q) {
  const std::uint32_t nu = std::uint32_t{t.user_cap} + u, nf = std::uint32_t{t.file_cap} + f,
                      nq = std::uint32_t{t.queue_cap} + q;
  if (nu > kSectionMaxUsers || nf > kSectionMaxFiles || nq > kSectionMaxQueue) return false;
  std::memset(user_at(t, t.user_cap), 0, std::size_t{kUserSize} * (nu - t.user_cap));
  std::memset(file_at(t, t.file_cap), 0, std::size_t{kFileSize} * (nf - t.file_cap));
  const std::uint16_t old_q = t.queue_cap;
  t.queue_cap = static_cast<std::uint16_t>(nq);
  mark_queue_free(t, old_q, t.queue_cap);
  if (nu != t.user_cap || nf != t.file_cap) {
    // The new block is built behind the old one, then moved to the front.
    const std::uint32_t old_size = bits_size(t.user_cap, t.file_cap);
    LM_TABLES next = t;
    next.user_cap = static_cast<std::uint16_t>(nu);
    next.file_cap = static_cast<std::uint16_t>(nf);
    next.user_w = set_width(next.user_cap);
    next.file_w = set_width(next.file_cap);
    next.bits = t.bits + old_size;
    const std::uint32_t new_size = bits_size(next.user_cap, next.file_cap);
    std::memset(t.base + next.bits, 0, new_size);
    copy_sets(t, next);
    std::memmove(t.base + t.bits, t.base + next.bits, new_size);
    std::memset(t.base + t.bits + new_size, 0, old_size);
    next.bits = t.bits;
    t = next;
  }
  lm_assign_locations(t);
  return true;
}

}  // namespace locktab
