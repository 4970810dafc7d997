// The two stored forms of the lock tables, as bytes only (the hosts do the
// I/O and the locking):
// - DblImage: the lock table file, one block laid out end to end from a
//   26-byte header (entries, bit-set block, name items, name text), grown and
//   laid out afresh as a request needs room. Set locations are offsets from
//   the start of the file, so equal tables give equal bytes.
// - the shared section: fixed areas in one block of kSectionSize bytes with a
//   108-byte header at kSectionHeader whose pointers are section offsets.
// Both are read back untrusted: a header or entry that does not hold
// together is refused (kCorrupt / false) before anything uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "locktab/tables.h"

namespace locktab {

// ------------------------------------------------------ lock table file

inline constexpr std::uint16_t kDblFormat = 0x0330;
inline constexpr std::size_t kDblHeaderSize = 26;
// A file shorter than this holds no tables yet.
inline constexpr std::size_t kDblMinHeader = 18;

enum class DblLoad { kOk, kBadFormat, kCorrupt, kNoMemory };

class DblImage {
 public:
  DblImage();
  DblImage(const DblImage&) = delete;
  DblImage& operator=(const DblImage&) = delete;

  // Takes the file's bytes (bytes beyond the image are ignored) with room
  // for `users`, `files` and `queue` more entries above the counts: the
  // capacities become the larger of count + room and the stored ones.
  [[nodiscard]] DblLoad load(std::span<const std::byte> file, std::uint16_t users, std::uint16_t files,
                             std::uint16_t queue);
  // Grows the capacities by the given numbers of entries (room for a
  // request found short): false when a capacity would pass 0xFFFE.
  [[nodiscard]] bool grow(std::uint16_t users, std::uint16_t files, std::uint16_t queue);
  // Every capacity and count 0, as when the last user has gone.
  void empty();
  // The image to write from offset 0, header brought up to date.
  std::span<const std::byte> store();

  LM_TABLES& tables() { return t_; }
  const LM_TABLES& tables() const { return t_; }
  // The free counter of a file's header, or -1 when it has none.
  static int free_counter(std::span<const std::byte> header);
  // The length of the image a header (kDblHeaderSize bytes) describes.
  static std::size_t stored_size(std::span<const std::byte> header);

 private:
  [[nodiscard]] bool build(std::uint16_t u, std::uint16_t f, std::uint16_t q, std::uint16_t items,
                           std::uint16_t text);
  [[nodiscard]] bool relayout(std::uint16_t u, std::uint16_t f, std::uint16_t q);
  void locate(LM_TABLES& t, std::uint16_t u, std::uint16_t f, std::uint16_t q, std::uint16_t items,
              std::uint16_t text) const;
  static bool resize_pool(void* ctx, LM_TABLES& t, std::uint16_t items, std::uint16_t text);

  std::vector<std::byte> bytes_;
  std::vector<std::byte> scratch_;
  LM_TABLES t_;
};

// --------------------------------------------------- shared section

inline constexpr std::size_t kSectionSize = 0x8A66C;
inline constexpr std::uint32_t kSectionItems = 0x00000, kSectionText = 0x0C000, kSectionUsers = 0x4C000,
                               kSectionFiles = 0x4C600, kSectionQueue = 0x5C600, kSectionBits = 0x62600,
                               kSectionHeader = 0x8A600;
inline constexpr std::size_t kSectionHeaderSize = 108;
inline constexpr std::uint16_t kSectionMaxUsers = 32, kSectionMaxFiles = 4096, kSectionMaxQueue = 4096,
                               kSectionMaxItems = 4096;
// Words no table reaches (the name text's 16-bit capacity ends far below
// them), one per user: the count of changes that may let the user's waiting
// request go on, on which the request sleeps.
inline constexpr std::uint32_t kSectionWakeWords = kSectionUsers - 4 * std::uint32_t{kSectionMaxUsers};
// Below them, the change counts the shared-memory manager hands out with its
// grants: the epoch (u64), the last count given (u32), a u32 that is not 0
// while the tables are to be checked whole at every load (an owner of the
// mutex died holding it, and no check since has passed), then one u32 count
// per file entry.
inline constexpr std::uint32_t kSectionStamps = kSectionWakeWords - (16 + 4 * std::uint32_t{kSectionMaxFiles});
inline constexpr std::uint32_t kSectionSuspect = kSectionStamps + 12;
// Below them, read locks given up without the mutex (the shared-memory
// manager's): per user a u32 of the files (0-31) whose read locks it gave
// up, each on a cache line of its own, and under them a u32 of the users
// whose word may not be 0.
inline constexpr std::uint32_t kSectionFreedStride = 64;
inline constexpr std::uint32_t kSectionFreed =
    (kSectionStamps - kSectionFreedStride * std::uint32_t{kSectionMaxUsers}) & ~(kSectionFreedStride - 1);
inline constexpr std::uint32_t kSectionFreedUsers = kSectionFreed - kSectionFreedStride;
// User u's word of files.
constexpr std::uint32_t section_freed_word(std::uint16_t u) { return kSectionFreed + kSectionFreedStride * u; }
static_assert(kSectionFreed + kSectionFreedStride * kSectionMaxUsers <= kSectionStamps &&
                  kSectionFreedUsers >= kSectionText + 0x10000,
              "the posted frees overlap the stamps or the name text");

// Fills a new, zeroed section with empty tables: 32 users, 128 files, 256
// queue entries, a pool of 32 items and 2,048 bytes of text.
void shm_create(std::span<std::byte> section);
// Reads the header into `t` (base = the section) and checks it, with every
// entry when `whole` (lm_check; else lm_check_header): false when the section
// does not hold consistent tables.
[[nodiscard]] bool shm_load(std::span<std::byte> section, LM_TABLES& t, bool whole = true);
// Writes `t`'s header into the section.
void shm_store(const LM_TABLES& t, std::span<std::byte> section);
// Adds u users, f files and q queue entries: false past the limits (32,
// 4,096, 4,096), and nothing changes.
[[nodiscard]] bool shm_grow(LM_TABLES& t, std::uint16_t u, std::uint16_t f, std::uint16_t q);

}  // namespace locktab
