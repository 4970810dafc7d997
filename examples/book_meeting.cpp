// Signs on to the engine as its node's system operator, books an hour's
// meeting on Wednesday of this week at 10:00 (UTC) for one of its users and
// prints the user's agenda of the week.
//   usage: book-meeting PASSWORD-FILE "SURNAME, GIVEN NAME"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "client/events.h"
#include "client/items.h"
#include "client/signon.h"
#include "client/status_text.h"

using namespace std::chrono;

// A failure ends the program, saying why.
static void Check(MV_Status st, const char* step) {
  if (st == 0) return;
  std::fprintf(stderr, "book-meeting: %s: %s\n", step, KalStatusText(st).c_str());
  std::exit(1);
}

int main(int argc, char** argv) {
  std::string password;
  std::ifstream file(argc == 3 ? argv[1] : "");
  if (!std::getline(file, password)) {
    std::fputs("usage: book-meeting PASSWORD-FILE USER\n", stderr);
    return 2;
  }
  const sys_days epoch = 1991y / 1 / 1, today = floor<days>(system_clock::now());
  // Engine times are minutes since 1991.
  const std::uint32_t monday = (today - (weekday(today) - Monday) - epoch).count() * 1440;

  BaseAccess* ba = nullptr;
  std::uint16_t node = 0;  // 0: the node the engine serves
  Check(SchedBaseOpen(&ba, A_01_02, &node, "/users/kalvor/misc/kalvor.ini", "UTL"), "base open");
  const XItemId sysop{KAL_SYSOP_ITEM, node};
  Check(SchedBaseOpenForItem(ba, &sysop, password.c_str(), KAL_SIGNON_SCRAMBLED), "sign-on");
  Check(ClientIdentifyToServer(ba, 0, "book-meeting", "1.0", nullptr), "identify");
  XItemId me{};
  Check(ItemIdByUserNameGet(ba, argv[2], &me, 0), argv[2]);
  Check(WorkAsDesignate(ba, 0, &me), "work as the user");

  KalEvent ev;
  EventRecordInit(&ev);
  std::strcpy(ev.title, "Quarterly review");
  const KalTriple32 when{{monday + 2 * 1440 + 10 * 60, 60, 0}};  // its start and length
  MV_ListHandle who = nullptr, times = nullptr, events = nullptr, instances = nullptr, attendances = nullptr;
  Check(ItemListCreate(&who), "list");
  Check(MV_ListAddTo(who, &me, nullptr), "list");
  Check(MV_ListCreate(&times, sizeof when, 0, MV_LIST_NODATA, nullptr, nullptr), "list");
  Check(MV_ListAddTo(times, &when, nullptr), "list");
  XEventId id{};
  Check(EventCreate(ba, 0, 0, &ev, who, times, "Bring the figures.", nullptr, &id, nullptr), "booking");

  std::uint32_t set = 0, count = 0, minVol = 0;
  std::uint8_t more = 0, end = 0;
  const std::uint32_t weekEnd = monday + 7 * 1440;
  Check(EvInstSelectForOwner(ba, 0, 0, 0, &me, monday, weekEnd, nullptr, 0, &set, &count, &more, nullptr),
        "agenda");
  Check(EvInstEnum(ba, KAL_ENUM_FIRST, 0, set, 100, &events, &instances, &attendances, &minVol, &end), "agenda");
  XInstanceId at;
  KalInstance in;
  for (MV_Status st = MV_ListGetFirst(instances, &at, &in); st == 0; st = MV_ListGetNext(instances, &at, &in)) {
    Check(MV_ListGet(events, &at.event, &ev), "agenda");
    const sys_time<minutes> start = epoch + minutes(in.start);
    const year_month_day day(floor<days>(start));
    const hh_mm_ss time(start - floor<days>(start));
    std::printf("%d-%02u-%02u %02d:%02d %3u min  %s\n", int(day.year()), unsigned(day.month()),
                unsigned(day.day()), int(time.hours().count()), int(time.minutes().count()), in.duration,
                ev.title);
  }
  return SchedBaseClose(&ba) == 0 ? 0 : 1;
}
