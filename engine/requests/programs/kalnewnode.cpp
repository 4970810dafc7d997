// kalnewnode NODE-ID NAME: makes a fresh node database in db/nodes/NAME of
// the installation drive from the template node "Zezeri", with the records
// every node starts with. The services must be down while a node is made.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ntsys.h"
#include "base/usage.h"
#include "schema/nodeinit.h"
#include "host/kal_startup.h"

namespace {

constexpr const char* kUsage =
    "usage: kalnewnode NODE-ID NAME\n"
    "Makes node NODE-ID (1 to 65535) in db/nodes/NAME of the installation from the\n"
    "template node \"Zezeri\" in db/nodes. The installation directory comes from the\n"
    "registry in the directory KALVOR_REGISTRY names; the services must be down.\n";

}  // namespace

int main(int argc, char** argv) {
  if (MV_UsageHelpAsked(argc, argv)) return MV_UsageShow(kUsage);
  if (argc != 3) return MV_UsageRefuse("kalnewnode", "two arguments are needed", kUsage);
  std::uint16_t id = 0;
  if (!NodeIdParse(argv[1], &id))
    return MV_UsageRefuse("kalnewnode", std::string("\"") + argv[1] + "\" is not a node id", kUsage);
  if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
    std::fprintf(stderr, "kalnewnode: %s\n", MV_InstallDriveProblem(st).c_str());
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
