// The utility module's session and search helpers: a general command-line
// checker, the readers of the usual -n, -host and -p parameters, connecting
// to the engine of a host and opening one of its nodes, signing on as an
// item or one of the operator items, and finding exactly one local user by
// an X.400 search text.
//
// Every helper takes the program's argument vector (argv[0] is the program
// name put in front of the messages) and prints its user-facing messages on
// standard error; other failures are logged to the error log, never a
// password. Statuses: agenda/status.h (UM_*) or the client library's.
//
// Ownership: the session um_HostConnectAndNodeOpen hands out belongs to the
// caller, who closes it with um_HostDisconnectAndNodeClose; texts returned
// through a char** are allocated with std::malloc and freed by the caller
// with std::free. Blocking: the session helpers wait for the engine; the
// file search waits for its search program. Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

// The longest password a sign-on takes; longer ones are cut.
inline constexpr std::uint32_t UM_PASSWORD_MAX = 15;
// The part of a host name that the connection keeps.
inline constexpr std::uint32_t UM_HOST_MAX = 64;
// The include mask of the user search: local users.
inline constexpr std::uint32_t UM_USER_SEARCH_MASK = 54;

// *index: the first word from position 1 on equal to name, or -1; with
// valueRequired a match in the last position answers UM_USAGE.
[[nodiscard]] MV_Status um_CommandLineArgIndexGet(int argc, char** argv, const char* name, bool valueRequired,
                                                  int* index);
// Checks the command line against the option lists (each entry beginning
// with "-"); prints the usage error and usageText (when given) on standard
// error. *badIndex: the offending word's position, or -1.
[[nodiscard]] MV_Status um_CommandLineArgsVerify(
    int argc, char** argv, int flagCount, int valueCount, int requiredCount, int requiredValueCount,
    int exclusiveCount, const char* const* flagOptions, const char* const* valueOptions,
    const char* const* requiredOptions, const char* const* requiredValueOptions, const char* const* exclusiveFirst,
    const char* const* exclusiveSecond, const char* usageText, int* badIndex);
// Decimal digits only, at most 65535.
[[nodiscard]] MV_Status um_NodeIdFromStrGet(const char* text, std::uint16_t* nodeId);
// Reads "-n", "-host" and "-p", each only when its buffer is given (the
// sizes count the terminating NUL).
[[nodiscard]] MV_Status um_ParametersGet(int argc, char** argv, std::uint32_t hostSize, std::uint32_t aliasSize,
                                         std::uint32_t passwordSize, std::uint16_t* nodeId, char* hostBuffer,
                                         char* aliasBuffer, char* passwordBuffer);

// Connects to the engine of host and opens the node named by nodeAlias (when
// not empty) or nodeId (0: the only node). *session must be null; it is set
// only on success.
[[nodiscard]] MV_Status um_HostConnectAndNodeOpen(int argc, char** argv, const char* host, const char* nodeAlias,
                                                  std::uint16_t nodeId, BaseAccess** session);
// Closes the node and the connection; a null *session is success.
[[nodiscard]] MV_Status um_HostDisconnectAndNodeClose(BaseAccess** session);

// Signs on as item itemId of the session's node. password (may be null) is
// cut to UM_PASSWORD_MAX characters and cleared before the call returns.
[[nodiscard]] MV_Status um_ContextSetForItem(int argc, char** argv, BaseAccess* session, std::uint16_t itemId,
                                             bool promptFlag, char* password);
[[nodiscard]] MV_Status um_ContextSetForSysOp(int argc, char** argv, BaseAccess* session, bool promptFlag,
                                              char* password);
// Signs on as the propagation operator with the password the engine gives.
[[nodiscard]] MV_Status um_ContextSetForZwsOp(int argc, char** argv, BaseAccess* session);

// Finds exactly one local user matching searchText (upper-cased first).
// With printFlag the no-match and several-matches messages are printed.
[[nodiscard]] MV_Status um_LocalUserByX400SearchStrGet(int argc, char** argv, BaseAccess* session,
                                                       const char* searchText, std::uint32_t pageSize,
                                                       bool printFlag, XItemId* itemId, KalItem* itemRecord);
[[nodiscard]] MV_Status um_X400SearchStrVerify(const char* text);
[[nodiscard]] MV_Status um_X400SearchStrAdjust(char* text);
// "S=..../G=...." of the record's non-empty X.400 fields.
[[nodiscard]] MV_Status um_UserX400DataFormat(const KalItem* itemRecord, char** text);

// Prints "(alias,alias)" for the node's aliases, nothing when it has none.
[[nodiscard]] MV_Status um_PrintAliasesList(BaseAccess* session, std::FILE* stream, std::uint16_t nodeId);
// Whether the file holds text (a fixed string); the search runs as a
// program with its own argument vector, never through a shell.
[[nodiscard]] MV_Status um_StringInFile(const char* text, const char* fileName, bool* found);
// A new text of length blanks; length 0 gives null.
[[nodiscard]] MV_Status um_AllocBlankStr(std::uint32_t length, char** text);
// 0 when equal after folding to lower case, else -1 or 1.
int um_StrCaseCompare(const char* a, const char* b);

// Asked for a missing password: answers 0 and leaves buffer unchanged, so
// the sign-on goes on with an empty password.
[[nodiscard]] MV_Status PassWordGet(bool promptFlag, char* buffer, std::uint32_t size);
