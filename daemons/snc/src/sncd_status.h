// The node connection daemon's own statuses (module 326) and its log id.
// These are the daemon's failures, logged in its log and never answered to an
// engine session: what a session is answered are the protocol's statuses of
// protocol/snc_status.h.
#pragma once

#include <cstdint>

#include "base/status.h"

// The daemon's lines in "snc.log".
inline constexpr std::uint32_t SNCD_LOG = 326;

enum : MV_Status {
  SNCD_NO_STARTUP_RECORD = 0x14601,    // the start-up callback was given no start-up record
  SNCD_SIGNAL_FAIL = 0x14602,          // a signal set or signal action could not be set
  SNCD_UNAME_FAIL = 0x14603,           // the system description could not be read
  SNCD_NO_MEMORY = 0x14604,            // memory is short for the context or a client record
  SNCD_CONTEXT_NOT_NULL = 0x14605,     // the thread already has a context at post-open
  SNCD_NO_REMOTE_SESSION = 0x14606,    // base close on a missing remote session
  SNCD_CONNECT_SETUP_FAIL = 0x14607,   // a connect thread or its hand-over pipe could not be set up
  SNCD_CONNECT_SIGNAL_FAIL = 0x14608,  // a connect thread could not install its signal handling
  SNCD_POLL_FAIL = 0x14609,            // the poll of the hand-over pipes failed
  SNCD_HOSTNAME_FAIL = 0x1460A,        // this machine's host name could not be read
  SNCD_BROKEN_CONNECTION = 0x1460B,    // internal mark: the engine gave a connection back as broken
};
