// The C library's stream calls on the real core. The image has no files or console behind the
// C library (the log has its own port, files go through the storage service), but formatted
// reading of strings (the JSON writer checks its numbers with it) links the stream layer, which
// refers to these. Any call fails as "not supported".

#include <errno.h>
#include <sys/types.h>

extern "C" {

int _write(int, const char*, int) {
    errno = ENOSYS;
    return -1;
}

int _read(int, char*, int) {
    errno = ENOSYS;
    return -1;
}

int _close(int) {
    errno = ENOSYS;
    return -1;
}

off_t _lseek(int, off_t, int) {
    errno = ENOSYS;
    return -1;
}

} // extern "C"
