// kalnewnode NODE-ID NAME: makes a fresh node database in db/nodes/NAME of
// the installation drive from the template node "Zezeri", with the records
// every node starts with. The services must be down while a node is made.
#include <cstdio>
#include <cstdlib>

#include "base/ntsys.h"
#include "schema/nodeinit.h"
#include "server/kal_startup.h"

int main(int argc, char** argv) {
  std::uint16_t id = 0;
  if (argc != 3 || !NodeIdParse(argv[1], &id)) {
    std::fprintf(stderr, "usage: kalnewnode NODE-ID NAME\n");
    return 2;
  }
  if (nt_sys_chToInstallDrive() != 0) {
    std::fprintf(stderr, "kalnewnode: the installation drive is not set\n");
    return 1;
  }
  KalNodeDb node;
  node.node_id = id;
  node.name = argv[2];
  KalNodeDbFailure failure;
  if (MV_Status st = kal_init_node_db(node, &failure); st != 0) {
    std::fprintf(stderr, "kalnewnode: status %u at %s (%d)\n", st, failure.step.c_str(), failure.db_status);
    return 1;
  }
  std::printf("kalnewnode: node %u made in %s/nodes/%s\n", id, node.db_dir.c_str(), argv[2]);
  return 0;
}
