// Named sections (shared memory that processes find by name) and named
// mutexes, for this installation only.
//
// A section NAME is the POSIX shared-memory object "/kalvor-" + tag + "-" +
// lower-cased NAME, created 0600. Every handle that maps it holds a shared
// flock on its own descriptor, so that a creator (holding the section's named
// mutex) can tell a section some live process maps from one that every
// mapper left, also by dying: the latter is unlinked and made anew, so a
// section vanishes with its last live process.
//
// A named mutex is a process-shared, robust, recursive pthread mutex in its
// own small object ("/kalvor-" + tag + "-mutex-" + NAME). It is owned by a
// thread; one left by a thread or process that died is reported as
// abandoned to the next thread that takes it, which then owns it. The object
// goes with the last handle that has it open.
// Waits block up to the time-out given; nothing else here blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace pl {

// The object name of section NAME (or mutex NAME with the "mutex-" part);
// empty (kErrFilenameExcedRange) when it would be too long.
std::string section_object_name(std::string_view name, bool mutex = false);

class NamedMutex {
 public:
  enum class Wait { kTaken, kAbandoned, kTimeout, kFailed };
  // Opens mutex NAME, creating it when nobody has: null with the thread's
  // last error set when the system refuses.
  static std::unique_ptr<NamedMutex> open(std::string_view name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex (once more, when the thread owns it already) within
  // timeout_ms.
  [[nodiscard]] Wait wait(std::uint32_t timeout_ms);
  // Gives up one level: false when the calling thread does not own it.
  [[nodiscard]] bool release();

 private:
  struct Shared;
  NamedMutex(int fd, Shared* shared, std::string object) : fd_(fd), shared_(shared), object_(std::move(object)) {}
  int fd_;
  Shared* shared_;
  std::string object_;
};

class NamedSection {
 public:
  // Maps section NAME of `size` bytes when a live process maps it; null with
  // kErrFileNotFound when there is none (or only one every mapper left).
  // With `create`, such a missing section is made anew (zeroed) instead and
  // *created tells which happened. The caller holds the section's mutex.
  static std::unique_ptr<NamedSection> open(std::string_view name, std::size_t size, bool create, bool* created);
  // The last handle to go (while the caller holds the section's mutex)
  // removes the section.
  ~NamedSection();
  NamedSection(const NamedSection&) = delete;
  NamedSection& operator=(const NamedSection&) = delete;

  std::span<std::byte> view() const { return {base_, size_}; }

  // Marks on single bytes of the object, held by this handle (they go with
  // it, also when its process dies): take without waiting, give back, and
  // whether another handle holds one.
  [[nodiscard]] bool mark(std::uint64_t offset);
  void unmark(std::uint64_t offset);
  [[nodiscard]] bool marked_by_other(std::uint64_t offset) const;

  // The 32-bit word at `offset` (a multiple of 4 inside the section) as a
  // wake-up channel between the processes that map the section: read it,
  // add one to it (returning the new value), wait while it still holds
  // `expected` (at most timeout_ms; a change, a wake or the time-out ends
  // the wait, and so may nothing at all, so the caller looks again), and
  // wake every thread waiting on it.
  [[nodiscard]] std::uint32_t load_word(std::uint64_t offset) const;
  std::uint32_t bump_word(std::uint64_t offset);
  void wait_word(std::uint64_t offset, std::uint32_t expected, std::uint32_t timeout_ms) const;
  void wake_word(std::uint64_t offset) const;
  // Sets `bits` of such a word, or keeps only them, at once, in one order
  // with every other such change and fence: a flag one process posts
  // without the mutex, another looks for under it.
  void or_word(std::uint64_t offset, std::uint32_t bits);
  void and_word(std::uint64_t offset, std::uint32_t bits);

 private:
  NamedSection(int fd, std::byte* base, std::size_t size, std::string object)
      : fd_(fd), base_(base), size_(size), object_(std::move(object)) {}
  std::uint32_t* word(std::uint64_t offset) const;
  int fd_;
  std::byte* base_;
  std::size_t size_;
  std::string object_;
};

}  // namespace pl
