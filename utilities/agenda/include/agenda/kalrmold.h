// kalrmold: removes the old entries (event attendances and tasks) from the
// agendas of one node's local users, on a session signed on as the node's
// system operator. The main turns the command line into a fixed vector of
// seven words and hands it to the core kalrmoldex; the core's helpers (the
// numeric checks, the filter's keys, the date line, the confirmation and
// the cut-off day) are here so that they can be checked without an engine.
//
// The core blocks on the engine for the whole run, on standard input while
// it asks for the confirmation, and prints its table on standard output;
// failures are reported on standard error. Each removal is a request of its
// own, so a run stopped half-way leaves whatever it had not reached as it
// was. Nothing returned here is owned by the caller.
#pragma once

#include <cstdint>
#include <cstdio>

#include "agenda/cpu_mains.h"
#include "base/mv_date.h"
#include "base/status.h"

// The core's statuses, which are also the program's exit codes.
enum : MV_Status {
  RMOLD_DONE = 0,            // done, or the operator declined
  RMOLD_ENGINE_FAILURE = 1,  // the engine or the connection failed
  RMOLD_FAILURE = 2,         // a usage or argument failure, or any other
};

// The fewest days the cut-off may lie before today (without -n: 90).
inline constexpr std::uint32_t RMOLD_MIN_DAYS = 30;

// The program's texts; capacity is the core vector's (seven words and the
// null entry).
extern const CpuProgram kKalrmoldProgram;

// The core's seven words from the command line (argv's "/" options turned
// into "-" in place): the pre-parse's answer, 0 when the vector was built.
MV_Status KalrmoldArgsBuild(int argc, char** argv, CpuCoreArgs* core);

// The whole main: builds the vector, runs the core. Answers the exit code:
// 0 done (also -v, -h and a declined confirmation), 2 for a bad command
// line (its message and the usage on standard error), else the core's
// status.
int KalrmoldProgramRun(int argc, char** argv);

// Runs one removal from the vector: 0, RMOLD_ENGINE_FAILURE or RMOLD_FAILURE,
// each failure reported on standard error.
MV_Status kalrmoldex(int argc, char** argv);

// 1 when every character is a decimal digit (an empty text too), else 0.
int NumericArgCheck(const char* text);
// The decimal value into *value: false (reported on standard error) for a
// text of more than ten digits or above 2147483647.
bool NumericArgValue(const char* text, std::uint32_t* value);
// Upper-cases each key (the characters before the first "=" of each part
// between "/"), in place, after the leading blanks; values stay as they are.
void FilterUpperCase(char* filter);
// "5 Mar, 2027".
void DatePrint(std::FILE* stream, const MV_Date* date);

// The modes of the vector's second word.
enum : char { RMOLD_MODE_ALL = 'A', RMOLD_MODE_EVENTS = 'E', RMOLD_MODE_TASKS = 'T' };

// Asks on standard output and reads the answer from standard input: 1 yes,
// 0 no (also at the end of the input).
int DeleteConfirm(const MV_Date* cutOff, char mode);
// The same on the given streams.
int DeleteConfirmOn(std::FILE* in, std::FILE* out, const MV_Date* cutOff, char mode);

// The cut-off day numOfDays calendar days before today (dates, not
// seconds: no change of the clock moves it), and the engine time of the
// start of that day (minutes since 1 January 1991). A cut-off day before
// 2 January 1991 leaves nothing before it: *minutes is 0.
[[nodiscard]] MV_Status RmoldCutOff(const MV_Date* today, std::uint32_t numOfDays, MV_Date* cutOff,
                                    std::uint32_t* minutes);
