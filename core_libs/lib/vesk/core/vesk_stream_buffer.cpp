/*
 * Wraps a kernel stream buffer built in one heap block: the VeskStreamBuffer header, whose first
 * member is the kernel container so the block address is the handle, followed by size + 1 bytes of
 * storage. Send and receive share one transfer template. It uses the interrupt call, which never
 * waits, or the thread call with the timeout, and returns the bytes moved. Afterwards, send
 * notifies the event-loop link with In only once the bytes present reach trigger_level, and
 * receive notifies it with Out whenever anything was read. The exported contract reports whether
 * bytes are present and whether space remains. Alloc and free are checked against interrupt
 * context, and free also checks that the link has no subscribers.
 */
#include "vesk_stream_buffer.h"

#include <FreeRTOS.h>
#include <stream_buffer.h>

#include "vesk_check.h"
#include "vesk_event_loop_link.h"
#include "vesk_kernel.h"
#include "vesk_memmgr.h"

struct VeskStreamBuffer {
    StaticStreamBuffer_t container;
    VeskEventLoopLink event_loop_link;
    // Kept so that send applies to event-loop notifications the same threshold the kernel applies
    // to waking a blocked reader.
    size_t trigger_level;
    // size + 1 bytes of storage follow in the same allocation: the kernel keeps one byte free.
};

namespace {

StreamBufferHandle_t handle(VeskStreamBuffer* buffer) {
    return reinterpret_cast<StreamBufferHandle_t>(buffer);
}

uint8_t* storage(VeskStreamBuffer* buffer) {
    return reinterpret_cast<uint8_t*>(buffer + 1);
}

VeskEventLoopLink* get_link(void* object) {
    return &static_cast<VeskStreamBuffer*>(object)->event_loop_link;
}

bool get_level(void* object, VeskEventLoopEvent event) {
    auto* buffer = static_cast<VeskStreamBuffer*>(object);
    return vesk_event_loop_link_level(event, xStreamBufferBytesAvailable(handle(buffer)) > 0,
                                      xStreamBufferSpacesAvailable(handle(buffer)) > 0);
}

} // namespace

const VeskEventLoopContract vesk_stream_buffer_event_loop_contract = {get_link, get_level};

VeskStreamBuffer* vesk_stream_buffer_alloc(size_t size, size_t trigger_level) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // The bound keeps sizeof(VeskStreamBuffer) + size + 1 from wrapping in the allocation below.
    vesk_check(size > 0 && size < SIZE_MAX - sizeof(VeskStreamBuffer) - 1);
    // For example, size 100 asks for the header plus 101 bytes.
    auto* buffer = static_cast<VeskStreamBuffer*>(malloc(sizeof(VeskStreamBuffer) + size + 1));
    buffer->trigger_level = trigger_level;
    // Passing size + 1 makes the usable capacity exactly size, since the kernel keeps one byte
    // unused.
    vesk_check(xStreamBufferCreateStatic(size + 1, trigger_level, storage(buffer), &buffer->container) ==
               handle(buffer));
    return buffer;
}

void vesk_stream_buffer_free(VeskStreamBuffer* buffer) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    vesk_check(buffer);
    vesk_event_loop_link_check_unsubscribed(&buffer->event_loop_link);
    vStreamBufferDelete(handle(buffer));
    free(buffer);
}

namespace {

// Send and receive differ only in the kernel calls; an interrupt never waits.
template <typename Data, typename FromIsr, typename FromThread>
size_t transfer(VeskStreamBuffer* buffer, Data data, size_t length, uint32_t timeout, FromIsr from_isr,
                FromThread from_thread) {
    vesk_check(buffer);
    // A null pointer is allowed only together with zero length.
    vesk_check(data || !length);
    if(vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        // May move fewer than length bytes, including none, because the interrupt path never
        // waits.
        const size_t moved = from_isr(handle(buffer), data, length, &woken);
        portYIELD_FROM_ISR(woken);
        return moved;
    }
    return from_thread(handle(buffer), data, length, timeout);
}

} // namespace

size_t vesk_stream_buffer_send(VeskStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    const size_t sent = transfer(
        buffer, data, length, timeout,
        [](StreamBufferHandle_t b, const void* d, size_t n, BaseType_t* woken) {
            return xStreamBufferSendFromISR(b, d, n, woken);
        },
        [](StreamBufferHandle_t b, const void* d, size_t n, uint32_t wait) {
            return xStreamBufferSend(b, d, n, wait);
        });
    // With trigger_level 10, sending 4 bytes into an empty buffer notifies nothing, and a
    // following send of 6 brings the total to 10 and notifies. A trigger_level of 0 makes every
    // nonzero send notify.
    if(sent > 0 && vesk_stream_buffer_bytes_available(buffer) >= buffer->trigger_level) {
        vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventIn);
    }
    return sent;
}

size_t vesk_stream_buffer_receive(VeskStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    const size_t received = transfer(
        buffer, data, length, timeout,
        [](StreamBufferHandle_t b, void* d, size_t n, BaseType_t* woken) {
            return xStreamBufferReceiveFromISR(b, d, n, woken);
        },
        [](StreamBufferHandle_t b, void* d, size_t n, uint32_t wait) { return xStreamBufferReceive(b, d, n, wait); });
    // Any read frees space, so the Out event is sent whatever the amount.
    if(received > 0) {
        vesk_event_loop_link_notify(&buffer->event_loop_link, VeskEventLoopEventOut);
    }
    return received;
}

size_t vesk_stream_buffer_bytes_available(VeskStreamBuffer* buffer) {
    vesk_check(buffer);
    return xStreamBufferBytesAvailable(handle(buffer));
}
