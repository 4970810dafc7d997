// Test bench for the lock tables: a shared-section block and one call per
// message, with the bodies built the way the engine's client builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "locktab/images.h"
#include "locktab/messages.h"
#include "pl/bytes.h"

namespace locktab::testing {

using Bytes = std::vector<std::byte>;

// The old size is taken before resize because growing may move the buffer; the value is then
// written in place, low byte first.
inline void put16(Bytes& b, std::uint16_t v) {
  const std::size_t at = b.size();
  b.resize(at + 2);
  pl::put_le16(b.data() + at, v);
}
// Signed, so that reply statuses and markers such as -1 compare directly; callers reading file,
// queue or user numbers cast back to unsigned.
inline std::int16_t get16(const std::byte* p) { return static_cast<std::int16_t>(pl::get_le16(p)); }

// Layout: count, mode widened to 16 bits, names back to back with their terminators, zeros up to a
// multiple of four. One name "\X" gives 2 + 2 + 3 = 7 bytes, padded to 8.
inline Bytes open_body(const std::vector<std::string>& names, char mode) {
  Bytes b;
  put16(b, static_cast<std::uint16_t>(names.size()));
  put16(b, static_cast<std::uint16_t>(mode));
  // Copying size() + 1 characters takes the terminator along, which is what separates one name
  // from the next.
  for (const auto& n : names)
    for (char c : std::string(n.c_str(), n.size() + 1)) b.push_back(static_cast<std::byte>(c));
  while (b.size() % 4) b.push_back(std::byte{0});
  return b;
}
// Count, then the file numbers; the free and the close message share this form.
inline Bytes list_body(const std::vector<std::uint16_t>& files) {
  Bytes b;
  put16(b, static_cast<std::uint16_t>(files.size()));
  for (auto f : files) put16(b, f);
  return b;
}
// Count, then four bytes an item: file number and lock letter, each 16 bits. Two items make 2 + 2
// * 4 = 10 bytes.
inline Bytes lock_body(const std::vector<std::pair<std::uint16_t, char>>& req) {
  Bytes b;
  put16(b, static_cast<std::uint16_t>(req.size()));
  for (auto [f, c] : req) {
    put16(b, f);
    put16(b, static_cast<std::uint16_t>(c));
  }
  return b;
}

// Equal bytes, or the first offset where they differ.
inline ::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
  // The common prefix is compared before the sizes, so a wrong byte is reported by its offset even
  // when the lengths differ too.
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "byte " << i << ": got " << std::to_integer<int>(got[i]) << ", want "
                                           << std::to_integer<int>(want[i]);
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
  return ::testing::AssertionSuccess();
}

// The records that t locates lie in mem, so a copy of mem taken before a call shows whether the
// call changed them. Fields of t itself, such as user_count, are not covered by that copy until
// shm_store writes them out.
struct Bench {
  Bytes mem = Bytes(kSectionSize);
  LM_TABLES t;
  Bench() {
    shm_create(mem);
    EXPECT_TRUE(shm_load(mem, t));
  }
  std::uint16_t login(const char* id) { return lm_add_user(t, id); }
  // The file numbers, or the refusal status in *status.
  std::vector<std::uint16_t> open(std::uint16_t u, const std::vector<std::string>& names, char mode = 's',
                                  std::int16_t* status = nullptr) {
    // The file numbers start at offset 54, two bytes a name in the order asked: for three names
    // the reply is 60 bytes and the second number is at 56.
    Bytes reply(54 + 2 * names.size());
    const Outcome o = lm_open_files(t, u, open_body(names, mode), reply);
    EXPECT_TRUE(o == Outcome::kDone || o == Outcome::kNoMemory);
    if (status) *status = get16(reply.data());
    std::vector<std::uint16_t> ids;
    // Numbers are read only on status 0, so a refused open returns an empty vector.
    if (get16(reply.data()) == 0)
      for (std::size_t i = 0; i < names.size(); ++i)
        ids.push_back(static_cast<std::uint16_t>(get16(reply.data() + 54 + 2 * i)));
    return ids;
  }
  std::int16_t lock(std::uint16_t u, const std::vector<std::pair<std::uint16_t, char>>& req) {
    Bytes reply(50);
    const Outcome o = lm_lock_request(t, u, lock_body(req), reply);
    EXPECT_NE(o, Outcome::kBadMessage);
    return get16(reply.data());
  }
  // The elapsed time is handed in by the test, so time-outs are tried without sleeping.
  std::int16_t poll(std::uint16_t u, int elapsed) {
    Bytes reply(50);
    EXPECT_NE(lm_poll_request(t, u, elapsed, reply), Outcome::kBadMessage);
    return get16(reply.data());
  }
  // Freeing lets no waiter in by itself; a test must follow it with a poll, another lock request
  // or lm_grant_pass.
  void free(std::uint16_t u, const std::vector<std::uint16_t>& files) {
    EXPECT_EQ(lm_free_locks(t, u, list_body(files)), Outcome::kDone);
  }
  void close(std::uint16_t u, const std::vector<std::uint16_t>& files) {
    EXPECT_EQ(lm_close_files(t, u, list_body(files)), Outcome::kDone);
  }
  // Applies to the user's requests from here on: 0 gives up at once, a negative value waits
  // without limit.
  void timeout(std::uint16_t u, std::int16_t seconds) {
    Bytes b;
    put16(b, static_cast<std::uint16_t>(seconds));
    EXPECT_EQ(lm_set_timeout(t, u, b), Outcome::kDone);
  }
  // Message 18: the user's log named, its write-locked files let readers in
  // when one waits; whether a window opened.
  bool window(std::uint16_t u) {
    const char log[] = "\\DB\\TRX.LOG";
    Bytes reply(kWindowReplySize);
    // The span covers the whole array, terminator included: 12 bytes for this name.
    EXPECT_EQ(lm_commit_window(t, u, std::as_bytes(std::span(log)), reply), Outcome::kDone);
    EXPECT_EQ(get16(reply.data()), 0);
    // The status is 0 whether or not a window opened; the second word tells the two apart.
    return get16(reply.data() + 2) == 1;
  }
  char state(std::uint16_t f) const { return static_cast<char>(get16(file_at(t, f) + LM_FILE::kState)); }
  bool holds(std::uint16_t u, std::uint16_t f) const { return bits::test(user_set(t, u, kHeldLocks), f); }
  bool opened(std::uint16_t u, std::uint16_t f) const { return bits::test(user_set(t, u, kOpenFiles), f); }
  // Counts the files of the waiting request, free ones included, and is 0 once it is granted or
  // given up.
  std::int16_t pending(std::uint16_t u) const { return get16(user_at(t, u) + LM_USER::kPending); }
  std::uint16_t queue_head(std::uint16_t f) const {
    return static_cast<std::uint16_t>(get16(file_at(t, f) + LM_FILE::kQueue));
  }
  char queue_type(std::uint16_t q) const { return static_cast<char>(get16(queue_at(t, q) + LM_QUEUE::kType)); }
  std::uint16_t queue_user(std::uint16_t q) const {
    return static_cast<std::uint16_t>(get16(queue_at(t, q) + LM_QUEUE::kUser));
  }
  // Files "F0".."F(n-1)" opened by every user given.
  std::vector<std::uint16_t> open_all(const std::vector<std::uint16_t>& users, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("\\DB\\F" + std::to_string(i));
    std::vector<std::uint16_t> ids;
    // Each pass overwrites ids, which loses nothing: the same names give every user the same file
    // numbers.
    for (auto u : users) ids = open(u, names);
    return ids;
  }
};

}  // namespace locktab::testing
