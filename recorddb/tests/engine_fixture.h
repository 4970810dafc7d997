// Helpers for the engine's tests: dictionaries compiled from schema text
// into a scratch installation, a task that records the errors reported to
// it, and hand-written page fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dict.h"
#include "kaltest/scratch.h"
#include "pl/paths.h"
#include "recorddb/db.h"
#include "schema.h"

using namespace rdb;

namespace rdbtest {

// Compiles `schema` and writes the dictionary to the drive path `suite_path`.
inline void WriteDictionary(const kaltest::ScratchInstall& inst, const std::string& suite_path,
                            const std::string& schema) {
  DictImage image;
  SchemaError err;
  ASSERT_TRUE(schema_compile(schema, "test", image, err)) << err.text();
  const std::vector<std::byte> bytes = dict_encode(image);
  kaltest::WriteFile(inst.drive() + suite_path,
                     std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The codes reported to the error callback on this thread.
inline thread_local std::vector<std::int32_t> t_reported;
inline void RecordError(std::int32_t code, const char*) { t_reported.push_back(code); }

// A task of the calling thread with the recording callback; closes what it
// opened.
// Passed to Task to keep the engine's default activity file and log names
// (in the working directory).
struct EngineDefaults {};

class Task {
 public:
  explicit Task(EngineDefaults) {
    EXPECT_EQ(dt_opentask(&h_), 0);
    EXPECT_EQ(d_seterrfn(RecordError, &h_), 0);
    t_reported.clear();
  }
  Task() {
    EXPECT_EQ(dt_opentask(&h_), 0);
    EXPECT_EQ(d_seterrfn(RecordError, &h_), 0);
    // The activity file and the logs live in the scratch drive, never in the
    // working directory that parallel test programs share.
    if (!pl::drive_root().empty()) {
      EXPECT_EQ(d_dbtaf("\\orvia.taf", &h_), 0);
      EXPECT_EQ(d_dblog("\\", &h_), 0);
    }
    t_reported.clear();
  }
  ~Task() {
    if (h_.context != nullptr) {
      // Tests end in every state, failed opens and damaged files included:
      // closing is best effort, what a test checks it asserted itself.
      (void)d_close(&h_);
      (void)dt_closetask(&h_);
    }
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  TASK_HANDLE* operator&() { return &h_; }
  TASK_HANDLE* get() { return &h_; }

 private:
  TASK_HANDLE h_{};
};

// A page fixture: whitespace-separated tokens, "#" to the end of a line is a
// comment. "xx" is a byte in hex, "??" a byte not compared (a clock time),
// "zeros:N" N zero bytes.
struct PageFixture {
  std::vector<int> bytes;  // -1: not compared
};

inline PageFixture ReadFixture(const std::string& path) {
  std::istringstream in(kaltest::ReadFile(path));
  PageFixture f;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      if (w == "??") {
        f.bytes.push_back(-1);
      } else if (w.rfind("zeros:", 0) == 0) {
        f.bytes.insert(f.bytes.end(), std::stoul(w.substr(6)), 0);
      } else {
        f.bytes.push_back(static_cast<int>(std::stoul(w, nullptr, 16)));
      }
    }
  }
  return f;
}

// Compares `actual` with the fixture; the message names the first difference.
inline ::testing::AssertionResult MatchesFixture(const std::string& actual, const PageFixture& f) {
  if (actual.size() != f.bytes.size()) {
    return ::testing::AssertionFailure() << "size " << actual.size() << ", fixture " << f.bytes.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const int a = static_cast<unsigned char>(actual[i]);
    if (f.bytes[i] >= 0 && f.bytes[i] != a) {
      return ::testing::AssertionFailure()
             << "byte " << i << " is " << std::hex << a << ", fixture " << f.bytes[i];
    }
  }
  return ::testing::AssertionSuccess();
}

inline std::string DataPath(const std::string& name) { return std::string(KAL_TEST_DATA_DIR) + "/" + name; }

}  // namespace rdbtest
