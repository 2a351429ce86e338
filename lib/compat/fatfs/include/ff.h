/* FAT12/16/32 and exFAT file system: the application interface. */
#ifndef FF_DEFINED
#define FF_DEFINED 1

#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

/* Logical drive to physical drive and partition (1-4; 0 means the first volume found). */
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

/* A mounted volume. */
typedef struct {
    BYTE fs_type;    /* FS_FAT12..FS_EXFAT, 0 when not mounted */
    BYTE pdrv;       /* physical drive */
    BYTE ldrv;       /* logical drive */
    BYTE n_fats;     /* number of FATs */
    BYTE wflag;      /* win[] holds unwritten changes */
    BYTE fsi_flag;   /* FSInfo needs writing (FAT32) */
    WORD id;         /* mount generation, invalidates objects of an earlier mount */
    WORD n_rootdir;  /* root directory entries (FAT12/16) */
    WORD csize;      /* sectors per cluster */
    DWORD last_clst; /* last allocated cluster */
    DWORD free_clst; /* free clusters, 0xFFFFFFFF when not counted yet */
    DWORD n_fatent;  /* clusters + 2 */
    DWORD fsize;     /* sectors per FAT */
    LBA_t volbase;   /* first sector of the volume */
    LBA_t volsize;   /* sectors of the volume */
    LBA_t fatbase;
    LBA_t dirbase; /* root directory: sector (FAT12/16) or cluster (FAT32, exFAT) */
    LBA_t database;
    LBA_t bitbase; /* allocation bitmap (exFAT) */
    LBA_t fsisect; /* FAT32 information sector, 0 when absent */
    LBA_t winsect; /* sector in win[]: folders, boot and information sectors */
    LBA_t fatsect; /* sector in fatwin[]: the FAT or the exFAT allocation bitmap */
    BYTE fatflag;  /* fatwin[] holds unwritten changes */
    BYTE win[FF_MAX_SS];
    BYTE fatwin[FF_MAX_SS];
} FATFS;

/* Identifies a file or directory and where its entry lives. */
typedef struct {
    FATFS* fs;
    WORD id;
    BYTE attr;
    BYTE stat; /* exFAT: 2 when the clusters are contiguous without FAT chain */
    DWORD sclust;
    FSIZE_t objsize;
    DWORD c_scl;  /* exFAT: containing directory's first cluster */
    DWORD c_size; /* exFAT: containing directory's size and stat */
    DWORD c_ofs;  /* exFAT: offset of the entry in the containing directory */
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;
    BYTE err;
    FSIZE_t fptr;
    DWORD clust;
    LBA_t sect;
    LBA_t dir_sect;
    BYTE* dir_ptr;
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;
    DWORD clust;
    LBA_t sect;
    BYTE* dir;
    BYTE fn[12];
    DWORD blk_ofs;
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

typedef struct {
    BYTE fmt;
    BYTE n_fat;
    UINT align;
    UINT n_root;
    DWORD au_size;
} MKFS_PARM;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)

/* Time stamp of created and modified entries (no clock: fixed). */
DWORD get_fattime(void);

/* Open modes */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* Format options */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* Volume types */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* Attributes */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif

#endif
