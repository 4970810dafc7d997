// The statistics report of a small node whose contents are known: two users,
// three events of two instances with two attendees each, and 22 security
// records (seven for each user and for the holiday operator, one for the
// system operator).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dbfixtest/damage.h"
#include "pass_run.h"

namespace {

using dbfixtest::DamagedNode;
using dbfixtest::PassRun;
using dbfixtest::RunPass;

// Runs the statistics pass on a node with known contents and looks for fixed pieces of its report.
// Each test builds its own DamagedNode, passes it to RunPass with main_dbinfo, then checks the
// status and searches the captured output. The first test leaves the node as built and compares
// file hashes around the run; the second changes file sizes and removes a key file first. This
// text is matched as one piece, so a change to a single figure, blank or rule in the tables fails
// the first test.
const char* const kItemReport =
    "Local User Information:\n"
    "-----------------------\n\n"
    "  +----------------------------+\n"
    "  |  Record Type  |   Number   |\n"
    "  +===============+============+\n"
    "  | Local Users   |          2 |\n"
    "  | Resources     |          0 |\n"
    "  +---------------+------------+\n"
    "  | Events        |          3 |\n"
    "  | Instances     |          6 |\n"
    "  | Attendees     |         12 |\n"
    "  +---------------+------------+\n"
    "  | Tasks         |          1 |\n"
    "  +---------------+------------+\n"
    "  | Streams       |          0 |\n"
    "  | Stream Space  |          0 |\n"
    "  | Event Streams |          0 |\n"
    "  | Task Streams  |          0 |\n"
    "  +---------------+------------+\n"
    "  | Groups        |          1 |\n"
    "  | Members       |          1 |\n"
    "  +---------------+------------+\n"
    "  | Security      |         22 |\n"
    "  +---------------+------------+\n\n"
    "Averages:\n"
    "---------\n\n"
    "  +--------------------------+-------------+\n"
    "  | Groups Per User          |        0.50 |\n"
    "  | Events Per Item          |        1.50 |\n"
    "  | Instances Per Event      |        2.00 |\n"
    "  | Attendees Per Instance   |        2.00 |\n"
    "  | Stream Per Event         |        0.00 |\n"
    "  +--------------------------+-------------+\n"
    "  | Tasks Per Item           |        0.50 |\n"
    "  | Streams Per Task         |        0.00 |\n"
    "  +--------------------------+-------------+\n"
    "  | Stream Size Per Item     |        0.00 |\n"
    "  | Bytes Per Stream         |        0.00 |\n"
    "  +--------------------------+-------------+\n"
    "  | Groups Per User          |        0.50 |\n"
    "  | Members Per Group        |        1.00 |\n"
    "  +--------------------------+-------------+\n"
    "  | Security Per Item        |       11.00 |\n"
    "  +--------------------------+-------------+\n\n"
    "Average Size Used For One Component:\n";

// The averages follow from the counts in the same report: 3 events over 2 users give 1.50, 6
// instances over 3 events give 2.00, and 22 security records over 2 users give 11.00.
TEST(Statistics, ReportsTheNodesItemsAndFilesAndChangesNothing) {
  DamagedNode node;
  // Taken before the pass runs, so that the comparison afterwards shows whether the pass wrote to
  // the node.
  const auto before = node.Hashes();
  const PassRun r = RunPass(node, dbfix::main_dbinfo, {"dbinfo", "-a", "-pix"});
  EXPECT_EQ(r.status, dbfix::PASS_OK) << r.out;
  EXPECT_EQ(node.Hashes(), before);
  // item.dat: three pages of 4 KB, two of them holding five item slots each.
  for (const char* part : {"#  filename        #records #deleted %deleted   #slots   filesize (K)\n",
                           "  4       item.dat       10        0        0       10         12\n",
                           "Key File Table\n\n#    filename          filesize (K)\n", "\nTotal Records:  ",
                           "  Deleted:            0\n", "  Percentage Deleted: 0 %\n", kItemReport})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // The legend for missing files belongs only in a report that marks one, and this node has all
  // its files.
  EXPECT_EQ(r.out.find("x = file not found"), std::string::npos) << r.out;
}

// Totals of 1000 KB and more print in MB; a missing key file is marked and
// not counted.
TEST(Statistics, LargeTotalsPrintInMegabytesAndAMissingKeyFileIsMarked) {
  // Both changes have to be made before the pass runs, and neither counts as a failure: the status
  // stays PASS_OK with a missing key file and an enlarged data file.
  DamagedNode node;
  const std::string perm = node.native_perm();
  // Adds up the data files other than block0.dat, which is then sized to fill the rest of the
  // total.
  std::uintmax_t others = 0;
  for (const auto& e : std::filesystem::directory_iterator(perm))
    if (e.path().extension() == ".dat" && e.path().filename() != "block0.dat") others += e.file_size();
  // Brings the data files to exactly 1500 KB together. The report divides by 1000 rather than 1024
  // to get 1.500 M. The sizes are unsigned, so the other files must stay below 1500 KB or the
  // subtraction would wrap.
  std::filesystem::resize_file(perm + "/block0.dat", 1500 * 1024 - others);
  // The file's line then carries an x instead of a size, and the key total of 472 K leaves it out.
  // That total is below 1000 KB and so stays in K.
  std::filesystem::remove(perm + "/privm.key");
  const PassRun r = RunPass(node, dbfix::main_dbinfo, {"dbinfo", "-a", "-pix"});
  EXPECT_EQ(r.status, dbfix::PASS_OK) << r.out;
  for (const char* part :
       {" 93       privm.key     x     \n", "x = file not found\n",
        "  Total Space Occupied by Data Files: 1.500  M\n", "  Total Space Occupied by Key Files:     472  K\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
