// Signing on as an item, identifying the program, the versions of the
// library and of the engine, and what the engine tells about itself and
// about the initialisation files on its machine.
//
// Ownership: lists these calls create belong to the caller. Blocking: one
// request (or a few) per call, answered by the engine.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"
#include "protocol/tr_handle.h"

// Version components of KalVersionGet; the engine's (REQ_VersionGet) are its
// list library, request protocol, own version, database and host.
enum : std::uint32_t {
  // The numbers have gaps (4, 7, 10, 18, 21), so they cannot be looped over or used as indexes
  // into a packed table.
  KAL_VERSION_LIBRARY = 1,
  KAL_VERSION_ENGINE_LISTS = 2,
  KAL_VERSION_LISTS = 3,
  KAL_VERSION_PROTOCOL = 4,
  KAL_VERSION_SOCKETS = 7,
  KAL_VERSION_ENGINE = 10,
  KAL_VERSION_DATABASE = 18,
  KAL_VERSION_HOST = 21
};
// The engine version from which sign-on passwords travel scrambled and the
// newer requests are served.
inline constexpr const char* KAL_NEWER_ENGINE = "A.02.53";
// Bit 0 of the sign-on flags: the password travels scrambled.
inline constexpr std::uint32_t KAL_SIGNON_SCRAMBLED = 1;
// Sizes of the texts of this family (with the NUL).
inline constexpr std::uint32_t KAL_VERSION_TEXT_SIZE = 138;
// Leaves 32 characters for the name and one byte for the NUL.
inline constexpr std::uint32_t KAL_NODE_NAME_SIZE = 33;
// Leaves 799 characters of value beside the NUL; the size still fits the 16-bit size argument of
// Server_GetProfileStr.
inline constexpr std::uint32_t KAL_PROFILE_VALUE_SIZE = 800;
// Kinds of Server_GetProfileBasic.
enum : std::uint32_t { KAL_PROFILE_U32 = 5, KAL_PROFILE_BOOL = 3 };

// The flags describe the password as passed: with KAL_SIGNON_SCRAMBLED set it is taken as
// scrambled, so the flag and the form of the password have to change together.
[[nodiscard]] MV_Status SchedBaseOpenForItem(BaseAccess* ba, const KalXItemId* item, const char* password,
                                             std::uint32_t flags);
// Has one output more than the BaseAccess form, the 16-bit itemIdx directly after the handle, so
// the two argument lists do not line up.
[[nodiscard]] MV_Status do_SchedBaseOpenForItem(TrHandle trh, std::uint16_t* itemIdx, const KalXItemId* item,
                                                const char* password, std::uint32_t flags);
// PassWordEnCrypt takes a session id, so a caller scrambling a password needs this value before it
// can prepare the sign-on.
[[nodiscard]] MV_Status SessionIdGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t* sessionId);
[[nodiscard]] MV_Status do_SessionIdGet(TrHandle trh, std::uint32_t mode, std::uint32_t* sessionId);
// Three strings of the same type stand in a row; the program comes before its version, and a swap
// goes unnoticed by the compiler.
[[nodiscard]] MV_Status ClientIdentifyToServer(BaseAccess* ba, std::uint32_t kind, const char* program,
                                               const char* programVersion, const char* further);
// Every out-parameter may be null; comment: 128 bytes, text: KAL_VERSION_TEXT_SIZE.
[[nodiscard]] MV_Status KalVersionGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t component,
                                      std::uint32_t* letter, std::uint32_t* major, std::uint32_t* minor,
                                      char* comment, char* text);
[[nodiscard]] MV_Status do_KalVersionGet(TrHandle trh, std::uint32_t mode, std::uint32_t component,
                                         std::uint32_t* letter, std::uint32_t* major, std::uint32_t* minor,
                                         char* comment, char* text);
// Works on a handle and, unlike KalVersionGet, is told the size of the text buffer;
// KAL_VERSION_TEXT_SIZE (138) fits the 16-bit argument.
[[nodiscard]] MV_Status ServerVersionGet(TrHandle trh, std::uint32_t mode, std::uint32_t component, char* text,
                                         std::uint16_t size);
// There is no output argument, so the answer to the comparison is carried by the status. Do not
// treat the result as a bool: it is an MV_Status and has to be compared with the status values.
[[nodiscard]] MV_Status CurrentVersionAtLeast(BaseAccess* ba, std::uint32_t mode, std::uint32_t component,
                                              const char* version);
[[nodiscard]] MV_Status do_CurrentVersionAtLeast(TrHandle trh, std::uint32_t mode, std::uint32_t component,
                                                 const char* version);
// Same arguments as CurrentVersionAtLeast, so a call to the wrong one compiles.
[[nodiscard]] MV_Status CurrentVersionAtLeastExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t component,
                                                 const char* version);
[[nodiscard]] MV_Status do_CurrentVersionAtLeastExt(TrHandle trh, std::uint32_t mode, std::uint32_t component,
                                                    const char* version);
// A buffer of KAL_NODE_NAME_SIZE bytes is well within the 16-bit size; a size of 65536 would
// become 0.
[[nodiscard]] MV_Status HostNameServerGet(BaseAccess* ba, char* text, std::uint16_t size);
// Four buffers, each followed by its own size. The first three sizes are 32 bits wide but the last
// is 16, so a large value that works for host would be cut for serverHost.
[[nodiscard]] MV_Status BaseAccessInfoGet(BaseAccess* ba, char* host, std::uint32_t hostSize, char* service,
                                          std::uint32_t serviceSize, char* third, std::uint32_t thirdSize,
                                          char* serverHost, std::uint16_t serverHostSize);
// Connection kinds.
enum : std::uint32_t { KAL_CONN_PIPE = 2, KAL_CONN_TCP = 3 };
// Writes one of the two connection kinds above, whose numbers start at 2, so the value is not a
// yes-or-no flag.
[[nodiscard]] MV_Status ConnectionKindGet(BaseAccess* ba, std::uint32_t ignored, std::uint32_t* kind);
// One count serves both buffers: echo needs room for as many bytes as data holds.
[[nodiscard]] MV_Status ServiceEcho(BaseAccess* ba, const void* data, void* echo, std::uint32_t count);
[[nodiscard]] MV_Status SessionsInfoGet(BaseAccess* ba, std::uint32_t mode, MV_ListHandle* list,
                                        std::uint32_t* count);
// The default comes last, after the buffer and its size, and is text like the value itself.
[[nodiscard]] MV_Status Server_GetProfileStr(BaseAccess* ba, std::uint32_t mode, const char* file,
                                             const char* section, const char* key, char* text, std::uint16_t size,
                                             const char* def);
// The value and the default are 32-bit for both kinds, KAL_PROFILE_BOOL included, so kind tells
// how the text is read and not how wide the output is.
[[nodiscard]] MV_Status Server_GetProfileBasic(BaseAccess* ba, std::uint32_t mode, const char* file,
                                               const char* section, const char* key, std::uint32_t kind,
                                               std::uint32_t* value, std::uint32_t def);
[[nodiscard]] MV_Status Server_GetProfileU32(BaseAccess* ba, std::uint32_t mode, const char* file,
                                             const char* section, const char* key, std::uint32_t* value,
                                             std::uint32_t def);
// The flag is a full 32-bit word; a pointer to a bool or a byte does not match.
[[nodiscard]] MV_Status Server_GetProfileBool(BaseAccess* ba, std::uint32_t mode, const char* file,
                                              const char* section, const char* key, std::uint32_t* flag,
                                              std::uint32_t def);
// Like the other list-returning calls here it writes a handle that the caller then owns, so free a
// list already held in that variable before calling again.
[[nodiscard]] MV_Status Server_GetProfileSections(BaseAccess* ba, std::uint32_t mode, const char* file,
                                                  MV_ListHandle* list);
[[nodiscard]] MV_Status Server_GetProfileSection(BaseAccess* ba, std::uint32_t mode, const char* file,
                                                 const char* section, MV_ListHandle* list);
[[nodiscard]] MV_Status Server_ProfileUnsupported(BaseAccess* ba, std::uint32_t mode, std::uint32_t* flag);
// The answer is a single byte, unlike the 32-bit flags of the profile calls, and there is no mode
// argument.
[[nodiscard]] MV_Status KalEngSysEnabled(BaseAccess* ba, std::uint32_t subsystem, std::uint8_t* enabled);
[[nodiscard]] MV_Status GetServerNodeIds(BaseAccess* ba, std::uint32_t mode, const char* file,
                                         MV_ListHandle* list);
[[nodiscard]] MV_Status ServerNodeIdListGet(BaseAccess* ba, std::uint32_t ignored, const char* file,
                                            MV_ListHandle* list);
// Adds a node id between the file and the list, which GetServerNodeIds does not take.
[[nodiscard]] MV_Status Server_GetServerNodeIds(BaseAccess* ba, std::uint32_t mode, const char* file,
                                                std::uint16_t nodeId, MV_ListHandle* list);
[[nodiscard]] MV_Status ServerLogicalLocalNodesGet(BaseAccess* ba, std::uint32_t mode, const char* file,
                                                   MV_ListHandle* list);
// The output is 16 bits wide, the width that NodeIdToStr accepts.
[[nodiscard]] MV_Status DefaultLoginNodeIdGet(BaseAccess* ba, std::uint32_t mode, std::uint16_t* nodeId);

// Local functions.
// *out (allocated with std::malloc, freed by the caller) is null for a null password.
[[nodiscard]] MV_Status PassWordEnCrypt(char** out, const char* password, std::uint32_t sessionId);
// The output comes first and the text second, the reverse of StrToNodeId.
[[nodiscard]] MV_Status MV_VersionCommentValGet(std::uint32_t* value, const char* comment);
// The position is passed by address so that it can move on through the text; keep a separate copy
// of the start if the text has to be freed. The size is that of the token buffer, and with no
// status returned, end is the remaining signal to the caller.
void NextListToken(char* token, std::uint32_t size, const char** position, std::uint32_t* end);
// The buffer's size is not passed, so its length is entirely the caller's responsibility.
void NodeIdToStr(std::uint16_t nodeId, char* text);
// The id is valid only once the status has been checked.
[[nodiscard]] MV_Status StrToNodeId(const char* text, std::uint16_t* nodeId);
// The third argument means it cannot be handed directly to std::qsort, whose comparison function
// takes two pointers.
int NodeAliasCompare(const void* a, const void* b, std::uint32_t n);
