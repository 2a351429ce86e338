#pragma once
// A tar (POSIX ustar and GNU) archive reader over caller-supplied I/O operations. It keeps no
// buffers beyond one header and allocates nothing: the caller owns the storage behind the
// stream and the pieces the data is read into.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
};

// Entry type characters of the header.
enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
    MTAR_TCONT = '7',
    MTAR_TGNU_LONGNAME = 'L',
    MTAR_TGNU_LONGLINK = 'K',
    MTAR_TPAX_HEADER = 'x',
    MTAR_TPAX_GLOBAL = 'g',
};

#define MTAR_BLOCK_SIZE 512
// A ustar name can have a 155-character prefix, a "/", a 100-character name and its terminator.
#define MTAR_NAME_MAX 257

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned size;
    unsigned mtime;
    unsigned type; // the type character; a type byte of 0 reads as MTAR_TREG
    char name[MTAR_NAME_MAX];
    char linkname[101];
} mtar_header_t;

// The stream operations. read/write move exactly `size` bytes and return MTAR_ESUCCESS or a
// negative error; seek goes to an absolute offset from the start of the stream.
typedef struct {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

typedef struct {
    const mtar_ops_t* ops;
    void* stream;
    char access;             // 'r' or 'w'; 0 while closed
    unsigned pos;            // stream position
    unsigned last_header;    // position of the current entry's header
    unsigned remaining_data; // data bytes of the current entry not read yet
    bool header_read;        // `header` holds the current entry
    mtar_header_t header;
} mtar_t;

// Called for each entry of mtar_foreach; a non-zero result stops the walk and is returned.
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* arg);

const char* mtar_strerror(int err);

// Sets the archive up over `stream` for reading ('r') or writing ('w').
int mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream);
// Calls the close operation; the archive is closed afterwards whatever it returns.
int mtar_close(mtar_t* tar);
bool mtar_is_open(const mtar_t* tar);
char mtar_access_mode(const mtar_t* tar);

// Back to the first entry.
int mtar_rewind(mtar_t* tar);
// Reads the header at the current entry into `h` (may be null); MTAR_ENULLRECORD at the end
// of the archive.
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
// Steps to the next entry.
int mtar_next(mtar_t* tar);
// From the first entry on, the entry named `path`: MTAR_ENOTFOUND when there is none.
int mtar_find(mtar_t* tar, const char* path, mtar_header_t* h);

// Up to `size` bytes of the current entry's data: the count read (0 once all is read), or a
// negative error.
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
// Whether all data of the current entry has been read.
bool mtar_eof_data(const mtar_t* tar);

// Visits every entry from the first: MTAR_ESUCCESS at the end-of-archive record, the
// callback's non-zero result, or the error of a header that cannot be read.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg);

#ifdef __cplusplus
}
#endif
