/*
 * Holds the readable texts for status values in three constant tables, one each for the transport
 * and request protocol, the engine and the node connection protocol, and hands them out as spans.
 * The tables are private to the file, so the three accessor functions are the way in. Nothing is
 * searched, merged or copied here: a caller picks a table and looks through it itself. The data is
 * fixed at compile time, so no set-up call has to come first.
 */
#include "protocol/status_text.h"

#include "protocol/eng_status.h"
#include "protocol/snc_status.h"
#include "protocol/tr.h"
#include "protocol/trn.h"

namespace {

// Pairs a status with a short text, grouped by the layer that reports it. The array takes its
// length from the list, so a new line needs no other change. A text does not identify a status:
// TRN_NO_MEMORY and TR_NOMEM both read "out of memory", and both SOCK_FD_ACK_FAIL and
// SOCK_FD_SEND_FAIL speak of passing a connection. Not each entry means a broken conversation
// either: TR_NULL_STRING, for one, is returned after a list was read to its end. Two entries for
// one status would compile, so check for an existing one before adding.
constexpr MV_StatusText kTexts[] = {
    // Connection set-up.
    MV_STATUS_TEXT(TRN_NO_SERVICE, "no service name was given"),
    MV_STATUS_TEXT(TRN_HOST_LOOKUP, "the host name could not be looked up"),
    MV_STATUS_TEXT(TRN_SERVICE_NOT_FOUND, "the service is not in the installation's services file"),
    MV_STATUS_TEXT(TRN_SIGNAL_INSTALL, "the signal handlers could not be installed"),
    MV_STATUS_TEXT(TRN_NO_HOST, "no host was given, or this machine's name is unknown"),
    MV_STATUS_TEXT(TRN_CONNECT_FAILED, "nothing accepts connections at the server's address and port"),
    MV_STATUS_TEXT(TRN_SETSOCKOPT, "a socket option could not be set"),
    MV_STATUS_TEXT(TRN_BAD_KEEPALIVE, "the keep-alive option is invalid"),
    MV_STATUS_TEXT(TRN_BAD_LINGER, "the linger option is invalid"),
    MV_STATUS_TEXT(TRN_SOCKET_FILE, "no usable local pipe name was given"),
    MV_STATUS_TEXT(TRN_ROLE_TAKEN, "this thread is already a client or a server"),
    MV_STATUS_TEXT(TRN_MINBUF_ABOVE_MAXBUF, "the smallest buffer is larger than the largest"),
    MV_STATUS_TEXT(TRN_BAD_REUSEADDR, "the address reuse option is invalid"),
    MV_STATUS_TEXT(TRN_NOTHING_TO_LISTEN, "neither TCP nor the local pipe is to be listened on"),
    MV_STATUS_TEXT(TRN_NULL_HOST, "no host was given"),
    MV_STATUS_TEXT(TRN_NULL_HOSTENT, "the host has no address"),
    // TCP sockets.
    MV_STATUS_TEXT(SOCK_EOF, "the server closed the connection"),
    MV_STATUS_TEXT(SOCK_READ_FAIL, "reading from the connection failed"),
    MV_STATUS_TEXT(SOCK_WRITE_FAIL, "writing to the connection failed"),
    MV_STATUS_TEXT(SOCK_SELECT_FAIL, "waiting on the connection failed"),
    MV_STATUS_TEXT(SOCK_FD_ACK_FAIL, "passing a connection to another process failed"),
    MV_STATUS_TEXT(SOCK_FD_SEND_FAIL, "passing a connection to another process failed"),
    MV_STATUS_TEXT(SOCK_WRITE_TIMEOUT, "the server took no data in time"),
    MV_STATUS_TEXT(SOCK_READ_TIMEOUT, "the server did not answer in time"),
    MV_STATUS_TEXT(SOCK_FD_RECV_FAIL, "receiving a passed connection failed"),
    // Pipes.
    MV_STATUS_TEXT(PIPE_EOF, "the server closed the local pipe"),
    MV_STATUS_TEXT(PIPE_READ_FAIL, "reading from the local pipe failed"),
    MV_STATUS_TEXT(PIPE_WRITE_FAIL, "writing to the local pipe failed"),
    MV_STATUS_TEXT(PIPE_FD_EXCHANGE_FAIL, "passing a connection over the local pipe failed"),
    MV_STATUS_TEXT(PIPE_FD_SEND_FAIL, "passing a connection over the local pipe failed"),
    MV_STATUS_TEXT(PIPE_WRITE_TIMEOUT, "the server took no data from the local pipe in time"),
    MV_STATUS_TEXT(PIPE_READ_TIMEOUT, "the server did not answer on the local pipe in time"),
    MV_STATUS_TEXT(PIPE_FD_RECV_FAIL, "receiving a connection over the local pipe failed"),
    MV_STATUS_TEXT(PIPE_CREATE_FAIL, "the local pipe could not be opened"),
    MV_STATUS_TEXT(PIPE_CLOSE_FAIL, "the local pipe could not be closed"),
    // Descriptors.
    MV_STATUS_TEXT(TRN_NO_MEMORY, "out of memory"),
    MV_STATUS_TEXT(TRN_INVALID_DESC, "a connection or address is missing"),
    MV_STATUS_TEXT(TRN_WRONG_KIND, "the connection is neither TCP nor a local pipe"),
    MV_STATUS_TEXT(TRN_CREATE_FAIL, "a socket could not be made"),
    MV_STATUS_TEXT(TRN_CLOSE_SPARE_FAIL, "a spare descriptor could not be closed"),
    MV_STATUS_TEXT(TRN_SELECT_FAIL, "waiting on connections failed"),
    MV_STATUS_TEXT(TRN_ACCEPT_FAIL, "a connection could not be accepted"),
    MV_STATUS_TEXT(TRN_CONNECT_FAIL, "the server could not be reached"),
    MV_STATUS_TEXT(TRN_BIND_FAIL, "the address or port is in use, or not this machine's"),
    MV_STATUS_TEXT(TRN_LISTEN_FAIL, "listening on the socket failed"),
    MV_STATUS_TEXT(TRN_NO_OPTIONS, "no socket options were given"),
    MV_STATUS_TEXT(TRN_TIMEOUT, "no server answered on the local pipe in time; is it running?"),
    // The request protocol.
    MV_STATUS_TEXT(TR_END_OF_SESSION, "the conversation was closed"),
    MV_STATUS_TEXT(TR_ABORTED, "the request was abandoned by one side"),
    MV_STATUS_TEXT(TR_NOT_NULL, "the handle variable already holds a conversation"),
    MV_STATUS_TEXT(TR_BAD_BLOCKSIZE, "the two sides agree on no block size"),
    MV_STATUS_TEXT(TR_NULL_HANDLE, "there is no conversation"),
    MV_STATUS_TEXT(TR_BAD_CODE, "a message carried a code it should not"),
    MV_STATUS_TEXT(TR_ERROR_RESPONSE, "the other side answered with an error"),
    MV_STATUS_TEXT(TR_BAD_MODE, "the conversation's mode is invalid"),
    MV_STATUS_TEXT(TR_NOMEM, "out of memory"),
    MV_STATUS_TEXT(TR_NOT_SLAVE, "a server's step was taken by a client"),
    MV_STATUS_TEXT(TR_NOT_MASTER, "a client's step was taken by a server"),
    MV_STATUS_TEXT(TR_BAD_RESPONSE, "the answer's code is unknown"),
    MV_STATUS_TEXT(TR_IN_READ, "not allowed while a message is read"),
    MV_STATUS_TEXT(TR_DATA_LEFT, "data of the current message was left unread"),
    MV_STATUS_TEXT(TR_IN_WRITE, "not allowed while a message is written"),
    MV_STATUS_TEXT(TR_BAD_ACK, "the acknowledgement's code is unknown"),
    MV_STATUS_TEXT(TR_NO_TRANSACTION, "no request is in progress"),
    MV_STATUS_TEXT(TR_SHORT, "the message holds fewer data than were asked for"),
    MV_STATUS_TEXT(TR_OVERPUT, "more data were sent than announced"),
    MV_STATUS_TEXT(TR_TOO_LARGE, "a structure is larger than allowed"),
    MV_STATUS_TEXT(TR_ABORT_NO_TRANSACTION, "no request was in progress to abandon"),
    MV_STATUS_TEXT(TR_BAD_SYSTEM_BLOCKSIZE, "the system's block size is invalid"),
    MV_STATUS_TEXT(TR_STRING_TOO_BIG, "a text is longer than its buffer"),
    MV_STATUS_TEXT(TR_NULL_STRING, "a text was absent"),
    MV_STATUS_TEXT(TR_BAD_STRING, "a text is malformed"),
    MV_STATUS_TEXT(TR_STRUCT_TOO_BIG, "a structure is larger than its buffer"),
    MV_STATUS_TEXT(TR_BINARY_TOO_BIG, "binary data are larger than their buffer"),
    MV_STATUS_TEXT(TR_NOT_AF_UNIX, "connections pass only over a local pipe"),
    MV_STATUS_TEXT(TR_STRING_PTR_NULL, "a text's place is missing"),
    MV_STATUS_TEXT(TR_STRING_NOT_NULL, "a text's place is already taken"),
    MV_STATUS_TEXT(TR_ITEM_MISMATCH, "an item does not match its structure"),
};

// The engine's statuses a client sees, each under its one name.
constexpr MV_StatusText kEngTexts[] = {
#include "protocol/kal_wire_status_texts.inc"
};

// The node connection protocol's statuses.
constexpr MV_StatusText kSncTexts[] = {
#include "protocol/kal_snc_status_texts.inc"
};

}  // namespace

// The span refers to the static array itself, so it stays valid for the whole run, can be kept by
// the caller and must not be freed. The entries are const and nothing writes to them, so threads
// can read them without a lock.
std::span<const MV_StatusText> TrStatusTexts() { return kTexts; }

// Same lifetime as TrStatusTexts. The entries come from an included list that is pasted between
// the braces, so that list may hold nothing but initialisers separated by commas, and at least one
// of them, since an array cannot be empty.
std::span<const MV_StatusText> SncStatusTexts() { return kSncTexts; }

// Built like the node connection table, from its own included list. A status missing from that
// list is missing from the span too, with no fallback entry added here, so a caller has to cope
// with a value it does not find. For instance, TR_SHORT is in the first table and has to be looked
// up through TrStatusTexts.
std::span<const MV_StatusText> EngStatusTexts() { return kEngTexts; }
