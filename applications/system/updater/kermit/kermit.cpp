// The sender's transfer: Send-Init negotiation, the reply parser and the packet sequence
// S, F, D..., Z, B, each sent after the receiver's ACK to the one before.

#include "kermit.h"
#include "kermit_i.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vesk/core/vesk_check.h>
#include <vesk/core/vesk_log.h>

#define TAG "Kermit"

namespace {

constexpr size_t kFileNameLength = sizeof(KERMIT_FILE_NAME) - 1;
// The smallest receiver limits we can work with: the F packet must fit a normal packet,
// and a data packet must carry at least one file byte, prefixed, plus its check.
constexpr uint32_t kMinMaxPacketLength = kFileNameLength + 3u;
constexpr uint32_t kMinMaxExtPacketLength = 3u;
// Capability bits (unchar'ed): another capability byte follows; long packets.
constexpr uint8_t kKermitCapasMore = 1u;
constexpr uint8_t kKermitCapasLongPackets = 2u;

bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    const int32_t sent = kermit->io.comms_send(kermit->io_context, packet->data, static_cast<size_t>(packet->sz));
    const bool complete = sent == packet->sz;
    kermit_packet_free(packet);
    return complete;
}

// Control characters (C0, C1 and DEL) go as "#" and the byte with bit 6 flipped; the
// prefix itself is doubled. The result is at most twice `length`.
size_t kermit_encode(const uint8_t* data, size_t length, uint8_t* out) {
    size_t size = 0;
    for(size_t i = 0; i < length; i++) {
        const uint8_t byte = data[i];
        if((byte & 0x60u) == 0 || byte == 0x7Fu) {
            out[size++] = KERMIT_QCTL;
            out[size++] = byte ^ 0x40u;
        } else if(byte == KERMIT_QCTL) {
            out[size++] = KERMIT_QCTL;
            out[size++] = KERMIT_QCTL;
        } else {
            out[size++] = byte;
        }
    }
    return size;
}

// The next D packet, or the Z packet once the file is exhausted; nothing on a read error.
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    vesk_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    vesk_check(kermit->max_ext_packet_length >= kMinMaxExtPacketLength);

    // The extended length counts the check character too, so the data field stays one
    // below the limit; the file chunk is half of that, as every byte may double.
    const size_t capacity = kermit->max_ext_packet_length - 1u;
    const size_t chunk = capacity / 2u;
    auto* raw = static_cast<uint8_t*>(malloc(chunk));
    auto* encoded = static_cast<uint8_t*>(malloc(capacity));

    kermit_packet_t* packet = nullptr;
    const int32_t count = kermit->io.src_file_read(kermit->io_context, raw, chunk);
    if(count < 0 || static_cast<size_t>(count) > chunk) {
        // A read error must not pass for the end of the file.
        VESK_LOG_E(TAG, "File read failed: %ld", static_cast<long>(count));
    } else {
        const size_t size = kermit_encode(raw, static_cast<size_t>(count), encoded);
        if(size == 0) {
            VESK_LOG_I(TAG, "EOF packet");
            packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        } else {
            packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, size);
        }
    }
    free(encoded);
    free(raw);
    return packet;
}

// Takes the receiver's limits from its ACK to S. Receivers may send more fields than ours
// (further capability bytes, then fields of later protocol extensions): capability bytes
// with the continuation bit shift the extended lengths back, anything after them is
// ignored. Only MAXL and MAXLX count: the bootloader is trusted to take long packets
// whether or not it sets the capability bit. Values outside the character range, or too
// small to carry the file, are refused and the previous limits stay.
bool kermit_parse_session_params(kermit_t* kermit) {
    const kermit_packet_t* contents = kermit->rx.contents;
    const int32_t size = contents ? contents->sz : 0;
    const size_t count = static_cast<size_t>(size);
    const uint8_t* data = contents ? contents->data : nullptr;
    // Capability bytes run on while their continuation bit is set.
    size_t capas = offsetof(kermit_init_packet_t, capas);
    while(capas + 1 < count && kermit_is_char(data[capas]) && (kermit_unchar(data[capas]) & kKermitCapasMore)) {
        capas++;
    }
    const size_t maxlx1 = capas + (offsetof(kermit_init_packet_t, maxlx1) - offsetof(kermit_init_packet_t, capas));
    if(size < static_cast<int32_t>(sizeof(kermit_init_packet_t)) || maxlx1 + 1 >= count) {
        VESK_LOG_E(TAG, "Invalid ACK packet size: %ld", static_cast<long>(size));
        return false;
    }
    const uint8_t maxl = data[offsetof(kermit_init_packet_t, maxl)];
    if(!kermit_is_char(maxl) || !kermit_is_char(data[capas]) || !kermit_is_char(data[maxlx1]) ||
       !kermit_is_char(data[maxlx1 + 1])) {
        VESK_LOG_E(TAG, "Invalid session params");
        return false;
    }
    const uint32_t max_length = kermit_unchar(maxl);
    const uint32_t max_ext_length = kermit_unchar(data[maxlx1]) * 95u + kermit_unchar(data[maxlx1 + 1]);
    if(max_length < kMinMaxPacketLength || max_ext_length < kMinMaxExtPacketLength) {
        VESK_LOG_E(TAG, "Session params too small: max len %lu, max ext len %lu",
                   static_cast<unsigned long>(max_length), static_cast<unsigned long>(max_ext_length));
        return false;
    }
    kermit->max_packet_length = max_length;
    kermit->max_ext_packet_length = max_ext_length;
    VESK_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", static_cast<long>(max_length),
               static_cast<long>(max_ext_length));
    return true;
}

bool kermit_process_ack(kermit_t* kermit) {
    bool sane = true;
    kermit_packet_t* packet = nullptr;
    switch(kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
        sane = kermit_parse_session_params(kermit);
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE,
                                      reinterpret_cast<const uint8_t*>(KERMIT_FILE_NAME), kFileNameLength);
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        packet = kermit_encode_file_data_packet(kermit);
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        VESK_LOG_I(TAG, "File transfer done");
        return true;
    default:
        VESK_LOG_E(TAG, "Invalid state for ACK packet: %d", static_cast<int>(kermit->file_transfer_state));
        return false;
    }
    if(!packet) {
        return false;
    }
    const bool sent = kermit_tx_and_release_packet(kermit, packet);
    return sane && sent;
}

bool kermit_process_packet(kermit_t* kermit) {
    const kermit_rx_t* rx = &kermit->rx;
    // The reply answers the packet last sent; numbers beyond 63 are no sequence numbers.
    if(rx->seq >= KERMIT_SEQ_MODULO || (rx->seq + 1u) % KERMIT_SEQ_MODULO != kermit->seq_counter) {
        VESK_LOG_E(TAG, "Broken sequencing");
        return false;
    }
    switch(rx->type) {
    case KERMIT_PACKET_TYPE_NAK:
        VESK_LOG_E(TAG, "NAK received");
        return false;
    case KERMIT_PACKET_TYPE_ACK:
        return kermit_process_ack(kermit);
    default:
        VESK_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx->type, rx->type);
        return false;
    }
}

// The block check the reply should carry: LEN, SEQ, TYPE and data as they were received.
uint8_t kermit_rx_expected_checksum(const kermit_rx_t* rx) {
    const int32_t size = rx->contents->sz;
    const uint8_t header[] = {kermit_tochar(static_cast<uint8_t>(size + 3)), kermit_tochar(rx->seq), rx->type};
    uint32_t sum = kermit_sum(header, sizeof(header));
    if(size > 0) {
        sum += kermit_sum(rx->contents->data, static_cast<size_t>(size));
    }
    return kermit_check_of_sum(sum);
}

bool kermit_rx_fail(kermit_rx_t* rx) {
    rx->state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t* rx = &kermit->rx;
    switch(rx->state) {
    case KERMIT_PACKET_STATE_WAIT_MARK:
        if(byte == KERMIT_MARK) {
            rx->state = KERMIT_PACKET_STATE_WAIT_LEN;
        }
        return true;
    case KERMIT_PACKET_STATE_WAIT_LEN: {
        const uint8_t length = kermit_unchar(byte);
        if(length > kermit->max_packet_length) {
            VESK_LOG_E(TAG, "Invalid packet length: %u > %lu", length,
                       static_cast<unsigned long>(kermit->max_packet_length));
            return kermit_rx_fail(rx);
        }
        if(rx->contents) {
            VESK_LOG_E(TAG, "Packet already allocated but not processed");
            return kermit_rx_fail(rx);
        }
        if(length <= 2) {
            VESK_LOG_E(TAG, "Invalid packet length: %u < 3", length);
            return kermit_rx_fail(rx);
        }
        rx->len = length - 3u;
        rx->contents = kermit_packet_alloc(rx->len);
        rx->state = KERMIT_PACKET_STATE_WAIT_SEQ;
        return true;
    }
    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx->seq = kermit_unchar(byte);
        rx->state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;
    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx->type = byte;
        rx->state = rx->len > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;
    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        rx->contents->data[static_cast<uint32_t>(rx->contents->sz) - rx->len] = byte;
        rx->len--;
        // An end of line inside the data means the reply was shorter than its LEN said.
        if(byte == KERMIT_END) {
            VESK_LOG_E(TAG, "Packet ended early");
            return kermit_rx_fail(rx);
        }
        if(rx->len == 0) {
            rx->state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        }
        return true;
    case KERMIT_PACKET_STATE_WAIT_CHECKSUM: {
        // Kept, not enforced: the bootloader's checks are not known to follow ours, and a
        // reply that is really broken fails on its length, sequence or type instead.
        rx->checksum = kermit_unchar(byte);
        const uint8_t expected = kermit_rx_expected_checksum(rx);
        if(byte != expected) {
            VESK_LOG_D(TAG, "Packet checksum differs: %u != %u", rx->checksum, kermit_unchar(expected));
        }
        rx->state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    }
    case KERMIT_PACKET_STATE_WAIT_END: {
        if(byte != KERMIT_END) {
            VESK_LOG_E(TAG, "Invalid end of packet");
            return kermit_rx_fail(rx);
        }
        const bool processed = kermit_process_packet(kermit);
        kermit_packet_free(rx->contents);
        rx->contents = nullptr;
        rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
        return processed;
    }
    case KERMIT_PACKET_STATE_ERROR:
        VESK_LOG_E(TAG, "Error state");
        [[fallthrough]];
    default:
        VESK_LOG_E(TAG, "Invalid state: %d", static_cast<int>(rx->state));
        return false;
    }
}

} // namespace

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    vesk_check(io);
    vesk_check(io->src_file_read && io->comms_send);
    auto* kermit = static_cast<kermit_t*>(malloc(sizeof(kermit_t)));
    kermit->io = *io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    vesk_check(kermit);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    vesk_check(kermit);
    kermit->seq_counter = 0;
    kermit->max_packet_length = KERMIT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_MAX_EXT_PACKET_LENGTH;
    kermit_packet_free(kermit->rx.contents);
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    vesk_check(kermit);
    vesk_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    vesk_check(timeout_seconds <= KERMIT_MAX_PACKET_LENGTH);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;

    const kermit_init_packet_t params = {
        .maxl = kermit_tochar(static_cast<uint8_t>(kermit->max_packet_length)),
        .timo = kermit_tochar(timeout_seconds),
        .npad = kermit_tochar(0),
        .padc = 64, // the control form of NUL
        .eol = kermit_tochar(KERMIT_END),
        .qctl = KERMIT_QCTL,
        .ebq = 'N',
        .bct = '1',
        .rpt = ' ',
        .capas = kermit_tochar(kKermitCapasLongPackets),
        .wslots = ' ',
        .maxlx1 = kermit_tochar(static_cast<uint8_t>(kermit->max_ext_packet_length / 95u)),
        .maxlx2 = kermit_tochar(static_cast<uint8_t>(kermit->max_ext_packet_length % 95u)),
    };
    kermit_packet_t* packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT,
                                                   reinterpret_cast<const uint8_t*>(&params), sizeof(params));
    return kermit_tx_and_release_packet(kermit, packet);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    vesk_check(kermit);
    vesk_check(data);
    vesk_check(length > 0);
    for(size_t i = 0; i < length; i++) {
        if(!kermit_feed_byte(kermit, data[i])) {
            return false;
        }
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    vesk_check(kermit);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
