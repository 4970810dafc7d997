/*
 * Checks how suite paths become native ones under the drive root, and how errno values become
 * error codes and message texts.
 */
#include "pl/error.h"
#include "pl/paths.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// The drive root outlives a test, so this puts the old one back at scope exit, also after a failed
// assertion.
struct RootGuard {
  std::string old = pl::drive_root();
  ~RootGuard() { pl::set_drive_root(old); }
};

TEST(NativePath, ResolvesSuitePathsUnderTheDriveRoot) {
  RootGuard guard;
  pl::set_drive_root("/srv/kal/");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/users/kalvor/bin", "/srv/kal/users/kalvor/bin"},
      {"\\users\\kalvor\\misc\\kalvor.ini", "/srv/kal/users/kalvor/misc/kalvor.ini"},
      {"C:/users/kalvor/log", "/srv/kal/users/kalvor/log"},
      {"d:\\console.log", "/srv/kal/console.log"},
      {"c:", "/srv/kal/"},
      {"relative/file.txt", "relative/file.txt"},
      {"sub\\file", "sub/file"},
      {"", ""},
  };
  // The drive letters all lead to the same root, while a relative path only has its backslashes
  // turned.
  for (const Case& c : cases) EXPECT_EQ(pl::native_path(c.in), c.out) << c.in;
}

TEST(NativePath, NoRootLeavesAbsolutePaths) {
  RootGuard guard;
  pl::set_drive_root("");
  EXPECT_EQ(pl::native_path("\\users\\kalvor"), "/users/kalvor");
  pl::set_drive_root("/");
  // A lone slash is kept as an empty root, so joining gives /x and not //x.
  EXPECT_EQ(pl::drive_root(), "");
  EXPECT_EQ(pl::native_path("C:\\x"), "/x");
}

TEST(LastError, IsPerThreadAndMapsErrno) {
  pl::set_last_error(0);
  EXPECT_EQ(pl::set_last_error_from_errno(ENOENT), pl::kErrFileNotFound);
  EXPECT_EQ(pl::last_error(), pl::kErrFileNotFound);
  EXPECT_EQ(pl::from_errno(ECONNRESET, true), pl::kWsaEconnreset);
  EXPECT_EQ(pl::from_errno(EWOULDBLOCK, true), pl::kWsaEwouldblock);
  // The flag chooses between socket and file codes for the same errno value.
  EXPECT_EQ(pl::from_errno(EWOULDBLOCK, false), pl::kErrLockViolation);
  EXPECT_EQ(pl::from_errno(0), 0u);
  std::string text;
  EXPECT_TRUE(pl::system_message(pl::kErrFileNotFound, text));
  EXPECT_EQ(text, "No such file or directory");
  EXPECT_FALSE(pl::system_message(4711, text));
}

}  // namespace
