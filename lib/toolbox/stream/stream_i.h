/*
 * A stream kind supplies a constant StreamVTable holding its own operations. It embeds Stream at
 * the start of its own struct, so a Stream* handed to those operations can be cast back to the
 * kind's struct, as FailingStream does in the tests.
 */
#pragma once
// What a kind of stream supplies: its table of operations, first member of every stream.

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void (*const free)(Stream* stream);
    bool (*const eof)(Stream* stream);
    void (*const clean)(Stream* stream);
    bool (*const seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*const tell)(Stream* stream);
    size_t (*const size)(Stream* stream);
    size_t (*const write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*const read)(Stream* stream, uint8_t* data, size_t size);
    bool (*const delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                    const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

#ifdef __cplusplus
}
#endif
