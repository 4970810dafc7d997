// Mail messages: a client hands the engine a message for a set of items,
// which the engine stores and queues for the mail daemon; the daemon
// fetches it by the request id with its sender address text, its password
// text and its recipients. Texts from the engine are handed out as they
// are: a caller that puts them into a mail header or a command line
// checks them there.
//
// Ownership: the recipient list MailMessageByRequestIdGet makes belongs to
// the caller. Blocking: each call waits for the engine's answer and, when
// fetching, writes the message to the caller's file.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"

namespace pl {
class File;
}

[[nodiscard]] MV_Status MailMessagePostOne(BaseAccess* ba, std::uint32_t mode, const char* sender,
                                           const char* password, const XItemId* recipient, const char* message,
                                           std::uint32_t* requestId);
// recipients: ids XItemId.
[[nodiscard]] MV_Status MailMessagePost(BaseAccess* ba, std::uint32_t mode, const char* sender,
                                        const char* password, MV_ListHandle recipients, const char* message,
                                        std::uint32_t* requestId);
// *recipients: ids XItemId, data the item records. The message is written
// to file from its current position.
[[nodiscard]] MV_Status MailMessageByRequestIdGet(BaseAccess* ba, std::uint32_t mode, std::uint32_t requestId,
                                                  MV_ListHandle* recipients, char* sender,
                                                  std::uint16_t senderSize, char* password,
                                                  std::uint16_t passwordSize, pl::File* file);
