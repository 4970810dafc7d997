// The page store: database pages that tasks of this process read under a
// shared-mode read lock, kept for every task of the process (whatever its
// thread) and for later transactions, so that a page read once is not read
// from its file again while nobody changes the file.
//
// A page is kept with the stamp of the read lock it was read under: the lock
// manager's epoch and the file's change count it handed out with the grant.
// The lock manager advances a file's count at every grant of a lock that may
// change the file and whenever the file is opened afresh, so that a task
// holding a read lock granted with the same stamp sees the same file as the
// reader did: the kept image is that file's page. Any other stamp is a miss.
// A task of this process writing a page to its file also drops it here.
//
// Thread-safe: the store is split into shards, each behind its own mutex;
// the calls copy images in and out under it and never block on anything else.
// Room is bounded; the clock gives way to new pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rdb {

struct PageStamp {
  std::uint64_t epoch = 0;   // 0: the lock manager gave none
  std::uint32_t change = 0;  // 0: none
  bool known() const { return epoch != 0 && change != 0; }
  bool operator==(const PageStamp&) const = default;
};

// Page zero's place in the store (page numbers are never negative).
inline constexpr std::int32_t kStorePageZero = -1;

// The process-wide number of a file by the name the lock manager knows it
// by, given it when `add`; 0 when it has none (nothing of it is kept) or
// memory ran out.
std::uint32_t store_file_id(std::string_view name, bool add) noexcept;
// Copies the page's image into `out` when one of that size is kept under
// `stamp`: true then.
bool store_fetch(std::uint32_t file, std::int32_t page, const PageStamp& stamp, std::span<std::byte> out) noexcept;
// Keeps the image of a page read under `stamp`, in place of any other.
void store_keep(std::uint32_t file, std::int32_t page, const PageStamp& stamp,
                std::span<const std::byte> image) noexcept;
// Whether any page was ever kept (a process that never kept one has
// nothing to drop).
bool store_used() noexcept;
// Drops the page: its file is being changed.
void store_forget(std::uint32_t file, std::int32_t page) noexcept;

// For tests: pages found and pages kept since the process started, and
// dropping everything.
struct StoreCounts {
  std::uint64_t hits = 0, keeps = 0;
};
StoreCounts store_counts();
void store_clear();

}  // namespace rdb
