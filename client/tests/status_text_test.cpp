// A status as a client program prints it: number, name and sentence, from
// whichever layer named it.
#include "client/status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "client/status.h"

namespace {

TEST(KalStatusText, NamesAStatusOfEveryLayer) {
  const struct {
    MV_Status status;
    const char* text;
  } cases[] = {
      // The engine's, under its own name where the library names it too.
      {78345, "status 78345 CAL_NO_RIGHT: refused: a wrong password, or a right the signed-on item lacks"},
      {78394, "status 78394 CAL_RD_PAGE_TOO_SMALL: the page's maximum is too small for its first entry"},
      {78357, "status 78357 ENG_STRING_TOO_LONG: a text of the request is too long, missing or malformed"},
      // The engine's that only the library names.
      {78437, "status 78437 KAL_ENG_NO_WAITING_REQUEST: no request waits to be serviced"},
      // The library's own.
      {79459, "status 79459 KAL_NOT_CONNECTED: the base access has no connection to the engine"},
      {79873, "status 79873 KAL_SIZE_NO_FILE: the file cannot be opened"},
      // The request protocol's and the transport's.
      {71171, "status 71171 TR_ABORTED: the request was abandoned by one side"},
      {71951, "status 71951 TRN_TIMEOUT: no server answered on the local pipe in time; is it running?"},
      // The base layer's, which the engine answers a profile read with.
      {86531, "status 86531 PROFILE_NO_KEY: the section has no such key"},
      // Nobody's.
      {99999, "status 99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(KalStatusText(c.status), c.text);
}

TEST(KalStatusText, AProgramsOwnTableComesFirst) {
  static constexpr MV_StatusText kOwn[] = {
      {78345, "ADM_REFUSED", "the administrator may not do this"},
      {99999, "ADM_ODD", "an odd status"},
  };
  EXPECT_EQ(KalStatusText(78345, kOwn), "status 78345 ADM_REFUSED: the administrator may not do this");
  EXPECT_EQ(KalStatusText(99999, kOwn), "status 99999 ADM_ODD: an odd status");
  EXPECT_EQ(KalStatusText(71171, kOwn), "status 71171 TR_ABORTED: the request was abandoned by one side");
}

}  // namespace
