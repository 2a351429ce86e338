#pragma once
// A small Kermit sender: one file, long data packets, type-1 block checks and control
// prefixing, no timers and no retransmission. It does no I/O of its own: the file is read
// and the line written through two callbacks, and the receiver's bytes are fed in by the
// caller. Any NAK, broken sequence or malformed reply ends the transfer with failure.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MARK 0x01
#define KERMIT_END 0x0D
#define KERMIT_QCTL '#'

// The name the receiver is given, whatever the file is called on our side.
#define KERMIT_FILE_NAME "FIRMWA.RPS"

#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH (95u * 95u - 1u)

typedef struct {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} kermit_packet_header_t;

typedef struct {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} kermit_packet_ext_header_t;

typedef struct {
    uint8_t checksum;
    uint8_t end;
} kermit_packet_footer_t;

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

// The data field of the Send-Init packet and of its ACK, one character each.
typedef struct {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

typedef struct {
    // Bytes read into `buffer` (at most `size`), 0 at the end of the file, below 0 on error.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    // Bytes handed to the line; anything but `size` fails the transfer.
    int32_t (*comms_send)(void* context, const uint8_t* data, size_t size);
} kermit_io_t;

typedef struct {
    uint8_t* data;
    int32_t sz;
} kermit_packet_t;

typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

// The reply being received.
typedef struct {
    kermit_packet_t* contents; // data field of the reply, or nothing
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint32_t len;      // data bytes still expected
    uint16_t checksum; // the received block check, unchar'ed
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;     // largest LEN of a normal packet
    uint32_t max_ext_packet_length; // largest extended length (data plus block check)
    uint8_t seq_counter;            // sequence number of the next packet built
    kermit_io_t io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
} kermit_t;

kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);

void kermit_reset_state(kermit_t* kermit);

// Sends the Send-Init packet; true when all of it went to the line.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

// Feeds the receiver's bytes in order; false at the first byte that fails the transfer.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);

bool kermit_is_active(const kermit_t* kermit);

// Block check type 1 over `length` bytes.
uint8_t kermit_checksum(const uint8_t* data, size_t length);

// Complete packets (mark to end of line); each takes the next sequence number.
kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length);
kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                          size_t length);
void kermit_packet_free(kermit_packet_t* packet);

#ifdef __cplusplus
}
#endif
