// A status as a client program prints it: number, name and sentence, from
// whichever layer named it.
#include "client/status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/profile.h"
#include "client/status.h"
#include "protocol/eng_status.h"
#include "protocol/tr.h"
#include "protocol/trn.h"

namespace {

TEST(KalStatusText, NamesAStatusOfEveryLayer) {
  const struct {
    MV_Status status;
    const char* text;
  } cases[] = {
      // The engine's, under its own name where the library names it too.
      {CAL_NO_RIGHT, "status 78345 CAL_NO_RIGHT: refused: a wrong password, or a right the signed-on item lacks"},
      {CAL_RD_PAGE_TOO_SMALL,
       "status 78394 CAL_RD_PAGE_TOO_SMALL: the page's maximum is too small for its first entry"},
      {ENG_STRING_TOO_LONG,
       "status 78357 ENG_STRING_TOO_LONG: a text of the request is too long, missing or malformed"},
      // The engine's that only the library names.
      {KAL_ENG_NO_WAITING_REQUEST, "status 78437 KAL_ENG_NO_WAITING_REQUEST: no request waits to be serviced"},
      // The library's own.
      {KAL_NOT_CONNECTED, "status 79459 KAL_NOT_CONNECTED: the base access has no connection to the engine"},
      {KAL_SIZE_NO_FILE, "status 79873 KAL_SIZE_NO_FILE: the file cannot be opened"},
      // The request protocol's and the transport's.
      {TR_ABORTED, "status 71171 TR_ABORTED: the request was abandoned by one side"},
      {TRN_TIMEOUT, "status 71951 TRN_TIMEOUT: no server answered on the local pipe in time; is it running?"},
      // The base layer's, which the engine answers a profile read with.
      {PROFILE_NO_KEY, "status 86531 PROFILE_NO_KEY: the section has no such key"},
      // Nobody's.
      {99999, "status 99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(KalStatusText(c.status), c.text);
}

TEST(KalStatusText, AProgramsOwnTableComesFirst) {
  static constexpr MV_StatusText kOwn[] = {
      {CAL_NO_RIGHT, "ADM_REFUSED", "the administrator may not do this"},
      {99999, "ADM_ODD", "an odd status"},
  };
  EXPECT_EQ(KalStatusText(CAL_NO_RIGHT, kOwn), "status 78345 ADM_REFUSED: the administrator may not do this");
  EXPECT_EQ(KalStatusText(99999, kOwn), "status 99999 ADM_ODD: an odd status");
  EXPECT_EQ(KalStatusText(TR_ABORTED, kOwn), "status 71171 TR_ABORTED: the request was abandoned by one side");
}

}  // namespace
