// Item passwords.

#include "client/passwords.h"

#include "client/status.h"
#include "client_internal.h"

using kalclient::Request;
using kalclient::Trh;

namespace {

// Stands for an old password the caller does not know: fifteen characters
// that no password of sixteen bytes with its NUL can be, as the engine
// stores none with a control character.
constexpr const char* kNoOldPassword = "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01";

// Sends a request whose answer is one flag byte. put and get are the texts for a failed sending
// and a failed reading. out must not be null: it is written whatever the status.
MV_Status ByteRequest(BaseAccess* ba, kalclient::RequestCode code, std::initializer_list<TrPutItem> in,
                      std::uint8_t* out, const char* put, const char* get) {
  // Starts at 0, so a call that fails before the flag is read hands back 0.
  std::uint8_t b = 0;
  const MV_Status st = Request(Trh(ba), code, in, {TrGetStruct(I_FLAG, &b)}, put, get);
  *out = b;
  return st;
}

}  // namespace

MV_Status ItemPassWordChange(BaseAccess* ba, std::uint32_t mode, const XItemId* item, const char* oldPassword,
                             const char* newPassword) {
  // A null new password means that the item shall need none, which is a request of its own. This
  // comes before the placeholder is chosen, so the other call gets the old password as the caller
  // gave it.
  if (newPassword == nullptr) return ItemPassWordSetNotRequired(ba, mode, item, oldPassword);
  // Null and empty differ here: null sends the placeholder for an unknown password, while "" is
  // sent as it is.
  const char* old = oldPassword != nullptr ? oldPassword : kNoOldPassword;
  return Request(Trh(ba), REQ_dbItemPassWordChange,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item), TrPutString(old),
                  TrPutString(newPassword)},
                 {}, "ItemPassWordChange: PutTrRequestVarg(...)", "ItemPassWordChange: GetTrRequestVarg");
}

MV_Status ItemPassWordValid(BaseAccess* ba, std::uint32_t mode, const XItemId* item, const char* password,
                            std::uint8_t* valid) {
  // A null password is asked about as an empty one. The verdict arrives in valid; the returned
  // status tells whether the question itself went through.
  return ByteRequest(ba, REQ_dbItemPassWordValid,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item),
                      TrPutString(password != nullptr ? password : "")},
                     valid, "ItemPassWordValid: GetTrResponse(...)", "ItemPassWordValid: GetTrResponseVarg");
}

MV_Status ItemPassWordRequired(BaseAccess* ba, std::uint32_t mode, const XItemId* item, std::uint8_t* required) {
  return ByteRequest(ba, REQ_dbItemPassWordRequired, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)},
                     required, "ItemPassWordReqired: PutTrRequestVarg(...)",
                     "ItemPassWordRequired GetTrResponseVarg(...)");
}

MV_Status ItemPassWordSetNotRequired(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                     const char* password) {
  // Unlike in ItemPassWordChange, a null password goes out as an empty text and not as the
  // placeholder.
  return Request(Trh(ba), REQ_dbItemPassWordSetNotRequired,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item),
                  TrPutString(password != nullptr ? password : "")},
                 {}, "ItemPassWordSetNotRequired: GetTrResponseVarg(...)",
                 "ItemPassWordSetNotRequired: GetTrRequestVarg(...)");
}

MV_Status ItemPassWordChgSysopCanSet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, const char* password,
                                     std::uint8_t mayChange) {
  // Any nonzero value is brought to 1, so a caller's 7 goes out as 1.
  const std::uint8_t flag = mayChange != 0 ? 1 : 0;
  return Request(Trh(ba), REQ_dbItemPassWordChgSysopCanSet,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item),
                  TrPutString(password != nullptr ? password : ""), TrPutStruct(I_FLAG, &flag)},
                 {}, "ItemPassWordChgSysopCanSet: PutTrRequestVarg(...)",
                 "ItemPassWordChgSysopCanSet:GetTrResponseVarg(...)");
}

MV_Status ItemPassWordChgSysopCanGet(BaseAccess* ba, std::uint32_t mode, const XItemId* item,
                                     std::uint8_t* mayChange) {
  return ByteRequest(ba, REQ_dbItemPassWordChgSysopCanGet,
                     {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XITEMID, item)}, mayChange,
                     "ItemPassWordChgSysopCanGet: PutTrRequestVarg(...)",
                     "ItemPassWordChgSysopCanGet:GetTrResponseVarg(...)");
}

// Changes the password with a null old one, so the placeholder is sent. A null newPassword ends up
// in ItemPassWordSetNotRequired instead.
MV_Status ItemPassWordSet(BaseAccess* ba, std::uint32_t mode, const XItemId* item, const char* newPassword) {
  const MV_Status st = ItemPassWordChange(ba, mode, item, nullptr, newPassword);
  // This one status is renamed for callers of the setter; the others pass unchanged.
  return st == CAL_BAD_PASSWORD_TEXT ? MV_Status{KAL_PASSWORD_TOO_LONG} : st;
}
