#pragma once
// The system's services and the start-up that brings them up.

#include <stddef.h>
#include <stdint.h>

#include <version/version.h>
#include <vesk/core/vesk_thread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TambrelInternalApplicationFlagDefault = 0,
    TambrelInternalApplicationFlagInsomniaSafe = 1,
} TambrelInternalApplicationFlag;

typedef struct {
    VeskThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    TambrelInternalApplicationFlag flags;
} TambrelInternalApplication;

// The services of this build, in start order.
extern const TambrelInternalApplication* const TAMBREL_SERVICES;
extern const size_t TAMBREL_SERVICES_COUNT;

// Banner, boot mode, services, completion message.
void tambrel_init(void);
// The same sequence over any service table (the build's own one, or a test's).
void tambrel_init_with_services(const TambrelInternalApplication* services, size_t count);
void tambrel_print_version(const char* target, const Version* version);
void tambrel_init_services(void);
void tambrel_init_services_from(const TambrelInternalApplication* services, size_t count);

#ifdef __cplusplus
}
#endif
