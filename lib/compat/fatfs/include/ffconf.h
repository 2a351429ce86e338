/* Build configuration of the FAT/exFAT library for the SD card: two logical drives
 * on one physical drive, exFAT and long names, 512-byte sectors, no clock. */
#ifndef FFCONF_DEF
#define FFCONF_DEF 1

#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_FIND 0
#define FF_USE_MKFS 1
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0
#define FF_USE_LABEL 1
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0

#define FF_CODE_PAGE 850
#define FF_USE_LFN 1 /* one static working buffer: all calls come from one thread */
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 2 /* UTF-8 at the API */
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0

#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1

#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_USE_TRIM 0

#define FF_FS_TINY 0
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 1
#define FF_NORTC_MON 2
#define FF_NORTC_MDAY 23
#define FF_NORTC_YEAR 2024
#define FF_FS_NOFSINFO 0
#define FF_FS_LOCK 0
#define FF_FS_REENTRANT 0

#endif
