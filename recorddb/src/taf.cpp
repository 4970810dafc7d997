// The transaction activity file slots of a new task.
#include "taf.h"

namespace {

DB_STATUS accept() { return 0; }
DB_STATUS accept_lock(int) { return 0; }
DB_STATUS accept_log(const char*) { return 0; }

}  // namespace

void taf_install_defaults(TransportOps& ops) {
  ops.taf_login = accept;
  ops.taf_logout = accept;
  ops.taf_open = accept;
  ops.taf_close = accept;
  ops.taf_lock = accept_lock;
  ops.taf_write_unlock = accept;
  ops.taf_add_log = accept_log;
  ops.taf_remove_log = accept_log;
}

DB_STATUS recover_pending_logs() { return 0; }
