/*
 * Checks the registry store, which keeps a key as a directory and a value as a file under the root
 * of its hive. The tests go through the key and value calls and then look at the files themselves,
 * to pin down the stored form, the escaping of names, the modes and what a deletion leaves alone.
 * A value can only be written to a key that exists, so the tests create keys first. The fixture
 * gives each test a scratch registry of its own.
 */
#include "pl/registry.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kaltest/scratch.h"
#include "pl/error.h"

namespace {

namespace fs = std::filesystem;
using pl::reg::Hive;
using pl::reg::Type;
using pl::reg::Value;

constexpr Hive kLM = Hive::kLocalMachine;

Value make(Type type, std::vector<std::uint8_t> bytes) { return Value{type, std::move(bytes)}; }

// Stored strings include their terminating NUL, so "abc" takes four bytes and an empty string one.
Value text(Type type, const std::string& s) {
  std::vector<std::uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return Value{type, b};
}

// Every path below `root`, relative to it, so a test can see where files went.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string());
  // Directory iteration has no defined order; sorting makes the list repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Restores an environment variable at scope exit.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    // Kept apart from the value, so a variable that was not set is unset again rather than left as
    // an empty string.
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the guard, as a string literal does.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

class Registry : public ::testing::Test {
 protected:
  kaltest::ScratchInstall install_;
  // Built from install_, so it has to stay declared after it: members are initialised in the order
  // of their declaration.
  std::string reg_ = install_.registry();
};

TEST_F(Registry, FourTypesRoundTripExactly) {
  ASSERT_EQ(pl::reg::create_key(kLM, "Software\\Brevanto"), 0u);
  // The rows include zero bytes, line ends and 0xFF inside binary data, empty values and the value
  // with an empty name, as these are what text handling or a length taken from a NUL would spoil.
  const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"str", text(Type::kString, "C:\\users")},
      {"empty str", text(Type::kString, "")},
      {"expand", text(Type::kExpandString, "%HOME%/x")},
      {"dword", make(Type::kDword, {0x78, 0x56, 0x34, 0x12})},
      {"binary", make(Type::kBinary, {0, 0xFF, 0, 0x1A, '\r', '\n', 0})},
      {"empty binary", make(Type::kBinary, {})},
      {"", text(Type::kString, "default value")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(pl::reg::write_value(kLM, "Software\\Brevanto", c.name, c.value), 0u);
    Value got;
    ASSERT_EQ(pl::reg::read_value(kLM, "Software\\Brevanto", c.name, got), 0u);
    EXPECT_EQ(got.type, c.value.type);
    EXPECT_EQ(got.bytes, c.value.bytes);
  }
  // The on-disk form: type little-endian, then the bytes, under escaped names.
  EXPECT_EQ(kaltest::ReadFile(reg_ + "/software/brevanto/dword.val"),
            std::string("\x04\0\0\0\x78\x56\x34\x12", 8));
  // Four bytes of type and the NUL make 5. An empty binary value has no data byte at all, so the
  // two stay distinct.
  EXPECT_EQ(kaltest::ReadFile(reg_ + "/software/brevanto/empty str.val"), std::string("\x01\0\0\0\0", 5));
  // The empty name leaves just the suffix as file name. The size is 4 + 13 + 1 = 18 bytes.
  EXPECT_EQ(kaltest::ReadFile(reg_ + "/software/brevanto/.val"), std::string("\x01\0\0\0default value\0", 18));

  std::string s;
  ASSERT_EQ(pl::reg::read_string(kLM, "Software\\Brevanto", "str", s), 0u);
  EXPECT_EQ(s, "C:\\users");
  ASSERT_EQ(pl::reg::write_string(kLM, "Software\\Brevanto", "w", "abc"), 0u);
  Value w;
  ASSERT_EQ(pl::reg::read_value(kLM, "Software\\Brevanto", "w", w), 0u);
  EXPECT_EQ(w.type, Type::kString);
  // write_string adds the terminating NUL, and read_string takes it off again, as the read of str
  // above shows.
  EXPECT_EQ(w.bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
}

TEST_F(Registry, NamesMatchWithoutRegardToCase) {
  const char* key = "Software\\Brevanto\\Vodezuze Virodu";
  ASSERT_EQ(pl::reg::create_key(kLM, key), 0u);
  ASSERT_EQ(pl::reg::write_string(kLM, key, "Install Directory", "/srv/a"), 0u);
  EXPECT_TRUE(pl::reg::key_exists(kLM, "SOFTWARE/brevanto/VODEZUZE virodu"));

  std::string s;
  ASSERT_EQ(pl::reg::read_string(kLM, "software\\BREVANTO\\vodezuze VIRODU", "INSTALL directory", s), 0u);
  EXPECT_EQ(s, "/srv/a");
  // Another spelling of the name replaces the same value.
  ASSERT_EQ(pl::reg::write_string(kLM, key, "install DIRECTORY", "/srv/b"), 0u);
  ASSERT_EQ(pl::reg::read_string(kLM, key, "Install Directory", s), 0u);
  EXPECT_EQ(s, "/srv/b");
  ASSERT_EQ(pl::reg::create_key(kLM, "software\\brevanto\\Zeta"), 0u);

  std::vector<std::string> names;
  ASSERT_EQ(pl::reg::list_subkeys(kLM, "Software\\Brevanto", names), 0u);
  // Names are listed in the lower-case form they have on disk, not as they were first written:
  // Zeta comes back as zeta.
  EXPECT_EQ(names, (std::vector<std::string>{"vodezuze virodu", "zeta"}));
}

TEST_F(Registry, NamesNeverLeaveTheirKey) {
  ASSERT_EQ(pl::reg::create_key(kLM, "k"), 0u);
  // These names hold separators, dot names, an absolute path, a NUL or non-ASCII bytes. %2e and
  // a%2Fb look like names already escaped, so the percent sign needs escaping too: otherwise "."
  // would be stored as %2e and share a file with the name %2e.
  const std::vector<std::string> names = {"..\\x",
                                          "a/b",
                                          "..",
                                          ".",
                                          "/etc/passwd",
                                          "%2e",
                                          "a%2Fb",
                                          "A.B",
                                          std::string("nul\0byte", 8),
                                          "\xC3\xA9t\xC3\xA9"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each value is its own index, and all are written before any is read, so two names sharing a
    // file would show up as a wrong number.
    ASSERT_EQ(pl::reg::write_string(kLM, "k", names[i], std::to_string(i)), 0u) << i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string s;
    ASSERT_EQ(pl::reg::read_string(kLM, "k", names[i], s), 0u) << i;
    EXPECT_EQ(s, std::to_string(i)) << "each name has its own file";
  }
  for (const std::string& p : tree(reg_)) {
    if (p == "k") continue;
    EXPECT_EQ(p.rfind("k/", 0), 0u) << p;
    // Position 2 is the first character after "k/". A slash from there on would mean that a name
    // had made a directory.
    EXPECT_EQ(p.find('/', 2), std::string::npos) << p;
  }

  // In a key path "\\" and "/" separate names; ".." is just a name.
  ASSERT_EQ(pl::reg::create_key(kLM, "k\\..\\..\\escape"), 0u);
  // With its dots written as %2e, the name is an ordinary directory that the file system does not
  // take for the parent.
  EXPECT_TRUE(fs::is_directory(reg_ + "/k/%2e%2e/%2e%2e/escape"));
  EXPECT_FALSE(fs::exists(install_.root() + "/escape"));
  std::vector<std::string> subkeys;
  ASSERT_EQ(pl::reg::list_subkeys(kLM, "k", subkeys), 0u);
  // Listing undoes the escaping and gives the name as the caller wrote it.
  EXPECT_EQ(subkeys, std::vector<std::string>{".."});
}

TEST_F(Registry, MissingAndBadEntriesGiveErrors) {
  ASSERT_EQ(pl::reg::create_key(kLM, "k"), 0u);
  Value v;
  std::vector<std::string> names;
  // The calls run in row order while the table is being initialised, so the loop below only
  // compares finished results. In the last row, a path with nothing but a separator names the hive
  // itself, which cannot be deleted.
  const struct {
    const char* what;
    std::uint32_t got;
    std::uint32_t want;
  } cases[] = {
      {"read, missing key", pl::reg::read_value(kLM, "nokey", "v", v), pl::kErrFileNotFound},
      {"read, missing value", pl::reg::read_value(kLM, "k", "v", v), pl::kErrFileNotFound},
      {"write, missing key", pl::reg::write_string(kLM, "k\\sub", "v", "x"), pl::kErrFileNotFound},
      {"delete missing value", pl::reg::delete_value(kLM, "k", "v"), pl::kErrFileNotFound},
      {"delete missing key", pl::reg::delete_key(kLM, "k\\sub"), pl::kErrFileNotFound},
      {"list missing key", pl::reg::list_subkeys(kLM, "nokey", names), pl::kErrFileNotFound},
      {"delete a hive", pl::reg::delete_key(kLM, "\\"), pl::kErrAccessDenied},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_FALSE(pl::reg::key_exists(kLM, "k\\sub"));
  // key_exists returns only a bool, so its reason is read from the last error.
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
  EXPECT_FALSE(fs::exists(reg_ + "/k/sub")) << "a write never creates its key";

  ASSERT_EQ(pl::reg::write_value(kLM, "k", "n", make(Type::kDword, {1, 0, 0, 0})), 0u);
  std::string s = "kept";
  // A number is not converted to text: the read fails and the caller's string keeps its old
  // content.
  EXPECT_EQ(pl::reg::read_string(kLM, "k", "n", s), pl::kErrUnsupportedType);
  EXPECT_EQ(s, "kept");
  // Two bytes are too few for the four-byte type, so the entry counts as damaged, not as missing.
  kaltest::WriteFile(reg_ + "/k/short.val", std::string("\x01\0", 2));
  EXPECT_EQ(pl::reg::read_value(kLM, "k", "short", v), pl::kErrBadDb);
}

TEST_F(Registry, DeleteRemovesTheTreeButNoLinkTarget) {
  ASSERT_EQ(pl::reg::create_key(kLM, "a\\b\\c"), 0u);
  ASSERT_EQ(pl::reg::write_string(kLM, "a\\b", "v", "1"), 0u);
  ASSERT_EQ(pl::reg::write_string(kLM, "a\\b\\c", "v", "2"), 0u);
  ASSERT_EQ(pl::reg::create_key(kLM, "a\\keep"), 0u);
  const std::string outside = install_.root() + "/outside";
  kaltest::WriteFile(outside + "/precious", "data");
  // The link lies inside the tree that is deleted below. Following it would remove the file
  // outside, so only the link itself may go.
  fs::create_directory_symlink(outside, reg_ + "/a/b/c/link");

  // The capital V finds the value stored as v, and deleting it a second time then reports it
  // missing.
  ASSERT_EQ(pl::reg::delete_value(kLM, "a\\b", "V"), 0u);
  EXPECT_EQ(pl::reg::delete_value(kLM, "a\\b", "v"), pl::kErrFileNotFound);
  ASSERT_EQ(pl::reg::delete_key(kLM, "A\\B"), 0u);
  EXPECT_FALSE(pl::reg::key_exists(kLM, "a\\b"));
  EXPECT_TRUE(pl::reg::key_exists(kLM, "a\\keep"));
  EXPECT_EQ(kaltest::ReadFile(outside + "/precious"), "data");
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  ASSERT_EQ(pl::reg::create_key(kLM, "k"), 0u);
  constexpr int kThreads = 4;
  constexpr int kValues = 12;
  // Every writer also keeps replacing one shared value with a payload of its
  // own length and letter; a reader must only ever see whole payloads.
  auto payload = [](int t) { return std::string(1000 * (t + 1), static_cast<char>('a' + t)); };
  // Written before the reader starts, so the reader can count a failed read as an error too.
  ASSERT_EQ(pl::reg::write_string(kLM, "k", "shared", payload(0)), 0u);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string s;
      // A payload is whole when length and letter agree: for b the length must be 1000 * (1 + 1) =
      // 2000 and every byte a b. The empty check comes before the uses of s[0], and a failed read
      // counts as torn as well.
      if (pl::reg::read_string(kLM, "k", "shared", s) != 0 || s.empty() || s.size() % 1000 != 0 ||
          s != std::string(s.size(), s[0]) || s.size() != 1000u * static_cast<unsigned>(s[0] - 'a' + 1)) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs. The captured references stay
    // valid, as the threads are joined before the test ends.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
        if (pl::reg::write_string(kLM, "k", name, "first") != 0) ++failures;
        // The second write replaces the first, so both creating and replacing a file happen while
        // other threads write to the same key.
        if (pl::reg::write_string(kLM, "k", name, name) != 0) ++failures;
        if (pl::reg::write_string(kLM, "k", "shared", payload(t)) != 0) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // The reader's loop ends only on this flag. It is set once the writers have finished, so the
  // reader runs alongside them throughout, and before the join, which would otherwise not return.
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      std::string s;
      ASSERT_EQ(pl::reg::read_string(kLM, "k", name, s), 0u) << name;
      EXPECT_EQ(s, name);
    }
  }
  // With 4 threads and 12 values each, that is 2 + 48 = 50 paths; a temporary file left behind
  // would raise the number.
  EXPECT_EQ(tree(reg_).size(), 2u + kThreads * kValues) << "the key, the shared value, no temporary files";
}

TEST_F(Registry, HiveRootsFollowTheEnvironment) {
  EXPECT_EQ(pl::reg::hive_root(kLM), reg_);
  EnvGuard home_guard("HOME");
  const std::string home = install_.root() + "/home";
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(pl::reg::hive_root(Hive::kCurrentUser), home + "/.config/kalvor/registry");
  ASSERT_EQ(pl::reg::create_key(Hive::kCurrentUser, "Software"), 0u);
  ASSERT_EQ(pl::reg::write_string(Hive::kCurrentUser, "Software", "who", "user"), 0u);
  EXPECT_TRUE(fs::exists(home + "/.config/kalvor/registry/software/who.val"));
  // The same key name under the other hive is still absent, so the two hives are stored apart.
  EXPECT_FALSE(pl::reg::key_exists(kLM, "Software"));

  // Read at each call: a changed variable takes effect at once.
  const std::string other = install_.root() + "/other";
  ::setenv("KALVOR_REGISTRY", other.c_str(), 1);
  ASSERT_EQ(pl::reg::create_key(kLM, "x"), 0u);
  EXPECT_TRUE(fs::is_directory(other + "/x"));
  ::unsetenv("KALVOR_REGISTRY");
  // Without the variable a fixed system path applies. Only the path is asked for here; nothing is
  // created there.
  EXPECT_EQ(pl::reg::hive_root(kLM), "/etc/kalvor/registry");
}

TEST_F(Registry, ModesFollowTheUmask) {
  // A mask of 022 alone leaves others read access, as 0777 becomes 0755. The expected 0750 and
  // 0640 therefore show that the store itself grants others nothing, while 077 takes away the
  // group's access as well.
  const struct {
    mode_t umask;
    unsigned dir, file;
  } cases[] = {{022, 0750, 0640}, {077, 0700, 0600}};
  for (const auto& c : cases) {
    const mode_t old = ::umask(c.umask);
    // The mask is printed in decimal, so the keys are m18 and m63, one for each row.
    const std::string key = "m" + std::to_string(c.umask);
    // The results are kept and asserted only once the old mask is back: a failed ASSERT returns at
    // once and would leave the whole process with the changed mask.
    const std::uint32_t created = pl::reg::create_key(kLM, key);
    const std::uint32_t written = pl::reg::write_string(kLM, key, "v", "x");
    ::umask(old);
    ASSERT_EQ(created, 0u);
    ASSERT_EQ(written, 0u);
    struct stat st {};
    ASSERT_EQ(::stat((reg_ + "/" + key).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.dir);
    ASSERT_EQ(::stat((reg_ + "/" + key + "/v.val").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
  }
}

}  // namespace
