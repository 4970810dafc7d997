#include "client/status_text.h"

#include "client/status.h"
#include "protocol/status_text.h"

namespace {

constexpr MV_StatusText kTexts[] = {
    MV_STATUS_TEXT(KAL_WORK_BUFFER, "no work buffer could be had to expand the format"),
    MV_STATUS_TEXT(KAL_LIST_ADD_FAILED, "a received record could not be added to a list"),
    MV_STATUS_TEXT(KAL_OTHER_ITEM, "the engine answered with another item than the one asked for"),
    MV_STATUS_TEXT(KAL_BAD_LIST, "a list has the wrong shape or cannot be made"),
    MV_STATUS_TEXT(KAL_INI_NAME_TOO_LONG, "the file name is 256 characters or longer"),
    MV_STATUS_TEXT(KAL_SECTION_TOO_LONG, "the section name is 32 characters or longer"),
    MV_STATUS_TEXT(KAL_NO_MEMORY, "out of memory for the base access"),
    MV_STATUS_TEXT(KAL_BAD_BLOCK, "the base access is damaged or not this library's"),
    MV_STATUS_TEXT(KAL_HOST_TOO_LONG, "the host name is 100 characters or longer"),
    MV_STATUS_TEXT(KAL_BA_NOT_NULL, "the base access variable already holds a base access"),
    MV_STATUS_TEXT(KAL_NO_ATTACHED_FILE, "the file to send cannot be opened"),
    MV_STATUS_TEXT(KAL_NO_EVENT_ID, "no event id was given"),
    MV_STATUS_TEXT(KAL_BAD_ITEM_LIST, "the item list cannot be read"),
    MV_STATUS_TEXT(KAL_ITEM_LIST_ID_SIZE, "the item list's ids are not item ids"),
    MV_STATUS_TEXT(KAL_FILEIO_ZERO, "the file transfer size (FileIoAreaSize) is 0"),
    MV_STATUS_TEXT(KAL_TRANSFER_NOMEM, "out of memory for the transfer buffer"),
    MV_STATUS_TEXT(KAL_FILE_READ, "reading the file to send failed"),
    MV_STATUS_TEXT(KAL_ATTEND_LIST, "the attendance list cannot be made"),
    MV_STATUS_TEXT(KAL_EVENT_LIST, "the event or occurrence list cannot be made"),
    MV_STATUS_TEXT(KAL_NO_EVENT, "no event record was given"),
    MV_STATUS_TEXT(KAL_NO_BASE_ACCESS, "no base access was given"),
    MV_STATUS_TEXT(KAL_FILE_CREATE, "the received file cannot be created"),
    MV_STATUS_TEXT(KAL_FILE_WRITE, "the received file cannot be written"),
    MV_STATUS_TEXT(KAL_FILE_CLOSE, "the received file cannot be closed"),
    MV_STATUS_TEXT(KAL_BUFFER_TOO_SMALL, "the buffer is smaller than the stream"),
    MV_STATUS_TEXT(KAL_GROUP_LIST, "the group list has the wrong shape"),
    MV_STATUS_TEXT(KAL_PASSWORD_TOO_LONG, "the new password is too long"),
    MV_STATUS_TEXT(KAL_MEMBER_LIST, "the member list is missing or cannot be read"),
    MV_STATUS_TEXT(KAL_MEMBER_LIST_SIZE, "the member list does not hold member records"),
    MV_STATUS_TEXT(KAL_GROUP_ADD_MODE, "the mode of adding members is neither 1 nor 2"),
    MV_STATUS_TEXT(KAL_INSTANCE_LIST, "the occurrence list cannot be read"),
    MV_STATUS_TEXT(KAL_INSTANCE_LIST_EMPTY, "the occurrence list is empty"),
    MV_STATUS_TEXT(KAL_LITE_INSTANCES,
                   "the occurrence list and its time list differ, or its ids are not occurrence ids"),
    MV_STATUS_TEXT(KAL_NO_HOST, "no host was given and the initialisation file names none"),
    MV_STATUS_TEXT(KAL_FORMAT_BAD, "the format ends in a backslash or holds an unknown code"),
    MV_STATUS_TEXT(KAL_FORMAT_NO_ROOM, "the expanded format does not fit the buffer"),
    MV_STATUS_TEXT(KAL_ECHO_LENGTH, "the engine echoed another length than was sent"),
    MV_STATUS_TEXT(KAL_NET_NOT_READY, "the network is not ready"),
    MV_STATUS_TEXT(KAL_NET_VERSION, "the network library is of another version"),
    MV_STATUS_TEXT(KAL_NET_INVALID, "the network library refused the call"),
    MV_STATUS_TEXT(KAL_NET_CLEANUP, "the network library could not be closed"),
    MV_STATUS_TEXT(KAL_SUBSYSTEM, "the subsystem is not the calendar engine"),
    MV_STATUS_TEXT(KAL_ENGINE_TOO_OLD, "the engine is older than A.01.15"),
    MV_STATUS_TEXT(KAL_NO_SETID_PTR, "no place was given for the result set's id"),
    MV_STATUS_TEXT(KAL_NULL_HANDLE, "there is no conversation with the engine"),
    MV_STATUS_TEXT(KAL_LITE_ATTENDANCES, "the attendance list and its time list differ"),
    MV_STATUS_TEXT(KAL_NET_UNEXPECTED, "the network library failed unexpectedly"),
    MV_STATUS_TEXT(KAL_NOT_CONNECTED, "the base access has no connection to the engine"),
    MV_STATUS_TEXT(KAL_NODE_NOT_DECIMAL, "the node id is not a decimal number"),
    MV_STATUS_TEXT(KAL_NODE_TOO_LARGE, "the node id is larger than 65535"),
    MV_STATUS_TEXT(KAL_NODE_EMPTY, "no node id was given"),
    MV_STATUS_TEXT(KAL_NO_ITEM_ID_LIST, "no item id list was given"),
    MV_STATUS_TEXT(KAL_OCC_EMPTY, "the event has no occurrence"),
    MV_STATUS_TEXT(KAL_OCC_MISSING, "the event's occurrence list is missing or cannot be read"),
    MV_STATUS_TEXT(KAL_OCC_TOO_LARGE, "the event has more than 65535 occurrences"),
    MV_STATUS_TEXT(KAL_VERSION_OLDER, "the component is older than the version asked for"),
    MV_STATUS_TEXT(KAL_FORMAT_MISSING, "no format or no buffer was given"),
    MV_STATUS_TEXT(KAL_SCRAMBLE_NOMEM, "out of memory for the scrambled password"),
    MV_STATUS_TEXT(KAL_BAD_REPLY, "the engine's answer does not hold what it counts"),
    MV_STATUS_TEXT(KAL_TEXT_TOO_LONG, "a text is longer than its field"),
    MV_STATUS_TEXT(KAL_BAD_FILE_NAME, "the engine named a file that is not a plain file name"),
    MV_STATUS_TEXT(KAL_NOT_SERVED,
                   "the engine did not answer the request: it does not serve it, or could not begin "
                   "its answer (its log says which)"),
    MV_STATUS_TEXT(KAL_SIZE_NO_FILE, "the file cannot be opened"),
    MV_STATUS_TEXT(KAL_SIZE_NULL_PATH, "no file name was given"),
    MV_STATUS_TEXT(KAL_SIZE_NO_END, "the file's size cannot be had, or is 4 GiB or more"),
    MV_STATUS_TEXT(KAL_SYNCHKEY_BAD, "the synchronisation key or one of its halves is missing or too long"),
    MV_STATUS_TEXT(KAL_NO_REMINDER, "there is no reminder"),
    MV_STATUS_TEXT(KAL_TRN_PAIR_UNSUPPORTED, "connected descriptor pairs are not made by this system"),
};

}  // namespace

std::span<const MV_StatusText> KalClientStatusTexts() { return kTexts; }

std::string KalStatusText(MV_Status st, std::span<const MV_StatusText> more) {
  return MV_StatusDescribe(st, {more, KalClientStatusTexts(), EngStatusTexts(), TrStatusTexts(),
                                MV_BaseStatusTexts()});
}
