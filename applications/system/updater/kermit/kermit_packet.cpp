// Building packets: normal and extended-length framing with type-1 block checks.

#include "kermit.h"
#include "kermit_i.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vesk/core/vesk_check.h>

namespace {

// Hands out the current counter and advances it modulo 64, so numbers run 0 to 63 and wrap: a
// counter of 63 yields 63 and leaves 0. After tochar, every sequence character is printable (32 to
// 95).
uint8_t kermit_next_seq(kermit_t* kermit) {
    const uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1u) % KERMIT_SEQ_MODULO);
    return seq;
}

// Data, block check over everything after the mark, end of line.
void kermit_packet_finish(kermit_packet_t* packet, size_t header_size, const uint8_t* data, size_t length) {
    // With no data the copy is skipped, so the null pointer that kermit_create_packet allows for
    // length 0 never reaches memcpy.
    if(length > 0) {
        memcpy(packet->data + header_size, data, length);
    }
    auto* footer = reinterpret_cast<kermit_packet_footer_t*>(packet->data + header_size + length);
    // The mark is left out of the block check. For a normal packet with 2 data bytes, it covers
    // LEN, SEQ, TYPE and the 2 data bytes: 4 - 1 + 2 = 5 bytes.
    footer->checksum = kermit_checksum(packet->data + 1, header_size - 1 + length);
    footer->end = KERMIT_END;
}

} // namespace

// The data block is not set for size 0. Both builders below ask for at least a header plus a
// footer, so they never pass 0.
kermit_packet_t* kermit_packet_alloc(size_t size) {
    auto* packet = static_cast<kermit_packet_t*>(malloc(sizeof(kermit_packet_t)));
    if(size > 0) {
        packet->data = static_cast<uint8_t*>(malloc(size));
    }
    packet->sz = static_cast<int32_t>(size);
    return packet;
}

uint32_t kermit_sum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) {
        sum += data[i];
    }
    return sum;
}

// Folds bits 6 and 7 of the sum into its low six bits. For sum 200: 200/64 = 3, 3 % 4 = 3, 203 %
// 64 = 11, and tochar gives 43 ('+'). The result is always printable (32 to 95).
uint8_t kermit_check_of_sum(uint32_t sum) {
    return kermit_tochar(static_cast<uint8_t>((sum + ((sum / 64u) % 4u)) % 64u));
}

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    return kermit_check_of_sum(kermit_sum(data, length));
}

kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length) {
    vesk_check(kermit);
    // LEN counts the sequence, type, data and check characters.
    vesk_check(length + 3u <= kermit->max_packet_length);
    vesk_check(data || length == 0);

    kermit_packet_t* packet =
        kermit_packet_alloc(sizeof(kermit_packet_header_t) + length + sizeof(kermit_packet_footer_t));
    auto* header = reinterpret_cast<kermit_packet_header_t*>(packet->data);
    header->mark = KERMIT_MARK;
    // For 10 data bytes, LEN is 13, sent as character 45.
    header->length = kermit_tochar(static_cast<uint8_t>(length + 3u));
    header->seq = kermit_tochar(kermit_next_seq(kermit));
    header->type = static_cast<uint8_t>(type);
    kermit_packet_finish(packet, sizeof(kermit_packet_header_t), data, length);
    return packet;
}

kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data,
                                          size_t length) {
    vesk_check(kermit);
    // Unlike a normal packet, an extended one needs a data pointer even when it carries no data.
    vesk_check(data);
    // The extended length counts the data and the check character.
    vesk_check(length + 1u <= kermit->max_ext_packet_length);

    const size_t ext_length = length + 1u;
    kermit_packet_t* packet =
        kermit_packet_alloc(sizeof(kermit_packet_ext_header_t) + length + sizeof(kermit_packet_footer_t));
    auto* header = reinterpret_cast<kermit_packet_ext_header_t*>(packet->data);
    header->mark = KERMIT_MARK;
    header->blank = kermit_tochar(0);
    header->seq = kermit_tochar(kermit_next_seq(kermit));
    header->type = static_cast<uint8_t>(type);
    // The extended length is split into base-95 digits. For 999 data bytes, ext_length is 1000,
    // which gives 10 and 50, sent as 42 and 82. The largest allowed value, 9024, gives 94 and 94.
    header->length1 = kermit_tochar(static_cast<uint8_t>(ext_length / 95u));
    header->length2 = kermit_tochar(static_cast<uint8_t>(ext_length % 95u));
    // The header check covers the 5 bytes from blank to length2. The later block check in
    // kermit_packet_finish also covers this header check byte.
    header->header_checksum =
        kermit_checksum(packet->data + 1, offsetof(kermit_packet_ext_header_t, header_checksum) - 1);
    kermit_packet_finish(packet, sizeof(kermit_packet_ext_header_t), data, length);
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    if(!packet) {
        return;
    }
    free(packet->data);
    free(packet);
}
