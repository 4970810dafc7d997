// The lock manager client: the transport table selected with d_lockcomm, the
// default message operations, and the request routine that sends a message
// and reads its reply. Requests block until the lock manager answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "task.h"

// Installs the operations every task has before a transport is chosen.
void lmc_install_defaults(TransportOps& ops);
// Runs the setup of transport `number` for the current task: 0, -51 for a
// number without one.
DB_STATUS lmc_setup(std::int32_t number);
// Sends one message (types 1 to 7 and 16); 0, 5 (not granted) or an error.
DB_STATUS lmc_request(std::uint16_t type, std::byte* body, std::size_t body_size, std::byte* reply,
                      std::size_t reply_size);
