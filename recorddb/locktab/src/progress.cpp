// Which waiting requests a change of the tables may let go on.
#include "locktab/progress.h"

#include <cstring>

#include "pl/bytes.h"

namespace locktab {

namespace {

std::int16_t pending(const LmTables& t, std::uint16_t u) {
  return static_cast<std::int16_t>(pl::get_le16(user_at(t, u) + user_field::kPending));
}

// A file's queue head with the user it names (an entry freed and taken again
// keeps its index but not its user).
std::uint32_t head_of(const LmTables& t, std::uint16_t f) {
  const std::uint16_t q = pl::get_le16(file_at(t, f) + file_field::kQueue);
  const std::uint16_t user =
      q < t.queue_cap ? pl::get_le16(queue_at(t, q) + queue_field::kUser) : kNone;
  return (std::uint32_t{q} << 16) | user;
}

}  // namespace

void Progress::note(const LmTables& t) {
  users_ = t.user_count;
  files_ = t.file_count;
  user_w_ = t.user_w;
  pending_.resize(users_);
  for (std::uint16_t u = 0; u < users_; ++u) pending_[u] = pending(t, u);
  heads_.resize(files_);
  holders_.resize(std::size_t{files_} * user_w_);
  for (std::uint16_t f = 0; f < files_; ++f) {
    heads_[f] = head_of(t, f);
    std::memcpy(holders_.data() + std::size_t{f} * user_w_, file_set(t, f, kHolders), user_w_);
  }
}

void Progress::woken(const LmTables& t, std::uint16_t self, std::vector<std::uint16_t>& out) const {
  out.clear();
  const bool all = t.user_count != users_ || t.file_count != files_;
  // The files that may have come free.
  std::vector<std::uint8_t>& freed = freed_;
  freed.assign(all ? 0 : files_, 0);
  for (std::uint16_t f = 0; !all && f < files_; ++f) {
    if (head_of(t, f) != heads_[f]) {
      freed[f] = 1;
      continue;
    }
    const std::byte* before = holders_.data() + std::size_t{f} * user_w_;
    const std::byte* now = file_set(t, f, kHolders);
    for (std::uint16_t u = 0; u < users_ && freed[f] == 0; ++u)
      freed[f] = bits::test(before, u) && !bits::test(now, u) ? 1 : 0;
  }
  for (std::uint16_t w = 0; w < t.user_count; ++w) {
    if (w == self || user_at(t, w)[0] == std::byte{0}) continue;
    const std::int16_t p = pending(t, w);
    bool wake = all ? p > 0 : p < pending_[w];
    if (!wake && p > 0) {
      const std::byte* req = user_set(t, w, kRequestedLocks);
      for (std::uint16_t f = 0; f < files_ && !wake; ++f) wake = freed[f] != 0 && bits::test(req, f);
    }
    if (wake) out.push_back(w);
  }
}

}  // namespace locktab
