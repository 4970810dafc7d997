// The statistics report: per data file its records, deleted records, slots
// and size, the size of every key file, totals, and the node's own users,
// events, tasks, streams, groups and security records with averages and the
// disk space one of each costs. It never changes the database.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbfix/check.h"
#include "dbfix/dbio.h"
#include "dbfix/err.h"
#include "dbfix/frame.h"
#include "dbfix/genio.h"
#include "dbfix/msg.h"
#include "dbfix/passes.h"

namespace dbfix {
namespace {

constexpr const char* kUsage = "Usage: dbinfo <database name> [-d] [-m] [-s] [-n] [-f] [-a] [-h]\n\n";
constexpr const char* kHelp =
    "-d: count deleted records\n\n-m: count members of sets\n\n-s: count number of slots\n\n-n: count null "
    "records\n\n-f: print the size of data files\n\n-a: all of the above\n\n-h: help\n\n";
constexpr const char* kRule =
    "\n===============================================================================\n";
constexpr const char* kDashes =
    "-------------------------------------------------------------------------------\n";

struct InfoOptions {
  bool deleted = false, members = false, slots = false, null = false, file_sizes = false, key_files = false,
       item_info = false;
};

// Record types of the item counters.
enum : std::uint16_t {
  kEventRec = 0,
  kTaskRec = 1,
  kItemRec = 2,
  kInstanceRec = 3,
  kAttendeeRec = 4,
  kStreamRec = 5,
  kGroupRec = 6,
  kSecurityRec = 17,
};
constexpr std::uint16_t kFirstUserItem = 256;
constexpr std::uint16_t kResourceKind = 1;

struct ItemCounts {
  std::uint32_t users = 0, resources = 0, events = 0, event_streams = 0, instances = 0, attendees = 0, tasks = 0,
                task_streams = 0, streams = 0, stream_space = 0, groups = 0, members = 0, security = 0;
};

struct FileStat {
  std::uint32_t records = 0, deleted = 0, slots = 0;
};

struct Stats {
  std::uint32_t records = 0, deleted = 0, invalid = 0;
  std::uint64_t data_bytes = 0, key_bytes = 0;
  ItemCounts items;
  std::vector<FileStat> files;
};

std::uint16_t u16_at(const Record& rec, std::size_t off) {
  return static_cast<std::uint16_t>(rec.data[off] | (rec.data[off + 1] << 8));
}
std::uint32_t u32_at(const Record& rec, std::size_t off) {
  return static_cast<std::uint32_t>(rec.data[off]) | (static_cast<std::uint32_t>(rec.data[off + 1]) << 8) |
         (static_cast<std::uint32_t>(rec.data[off + 2]) << 16) |
         (static_cast<std::uint32_t>(rec.data[off + 3]) << 24);
}

void parse_args_dbinfo(const Eb& eb, InfoOptions& o) {
  for (int i = 1; i < eb.params.argc; ++i) {
    const char* a = eb.params.argv[i];
    if (a == nullptr || a[0] != '-') continue;
    switch (a[1]) {
      case 'd': o.deleted = true; break;
      case 'm': o.members = true; break;
      case 's': o.slots = true; break;
      case 'n': o.null = true; break;
      case 'f': o.file_sizes = true; break;
      case 'k': o.key_files = true; break;
      case 'i': o.item_info = true; break;
      case 'a':
        o.deleted = o.slots = o.file_sizes = o.key_files = o.item_info = true;
        o.members = o.null = false;
        break;
      default: std::fputs(kUsage, stdout); break;
    }
  }
}

// Counts a live record of the node's own into the item counters, once.
void classify(const Eb& eb, const Record& rec, ItemCounts& c) {
  const std::uint16_t host = static_cast<std::uint16_t>(eb.host_node_id);
  switch (id_type(rec.id)) {
    case kItemRec:
      if (u16_at(rec, 2) == host && u16_at(rec, 0) >= kFirstUserItem) {
        if (u16_at(rec, 12) == kResourceKind) ++c.resources;
        else ++c.users;
      }
      break;
    case kEventRec:
      if (u16_at(rec, 4) == host) {
        ++c.events;
        if (u32_at(rec, 16) != 0) ++c.event_streams;
      }
      break;
    case kInstanceRec:
      if (u16_at(rec, 8) == host) ++c.instances;
      break;
    case kAttendeeRec:
      if (u16_at(rec, 4) == host) ++c.attendees;
      break;
    case kTaskRec:
      if (u16_at(rec, 4) == host) {
        ++c.tasks;
        if (u32_at(rec, 360) != 0) ++c.task_streams;
      }
      break;
    case kStreamRec:
      if (u16_at(rec, 6) == host) {
        ++c.streams;
        c.stream_space += u32_at(rec, 16);
      }
      break;
    case kGroupRec:
      if (u16_at(rec, 18) == host) {
        ++c.groups;
        c.members += rec.sets[0].count;
      }
      break;
    case kSecurityRec:
      if (u16_at(rec, 2) == host) ++c.security;
      break;
    default: break;
  }
}

Code scan_file(Eb& eb, int f, const InfoOptions& o, Stats& s, Record& rec) {
  const char* place = "dbinfo.scan_file";
  const std::uint32_t next = eb.filedata_tab[static_cast<std::size_t>(f)].nextslot;
  for (std::uint32_t slot = 1; slot < next && slot <= RNO_MASK; ++slot) {
    show_progress(&eb, 1);
    if (Code st = read_record(eb, rec, make_dba(static_cast<std::uint32_t>(f), slot)); st != 0)
      return trace(eb, st, place);
    const std::uint16_t type = id_type(rec.id);
    if (type >= eb.rec_tab.size()) {
      ++s.invalid;
      continue;
    }
    if (o.deleted && id_deleted(rec.id)) ++s.files[static_cast<std::size_t>(f)].deleted;
    if (o.null && rec.id == 0 && rec.own == 0) {
      int ok = 0;
      if (Code st = check_rec_non_null(eb, &ok, rec, true); st != 0) return trace(eb, st, place);
    }
    if (o.item_info && !id_deleted(rec.id)) classify(eb, rec, s.items);
  }
  return 0;
}

double ratio(double a, double b) { return b == 0 ? 0 : a / b; }

void print_kb_total(const char* label, const char* kform, std::uint64_t kb) {
  if (kb >= 1000) std::printf("  Total Space Occupied by %s%.3f  M\n", label, static_cast<double>(kb) / 1000.0);
  else std::printf(kform, static_cast<unsigned long>(kb));
}

void print_item_report(const Eb& eb, const ItemCounts& c) {
  std::printf("\n");
  std::printf("Local User Information:\n");
  std::printf("-----------------------\n\n");
  std::printf("  +----------------------------+\n");
  std::printf("  |  Record Type  |   Number   |\n");
  std::printf("  +===============+============+\n");
  const char* sep = "  +---------------+------------+\n";
  std::printf("  | Local Users   |%11u |\n", c.users);
  std::printf("  | Resources     |%11u |\n", c.resources);
  std::printf("%s", sep);
  std::printf("  | Events        |%11u |\n", c.events);
  std::printf("  | Instances     |%11u |\n", c.instances);
  std::printf("  | Attendees     |%11u |\n", c.attendees);
  std::printf("%s", sep);
  std::printf("  | Tasks         |%11u |\n", c.tasks);
  std::printf("%s", sep);
  std::printf("  | Streams       |%11u |\n", c.streams);
  std::printf("  | Stream Space  |%11u |\n", c.stream_space);
  std::printf("  | Event Streams |%11u |\n", c.event_streams);
  std::printf("  | Task Streams  |%11u |\n", c.task_streams);
  std::printf("%s", sep);
  std::printf("  | Groups        |%11u |\n", c.groups);
  std::printf("  | Members       |%11u |\n", c.members);
  std::printf("%s", sep);
  std::printf("  | Security      |%11u |\n", c.security);
  std::printf("  +---------------+------------+\n\n");

  const double groups_per_user = ratio(c.groups, c.users), events_per_item = ratio(c.events, c.users),
               tasks_per_item = ratio(c.tasks, c.users), stream_per_item = ratio(c.stream_space, c.users),
               security_per_item = ratio(c.security, c.users), members_per_group = ratio(c.members, c.groups),
               instances_per_event = ratio(c.instances, c.events),
               stream_per_event = ratio(c.event_streams, c.events),
               attendees_per_instance = ratio(c.attendees, c.instances),
               streams_per_task = ratio(c.task_streams, c.tasks),
               bytes_per_stream = ratio(c.stream_space, c.streams);
  const char* asep = "  +--------------------------+-------------+\n";
  std::printf("Averages:\n");
  std::printf("---------\n\n");
  std::printf("%s", asep);
  std::printf("  | Groups Per User          |%12.2f |\n", groups_per_user);
  std::printf("  | Events Per Item          |%12.2f |\n", events_per_item);
  std::printf("  | Instances Per Event      |%12.2f |\n", instances_per_event);
  std::printf("  | Attendees Per Instance   |%12.2f |\n", attendees_per_instance);
  std::printf("  | Stream Per Event         |%12.2f |\n", stream_per_event);
  std::printf("%s", asep);
  std::printf("  | Tasks Per Item           |%12.2f |\n", tasks_per_item);
  std::printf("  | Streams Per Task         |%12.2f |\n", streams_per_task);
  std::printf("%s", asep);
  std::printf("  | Stream Size Per Item     |%12.2f |\n", stream_per_item);
  std::printf("  | Bytes Per Stream         |%12.2f |\n", bytes_per_stream);
  std::printf("%s", asep);
  std::printf("  | Groups Per User          |%12.2f |\n", groups_per_user);
  std::printf("  | Members Per Group        |%12.2f |\n", members_per_group);
  std::printf("%s", asep);
  std::printf("  | Security Per Item        |%12.2f |\n", security_per_item);
  std::printf("%s", asep);

  // The slot size of a file of the dictionary: what one record or key costs.
  auto s = [&](std::size_t n) -> std::uint32_t {
    if (n >= eb.file_tab.size() || eb.file_tab[n].slots_per_page == 0) return 0;
    return eb.file_tab[n].page_size / eb.file_tab[n].slots_per_page;
  };
  auto sum = [&](std::initializer_list<std::size_t> files, std::uint32_t constant) {
    std::uint32_t t = constant;
    for (std::size_t n : files) t += s(n);
    return static_cast<double>(t);
  };
  const double event = sum({39, 40}, 136) * instances_per_event + sum({38, 47, 85}, 404) +
                       attendees_per_instance * instances_per_event * 4099;
  const double group = s(45) * members_per_group + sum({46, 87, 48, 44}, 188) + members_per_group * 20;
  const double task = s(43) + s(48) + streams_per_task + sum({73, 71, 68, 69, 70, 86, 72}, 568) +
                      streams_per_task * bytes_per_stream + streams_per_task * 44;
  const double item = sum({92, 91, 51, 50}, 0) * security_per_item +
                      sum({84, 79, 90, 76, 80, 88, 77, 37, 37, 89, 75, 64, 83, 36, 74, 63, 78}, 780) +
                      tasks_per_item * task + events_per_item * event + groups_per_user * group +
                      security_per_item * 28;
  std::printf("\n");
  std::printf("Average Size Used For One Component:\n");
  std::printf("------------------------------------\n\n");
  std::printf("  +----------------------+------------------------------+\n");
  std::printf("  |                      |  Average Space Used (bytes)  |\n");
  std::printf("  +----------------------+------------------------------+\n");
  std::printf("  | Cost per Item (user) |         %12.2f         |\n", item);
  std::printf("  | Cost per Event       |         %12.2f         |\n", event);
  std::printf("  | Cost per Task        |         %12.2f         |\n", task);
  std::printf("  | Cost per Group       |         %12.2f         |\n", group);
  std::printf("  +----------------------+------------------------------+\n\n");
}

void print_report(Eb& eb, const InfoOptions& o, Stats& s) {
  std::printf("%s", kRule);
  std::printf("General Table\n\n");
  std::printf("#  ");
  std::printf("filename       ");
  std::printf(" #records");
  if (o.deleted) std::printf(" #deleted %%deleted");
  if (o.null) std::printf("    #null");
  if (o.slots) std::printf("   #slots");
  if (o.file_sizes) std::printf("   filesize (K)");
  std::printf("\n%s", kDashes);
  for (std::uint16_t f = 0; f < eb.n_files; ++f) {
    if (!eb.file_tab[f].is_data) continue;
    const FileStat& fs = s.files[f];
    std::printf("%3i%15s%9lu", f, eb.file_tab[f].name.c_str(), static_cast<unsigned long>(fs.records));
    if (o.deleted) {
      std::printf("%9lu", static_cast<unsigned long>(fs.deleted));
      if (fs.records == 0) std::printf("        0");
      else std::printf("%9i", static_cast<int>(static_cast<std::uint64_t>(fs.deleted) * 100 / fs.records));
    }
    if (o.slots) std::printf("%9lu", static_cast<unsigned long>(fs.slots));
    if (o.file_sizes) {
      const std::uint64_t size = eb.filedata_tab[f].size;
      std::printf("%11lu", static_cast<unsigned long>(size / 1024));
      s.data_bytes += size;
    }
    std::printf("\n");
  }
  std::printf("%s\n", kRule);
  if (o.key_files) {
    std::printf("%s", kRule);
    std::printf("Key File Table\n\n");
    std::printf("#   ");
    std::printf(" filename       ");
    std::printf("   filesize (K)");
    std::printf("\n");
    std::printf("\n%s", kDashes);
    bool missing = false;
    for (std::uint16_t f = 0; f < eb.n_files; ++f) {
      if (eb.file_tab[f].is_data) continue;
      std::printf("%3i", f);
      std::printf(" %15s", eb.file_tab[f].name.c_str());
      std::uint64_t size = 0;
      if (check_file_exists(eb.file_tab[f].name.c_str()) == 0 ||
          get_filesize(eb, &size, eb.file_tab[f].name.c_str()) != 0) {
        std::printf("     x     ");
        missing = true;
      } else {
        std::printf("%11lu", static_cast<unsigned long>(size / 1024));
        s.key_bytes += size;
      }
      std::printf("\n");
    }
    std::printf("%s", kRule);
    std::printf(missing ? "x = file not found\n" : "\n");
  }
  std::printf("%s", kRule);
  std::printf("\nTotal Records:  %lu\n", static_cast<unsigned long>(s.records));
  std::printf("\n");
  if (o.deleted) {
    if (s.records == 0) {
      std::printf("  There are no deleted records\n");
    } else {
      std::printf("  Deleted:            %lu\n", static_cast<unsigned long>(s.deleted));
      std::printf("  Not Deleted         %lu\n", static_cast<unsigned long>(s.records - s.deleted));
      std::printf("  Percentage Deleted: %i %%\n",
                  static_cast<int>(static_cast<std::uint64_t>(s.deleted) * 100 / s.records));
    }
    std::printf("\n");
  }
  if (s.invalid > 0) {
    std::printf("\n");
    std::printf("  With Invalid Type:   %lu\n", static_cast<unsigned long>(s.invalid));
  }
  if (o.file_sizes || o.key_files) std::printf("\n");
  const std::uint64_t data_kb = s.data_bytes / 1024, key_kb = s.key_bytes / 1024;
  if (o.file_sizes) print_kb_total("Data Files: ", "  Total Space Occupied by Data Files: %lu  K\n", data_kb);
  if (o.key_files) print_kb_total("Key Files:  ", "  Total Space Occupied by Key Files:  %6lu  K\n", key_kb);
  if (o.file_sizes && o.key_files)
    print_kb_total("all Files:  ", "  Total Space Occupied by all Files:  %lu  K\n", data_kb + key_kb);
  if (o.item_info) print_item_report(eb, s.items);
  std::printf("\n%s", kDashes);
}

}  // namespace

int main_dbinfo(int argc, char** argv) {
  std::unique_ptr<Eb> eb;
  InitOptions options;
  options.allow_f = false;
  options.scan_all = false;
  Code st = init(&eb, argc, argv, kUsage, kHelp, options);
  InfoOptions o;
  if (st == 0) parse_args_dbinfo(*eb, o);
  if (st == 0) st = init_open(*eb);
  if (st == 0) {
    eb->params.fix = false;
    Stats s;
    s.files.resize(eb->n_files);
    std::int64_t total = 0;
    for (std::uint16_t f = 0; f < eb->n_files; ++f) {
      if (!eb->file_tab[f].is_data) continue;
      const std::uint32_t next = eb->filedata_tab[f].nextslot;
      total += next > 0 ? next - 1 : 0;
    }
    eb->params.progress_total = total;
    auto rec = std::make_unique<Record>();
    for (std::uint16_t f = 0; f < eb->n_files; ++f) {
      if (!eb->file_tab[f].is_data) continue;
      const FileEnt& fe = eb->file_tab[f];
      const FileData& fd = eb->filedata_tab[f];
      FileStat& fs = s.files[f];
      fs.records = fd.pages > 0 ? (fd.pages - 1) * fe.slots_per_page : 0;
      if (o.slots) fs.slots = fs.records;
      // A failed scan ends that file's scan only: the report shows the rest.
      if (o.deleted || o.null || o.members || o.item_info) (void)scan_file(*eb, f, o, s, *rec);
      if (o.deleted) s.deleted += fs.deleted;
      s.records += fs.records;
      ++eb->count.files;
    }
    print_report(*eb, o, s);
  }
  // Null slots are shown, not counted against the pass.
  if (eb) eb->count.errors = 0;
  return end_prog(std::move(eb), st);
}

}  // namespace dbfix
