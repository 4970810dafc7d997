// The installer library: plain C exports an installer calls while it sets up
// a server: the account the services run as, directory rights for the
// suite's group, the four services, a free node id, node creation with its
// administrator password, test users, and the time-zone lists
// (setup/tzregion.h). Service control and node creation go through the node
// administration library's function table, filled before each use. Calls
// block on the processes they run and on the engine.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "zvxinstall/tzregion.h"

enum : MV_Status {
  ACCOUNT_CREATE_FAILED = 92928,
  ACCOUNT_GROUP_ADD_FAILED = 92929,
  ACCOUNT_SET_FAILED = 92930,
  ACCOUNT_LOOKUP_FAILED = 92931,
  ACCOUNT_MISSING_ARGUMENT = 92932,
  ACCOUNT_GROUPS_READ_FAILED = 92933,
  ACCOUNT_COMPARE_FAILED = 92934,
  ACCOUNT_NO_SUCH_USER = 2221,
};

// Step codes of InitializeNode.
enum : int {
  kInitAdm = 1,
  kInitCreate = 2,
  kInitStart = 3,
  kInitHostName = 6,
  kInitOpen = 7,
  // No administrator password was given, or it could not be set: a node is
  // never left with an empty system operator password.
  kInitPassword = 8,
};

// Step codes of AddTestUsers.
enum : int { kTestHostName = 3, kTestOpen = 4, kTestCreate = 5 };

// The environment variable naming the root under which accounts are kept
// (useradd --prefix): "/" when unset.
inline constexpr const char* kAccountPrefixVariable = "KALVOR_ACCOUNT_PREFIX";
// The group that gets the directory rights of EnsureDirectoryRights.
inline constexpr const char* kRightsGroupVariable = "KALVOR_RIGHTS_GROUP";

extern "C" {
int AddAccessRights(const char* path, std::uint32_t mask);
int AddTestUsers(const char* node, const char* password);
int CompareStrings(const char* a, const char* b);
int EnsureDirectoryRights(const char* path);
int EnsureServicesDown();
int GetFirstValidNodeId(std::uint32_t* node);
int GetValidHostName(char* out);
int GetValidLockManagerName(char* out);
int InitializeNode(const char* node, const char* alias, const char* password, const char* time_zone);
MV_Status InstallService();
int NodeExists(const char* node);
MV_Status SetupUserAccount(const char* user, const char* password, const char* home, const char* group,
                           const char* comment);
MV_Status StartServices();
int StopServices();
int UninstallService();
MV_Status UserExists(const char* user);
}

// The lock manager's name made from a host name: its letters and digits,
// lower case, at most 15; the length written.
int LockManagerNameFrom(const char* host, char* out);
