// The application interface of the FAT library: mounting, files, folders, names and
// labels, over the parts in ff_window, ff_fat, ff_dir, ff_index, ff_name and ff_mount.
#include "ff_core.h"

using namespace ff;

// Volume 0 reads partition 1 and volume 1 partition 2 of physical drive 0 unless changed; pt 0
// takes the first volume found.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

DWORD get_fattime(void) {
    return ff::fixed_timestamp();
}

namespace {

// Mounts the volume of path (when needed) and walks to its last segment.
FRESULT locate(const TCHAR* path, bool write, DIR* dj) {
    FATFS* fs;
    *dj = DIR{};
    // The path is passed by address so follow_path sees it as mount_volume left it.
    FRESULT res = mount_volume(&path, &fs, write);
    if(res != FR_OK) return res;
    // fs is set before the walk, so a caller can tell a failed walk (fs set) from a failed mount
    // (fs null); f_open relies on this.
    dj->obj.fs = fs;
    dj->obj.id = fs->id;
    return follow_path(dj, path);
}

} // namespace

// The volume's previous FATFS is marked unmounted and the new one registered unmounted; a null fs
// only unregisters. With opt 1 it mounts at once and reports the result; otherwise mounting waits
// for the first call that goes through mount_volume.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    int vol = ldnumber(&rp);
    if(vol < 0) return FR_INVALID_DRIVE;
    if(g_volumes[vol]) g_volumes[vol]->fs_type = 0;
    if(fs) {
        fs->fs_type = 0;
        fs->pdrv = VolToPart[vol].pd;
        fs->ldrv = static_cast<BYTE>(vol);
    }
    g_volumes[vol] = fs;
    if(!fs || opt != 1) return FR_OK;
    FATFS* rfs;
    return mount_volume(&path, &rfs, false);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(!fp) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    DIR dj;
    FRESULT res = locate(path, (mode & ~FA_READ) != 0, &dj);
    if(!dj.obj.fs) return res;
    FATFS* fs = dj.obj.fs;
    // A path with no last name of its own cannot be opened as a file.
    if(res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    bool created = false;
    if(mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        // A missing file is created in any create mode; FA_CREATE_ALWAYS is then set so the handle
        // starts modified and its entry is written at the first sync.
        if(res == FR_NO_FILE) {
            res = dir_register(&dj);
            if(res == FR_OK) {
                created = true;
                mode |= FA_CREATE_ALWAYS;
            }
        } else if(res == FR_OK) {
            FFOBJID cur;
            object_from_entry(&dj, &cur);
            // An existing read-only file or folder cannot be recreated; FA_CREATE_NEW fails on any
            // other existing name.
            if(cur.attr & (AM_RDO | AM_DIR))
                res = FR_DENIED;
            else if(mode & FA_CREATE_NEW)
                res = FR_EXIST;
        }
    } else if(res == FR_OK) {
        FFOBJID cur;
        object_from_entry(&dj, &cur);
        // Opening without a create mode: a folder gives FR_NO_FILE, writing to a read-only file
        // FR_DENIED.
        if(cur.attr & AM_DIR)
            res = FR_NO_FILE;
        else if((mode & FA_WRITE) && (cur.attr & AM_RDO))
            res = FR_DENIED;
    }
    if(res != FR_OK) return res;

    FFOBJID obj;
    // A new file has no clusters; on exFAT it records where its entry set lives, c_size holding
    // the folder size's upper 24 bits with the folder's stat in the low byte: 0x8000 bytes with
    // stat 2 gives 0x8002.
    if(created) {
        memset(&obj, 0, sizeof obj);
        obj.fs = fs;
        if(is_exfat(fs)) {
            obj.c_scl = dj.obj.sclust;
            obj.c_size = (static_cast<DWORD>(dj.obj.objsize) & 0xFFFFFF00) | dj.obj.stat;
            obj.c_ofs = dj.blk_ofs;
        }
    } else {
        object_from_entry(&dj, &obj);
    }
    // FA_CREATE_ALWAYS on an existing file with clusters empties it: the entry gets no cluster,
    // size 0 and only the archive attribute, then the old chain is freed.
    if((mode & FA_CREATE_ALWAYS) && !created && obj.sclust) {
        // Truncate the existing file: entry first, then free its clusters.
        DWORD cl = obj.sclust;
        FFOBJID old = obj;
        obj.sclust = 0;
        obj.objsize = 0;
        obj.stat = 0;
        if(is_exfat(fs)) {
            xdir_set_object(&obj);
            g_xdir[XDIR_Attr] = AM_ARC;
            set_fixed_times_exfat(g_xdir);
            res = store_xdir(&dj);
        } else {
            if((res = load_entry(&dj)) == FR_OK) {
                set_entry_cluster(fs, dj.dir, 0);
                st32(dj.dir + DIR_FileSize, 0);
                dj.dir[DIR_Attr] = AM_ARC;
                set_fixed_times_fat(dj.dir);
                fs->wflag = 1;
            }
        }
        // As in f_unlink: the emptied entry reaches the card before the clusters are freed.
        if(res == FR_OK) res = sync_window(fs);
        if(res == FR_OK) res = remove_chain(&old, cl, 0);
        if(res == FR_OK) {
            fs->last_clst = cl - 1;
            res = sync_window(fs);
        }
        if(res != FR_OK) return res;
    }
    // A new FAT entry is marked archive in the window; it reaches the disk at the next sync.
    if(created && !is_exfat(fs)) {
        if((res = load_entry(&dj)) != FR_OK) return res;
        dj.dir[DIR_Attr] = AM_ARC;
        fs->wflag = 1;
    }
    if(created && is_exfat(fs)) {
        // The set was written by dir_register; give it the archive attribute.
        DIR pd{};
        if((res = load_obj_xdir(&pd, &obj)) == FR_OK) {
            g_xdir[XDIR_Attr] = AM_ARC;
            res = store_xdir(&pd);
        }
        if(res != FR_OK) return res;
    }
    // FAT handles keep the sector and address of their entry so f_sync can return to it with
    // move_window; exFAT handles find the set again from obj's c_ fields.
    if(!is_exfat(fs)) {
        if((res = load_entry(&dj)) != FR_OK) return res;
        fp->dir_sect = fs->winsect;
        fp->dir_ptr = dj.dir;
    }
    // A new or emptied file counts as modified, so closing it writes its entry even with no data
    // written.
    if(mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
    obj.id = fs->id;
    fp->obj = obj;
    fp->flag = mode;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    // A size beyond all clusters marks a broken entry: with 1000 clusters of 4096 bytes any size
    // above 4096000 fails with FR_INT_ERR and the handle is left closed.
    if(obj.objsize > 0 && obj.objsize > static_cast<FSIZE_t>(fs->n_fatent - 2) * cluster_bytes(fs)) {
        fp->obj.fs = nullptr;
        return FR_INT_ERR; // larger than the volume
    }
    // Append mode moves to the end; if that fails the handle is left closed.
    if((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
        res = f_lseek(fp, fp->obj.objsize);
        if(res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

namespace {

// Advances fp->clust for the sector at fptr when it starts a new cluster.
FRESULT step_cluster(FIL* fp, bool grow) {
    FATFS* fs = fp->obj.fs;
    DWORD clst;
    // At offset 0 the first cluster is used, and an empty file being written gets a new chain;
    // later the chain is followed, or extended when writing, from fp->clust.
    if(fp->fptr == 0) {
        clst = fp->obj.sclust;
        if(clst == 0 && grow) {
            clst = create_chain(&fp->obj, 0);
            if(is_cluster(fs, clst)) fp->obj.sclust = clst;
        }
    } else {
        clst = grow ? create_chain(&fp->obj, fp->clust) : next_cluster(&fp->obj, fp->clust);
    }
    // A 0 result becomes FR_DENIED: f_write ends with a short write, f_read reports FR_INT_ERR.
    // Reaching the chain end is FR_INT_ERR, since the caller still has bytes to move.
    if(clst == 0) return FR_DENIED; // volume full
    if(!is_cluster(fs, clst)) return clst == kChainEnd ? FR_INT_ERR : chain_error(clst);
    fp->clust = clst;
    return FR_OK;
}

// Whole sectors that can move in one disk transfer from the current sector on: the
// rest of this cluster and the clusters that follow it on the disk (allocated on the
// way when writing). Leaves fp->clust on the last cluster of the run.
UINT contiguous_run(FIL* fp, UINT csect, UINT want, bool grow) {
    FATFS* fs = fp->obj.fs;
    // Only whole clusters are added, so the result can be less than want and the caller's loop
    // moves the rest. Example: csize 4, csect 1, want 10, next cluster adjacent: 3 + 4 = 7
    // sectors, as another 4 would exceed 10.
    UINT run = fs->csize - csect;
    if(want <= run) return want;
    DWORD c = fp->clust;
    while(run + fs->csize <= want) {
        DWORD nx = grow ? create_chain(&fp->obj, c) : next_cluster(&fp->obj, c);
        if(nx != c + 1) break; // elsewhere, end of chain or an error: the next step sees it
        c = nx;
        run += fs->csize;
    }
    // Leaving fp->clust on the run's last cluster lets step_cluster continue the chain from there
    // at the next cluster start.
    fp->clust = c;
    return run;
}

// Writes the cached sector back only when it holds changes.
FRESULT flush_buffer(FIL* fp) {
    if(!(fp->flag & FA_DIRTY)) return FR_OK;
    FRESULT res = write_sectors(fp->obj.fs, fp->buf, fp->sect, 1);
    if(res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    return res;
}

// The error sticks in fp->err: later reads, writes, seeks and truncates return it at once.
FRESULT file_abort(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

} // namespace

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if(br) *br = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_READ)) return FR_DENIED;
    if(!br) return FR_INVALID_PARAMETER;
    // A position past the end leaves nothing to read instead of an unsigned wrap.
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if(fp->fptr > fp->obj.objsize) remain = 0;
    if(btr > remain) btr = static_cast<UINT>(remain);
    auto* out = static_cast<BYTE*>(buff);
    while(btr) {
        UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
        if(off == 0) {
            // Sector within the cluster; the mask needs csize to be a power of two. With csize 4,
            // fptr 5120 is sector 10, csect 2.
            UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
            if(csect == 0 && (res = step_cluster(fp, false)) != FR_OK)
                return file_abort(fp, res == FR_DENIED ? FR_INT_ERR : res);
            LBA_t sect = clst2sect(fs, fp->clust);
            if(!sect) return file_abort(fp, FR_INT_ERR);
            sect += csect;
            // Whole sectors go straight into the caller's buffer: reading 1300 bytes from offset 0
            // moves 1024 bytes this way and the last 276 through fp->buf.
            UINT cc = btr / kSectorSize;
            if(cc) {
                cc = contiguous_run(fp, csect, cc, false);
                if((res = read_sectors(fs, out, sect, cc)) != FR_OK) return file_abort(fp, res);
                // A dirty cached sector inside the run is newer than the disk, so its bytes
                // replace what was read.
                if((fp->flag & FA_DIRTY) && fp->sect >= sect && fp->sect - sect < cc) {
                    memcpy(out + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                UINT n = cc * kSectorSize;
                out += n;
                fp->fptr += n;
                *br += n;
                btr -= n;
                continue;
            }
            // A partial sector goes through fp->buf, flushed first if dirty and reloaded only when
            // it holds another sector.
            if(fp->sect != sect) {
                if((res = flush_buffer(fp)) != FR_OK) return file_abort(fp, res);
                if((res = read_sectors(fs, fp->buf, sect, 1)) != FR_OK) return file_abort(fp, res);
            }
            fp->sect = sect;
        }
        UINT n = kSectorSize - off;
        if(n > btr) n = btr;
        memcpy(out, fp->buf + off, n);
        out += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if(bw) *bw = 0;
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(!bw) return FR_INVALID_PARAMETER;
    // FAT files stop at 4 GiB - 1.
    if(!is_exfat(fs) && fp->fptr + btw > 0xFFFFFFFFull) btw = static_cast<UINT>(0xFFFFFFFFull - fp->fptr);
    const auto* in = static_cast<const BYTE*>(buff);
    while(btw) {
        UINT off = static_cast<UINT>(fp->fptr % kSectorSize);
        if(off == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1u));
            if(csect == 0) {
                res = step_cluster(fp, true);
                if(res == FR_DENIED) break; // full: a short write
                if(res != FR_OK) return file_abort(fp, res);
            }
            // At each sector boundary the buffered sector is written out before the direct write
            // or buffer reuse below.
            if((res = flush_buffer(fp)) != FR_OK) return file_abort(fp, res);
            LBA_t sect = clst2sect(fs, fp->clust);
            if(!sect) return file_abort(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / kSectorSize;
            if(cc) {
                cc = contiguous_run(fp, csect, cc, true);
                if((res = write_sectors(fs, in, sect, cc)) != FR_OK) return file_abort(fp, res);
                // When the direct write covers the buffered sector, the buffer takes the new bytes
                // and turns clean, so a later flush cannot put back old data.
                if(fp->sect >= sect && fp->sect - sect < cc) {
                    memcpy(fp->buf, in + (fp->sect - sect) * kSectorSize, kSectorSize);
                    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
                }
                UINT n = cc * kSectorSize;
                in += n;
                fp->fptr += n;
                *bw += n;
                btw -= n;
                if(fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if(fp->sect != sect) {
                // Inside the file the sector is read first so the bytes around a partial write
                // survive.
                if(fp->fptr < fp->obj.objsize) {
                    if((res = read_sectors(fs, fp->buf, sect, 1)) != FR_OK) return file_abort(fp, res);
                } else {
                    // Past the end nothing is kept: the buffer's old bytes must not reach the card.
                    memset(fp->buf, 0, kSectorSize);
                }
            }
            fp->sect = sect;
        }
        UINT n = kSectorSize - off;
        if(n > btw) n = btw;
        memcpy(fp->buf + off, in, n);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        in += n;
        fp->fptr += n;
        *bw += n;
        btw -= n;
        if(fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    // Only a modified handle writes: its data sector, then its entry with size, first cluster,
    // archive attribute and time stamps.
    if(!(fp->flag & FA_MODIFIED)) return FR_OK;
    if((res = flush_buffer(fp)) != FR_OK) return res;
    if(is_exfat(fs)) {
        DIR dj{};
        if((res = load_obj_xdir(&dj, &fp->obj)) != FR_OK) return res;
        g_xdir[XDIR_Attr] |= AM_ARC;
        xdir_set_object(&fp->obj);
        DWORD tm = get_fattime();
        st32(g_xdir + XDIR_ModTime, tm);
        st32(g_xdir + XDIR_AccTime, tm);
        g_xdir[21] = 0;
        g_xdir[23] = 0;
        if((res = store_xdir(&dj)) != FR_OK) return res;
    } else {
        // FAT: the window returns to the entry's sector and the entry is patched in place; the
        // access date is the high 16 bits of the time stamp, its date part.
        if((res = move_window(fs, fp->dir_sect)) != FR_OK) return res;
        BYTE* d = fp->dir_ptr;
        d[DIR_Attr] |= AM_ARC;
        set_entry_cluster(fs, d, fp->obj.sclust);
        st32(d + DIR_FileSize, static_cast<DWORD>(fp->obj.objsize));
        DWORD tm = get_fattime();
        st32(d + DIR_ModTime, tm);
        st16(d + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
        fs->wflag = 1;
    }
    res = sync_fs(fs);
    // FA_MODIFIED is cleared only on success, so the next f_sync or f_close tries again; f_close
    // likewise keeps the handle open on failure.
    if(res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    return res;
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if(res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    FSIZE_t size = fp->obj.objsize;
    FSIZE_t grow_to = 0;
    // Past the end a read-only handle stops at the size; a writable one remembers the target and
    // fills the gap with zeros below.
    if(ofs > size) {
        if(fp->flag & FA_WRITE) grow_to = ofs;
        ofs = size;
    }
    // Position inside the file: walk the chain to the cluster holding byte ofs-1.
    DWORD bcs = cluster_bytes(fs);
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    if(ofs > 0) {
        DWORD clst;
        FSIZE_t pos;
        // The walk starts from the current cluster when the target is in it or after it, else from
        // the first. With 4096-byte clusters, from fptr 5000 to 9000 it starts at 4096 and takes
        // one step to 8192.
        if(ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs && fp->clust) {
            pos = (ifptr - 1) & ~static_cast<FSIZE_t>(bcs - 1);
            clst = fp->clust;
        } else {
            pos = 0;
            clst = fp->obj.sclust;
            if(!is_cluster(fs, clst)) return file_abort(fp, FR_INT_ERR);
        }
        // Using ofs - 1 keeps a position on a cluster boundary on the previous cluster, so the
        // next read or write steps on from it.
        FSIZE_t target = (ofs - 1) & ~static_cast<FSIZE_t>(bcs - 1);
        while(pos < target) {
            clst = next_cluster(&fp->obj, clst);
            if(!is_cluster(fs, clst)) return file_abort(fp, clst == kDiskErr ? FR_DISK_ERR : FR_INT_ERR);
            pos += bcs;
        }
        fp->clust = clst;
        fp->fptr = ofs;
        // The sector is loaded only for a position inside a sector; at a boundary the read and
        // write loops load it.
        if(ofs % kSectorSize) {
            LBA_t sect = clst2sect(fs, clst);
            if(!sect) return file_abort(fp, FR_INT_ERR);
            sect += static_cast<LBA_t>((ofs / kSectorSize) & (fs->csize - 1u));
            if(sect != fp->sect) {
                if((res = flush_buffer(fp)) != FR_OK) return file_abort(fp, res);
                if((res = read_sectors(fs, fp->buf, sect, 1)) != FR_OK) return file_abort(fp, res);
                fp->sect = sect;
            }
        }
    } else {
        fp->clust = 0;
    }
    // Growing a writable file: the gap reads back as zeros.
    static const BYTE kZeros[kSectorSize] = {};
    // f_write appends zeros at most 512 bytes a call; its error is returned, and a full volume
    // leaves fptr short of the target with FR_OK.
    while(grow_to > fp->fptr) {
        FSIZE_t gap = grow_to - fp->fptr;
        UINT n = gap > kSectorSize ? kSectorSize : static_cast<UINT>(gap);
        UINT bw;
        if((res = f_write(fp, kZeros, n, &bw)) != FR_OK) return res;
        if(bw < n) break; // volume full: the position shows how far it got
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(&fp->obj, &fs);
    if(res != FR_OK) return res;
    if(fp->err) return static_cast<FRESULT>(fp->err);
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(fp->fptr >= fp->obj.objsize) return FR_OK;
    // The chain to free (from, after keep_end) is worked out first; the entry with the new
    // size reaches the card before the clusters are freed, so a power cut in between leaves
    // clusters nobody uses, never an entry longer than its chain.
    FFOBJID old = fp->obj;
    DWORD from = 0, keep_end = 0;
    // Cutting at 0 frees the whole chain and leaves the file without clusters.
    if(fp->fptr == 0) {
        from = fp->obj.sclust;
        fp->obj.sclust = 0;
        fp->obj.stat = 0;
    } else {
        // stat 2 marks an exFAT file kept contiguous without FAT chain; fill_fat_chain runs before
        // next_cluster walks it, and old is copied afterwards so remove_chain sees the same state.
        if(is_exfat(fs) && fp->obj.stat == 2) res = fill_fat_chain(&fp->obj);
        old = fp->obj;
        DWORD ncl = res == FR_OK ? next_cluster(&fp->obj, fp->clust) : kBroken;
        if(res == FR_OK) {
            if(ncl == kDiskErr)
                res = FR_DISK_ERR;
            else if(ncl == kBroken)
                res = FR_INT_ERR;
            else if(ncl != kChainEnd) {
                from = ncl;
                keep_end = fp->clust;
            }
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    if(res == FR_OK) res = f_sync(fp);
    if(res == FR_OK && from) res = remove_chain(&old, from, keep_end);
    if(res == FR_OK && from) res = sync_fs(fs);
    if(res != FR_OK) return file_abort(fp, res);
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(!dp) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if(res != FR_OK) return res;
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    res = follow_path(dp, path);
    // A named entry must be a folder; on FAT a start cluster of 0 stands for the root, as in the
    // '..' f_mkdir writes in a folder of the FAT32 root.
    if(res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        FFOBJID sub;
        object_from_entry(dp, &sub);
        if(!(sub.attr & AM_DIR)) {
            res = FR_NO_PATH;
        } else if(!is_exfat(fs) && sub.sclust == 0) {
            set_root(dp);
        } else {
            dp->obj = sub;
        }
    }
    if(res == FR_OK) {
        dp->obj.id = fs->id;
        res = dir_sdi(dp, 0);
    }
    // A missing part of the path is reported as FR_NO_PATH; on any error the DIR is left closed.
    if(res == FR_NO_FILE) res = FR_NO_PATH;
    if(res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FRESULT res = validate(&dp->obj, nullptr);
    if(res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FRESULT res = validate(&dp->obj, nullptr);
    if(res != FR_OK) return res;
    // A null fno rewinds the folder, which is what f_rewinddir passes.
    if(!fno) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    // The end of the folder is an empty name with FR_OK and sect cleared.
    if(res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        dp->sect = 0;
        return FR_OK;
    }
    if(res != FR_OK) return res;
    fill_fileinfo(dp, fno);
    res = dir_next(dp, false);
    // Running out after this entry is no error; the next call returns the empty name.
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    DIR dj;
    FRESULT res = locate(path, false, &dj);
    if(res != FR_OK) return res;
    if(dj.fn[NSFLAG] & NS_NONAME) return FR_INVALID_NAME;
    if(fno) fill_fileinfo(&dj, fno);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    DIR dj;
    FRESULT res = locate(path, true, &dj);
    if(res != FR_OK) return res;
    FATFS* fs = dj.obj.fs;
    if(dj.fn[NSFLAG] & NS_NONAME) return FR_INVALID_NAME;
    FFOBJID obj;
    object_from_entry(&dj, &obj);
    if(obj.attr & AM_RDO) return FR_DENIED;
    // Folders must be empty. A FAT folder entry with cluster 0 is refused; an exFAT folder without
    // clusters counts as empty, and a failed rewind matters only when it has clusters.
    if(obj.attr & AM_DIR) {
        if(obj.sclust == 0 && !is_exfat(fs)) return FR_INT_ERR;
        DIR sdj{};
        sdj.obj = obj;
        sdj.obj.id = fs->id;
        DWORD keep_blk = dj.blk_ofs;
        res = dir_sdi(&sdj, 0);
        if(res == FR_OK) {
            res = obj.sclust ? dir_read(&sdj, false) : FR_NO_FILE;
            if(res == FR_OK) return FR_DENIED; // not empty
            if(res != FR_NO_FILE) return res;
        } else if(obj.sclust) {
            return res;
        }
        // The scan may have replaced the shared buffers: find the entry again.
        dj.blk_ofs = keep_blk;
        if(is_exfat(fs)) {
            DIR again{};
            if((res = load_obj_xdir(&again, &obj)) != FR_OK) return res;
            dj = again;
        }
    }
    // The entry leaves the card before its clusters are freed: a power cut in between leaves
    // clusters nobody uses, never an entry on free clusters that the next file may take.
    res = dir_remove(&dj);
    if(res == FR_OK) res = sync_window(fs);
    if(res == FR_OK && obj.sclust) res = remove_chain(&obj, obj.sclust, 0);
    if(res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_mkdir(const TCHAR* path) {
    DIR dj;
    FRESULT res = locate(path, true, &dj);
    // The name must not exist yet; any error other than FR_NO_FILE is passed on.
    if(res == FR_OK) return FR_EXIST;
    if(res != FR_NO_FILE) return res;
    FATFS* fs = dj.obj.fs;
    FFOBJID sobj{};
    sobj.fs = fs;
    // The folder's first cluster is taken and zeroed before the entry is registered; 0 from
    // create_chain means no free cluster.
    DWORD dcl = create_chain(&sobj, 0);
    if(dcl == 0) return FR_DENIED;
    if(!is_cluster(fs, dcl)) return chain_error(dcl);
    sobj.sclust = dcl;
    res = zero_cluster(fs, dcl);
    if(res == FR_OK && !is_exfat(fs)) {
        // "." and ".." in the first sector.
        if((res = move_window(fs, clst2sect(fs, dcl))) == FR_OK) {
            BYTE* d = fs->win;
            memset(d, ' ', 11);
            d[0] = '.';
            d[DIR_Attr] = AM_DIR;
            set_fixed_times_fat(d);
            set_entry_cluster(fs, d, dcl);
            memcpy(d + kDirEntry, d, kDirEntry);
            d[kDirEntry + 1] = '.';
            DWORD pcl = dj.obj.sclust;
            // '..' of a folder in the FAT32 root holds 0 rather than the root's cluster.
            if(fs->fs_type == FS_FAT32 && pcl == fs->dirbase) pcl = 0;
            set_entry_cluster(fs, d + kDirEntry, pcl);
            fs->wflag = 1;
        }
    }
    if(res == FR_OK) res = dir_register(&dj);
    if(res == FR_OK) {
        const FFOBJID& parent = dj.obj;
        if(is_exfat(fs)) {
            // An exFAT folder's size is its one cluster; its entry set then gets the folder
            // attribute and that cluster.
            sobj.objsize = cluster_bytes(fs);
            sobj.c_scl = parent.sclust;
            sobj.c_size = (static_cast<DWORD>(parent.objsize) & 0xFFFFFF00) | parent.stat;
            sobj.c_ofs = dj.blk_ofs;
            DIR pd{};
            if((res = load_obj_xdir(&pd, &sobj)) == FR_OK) {
                g_xdir[XDIR_Attr] = AM_DIR;
                xdir_set_object(&sobj);
                res = store_xdir(&pd);
            }
        } else if((res = load_entry(&dj)) == FR_OK) {
            dj.dir[DIR_Attr] = AM_DIR;
            set_entry_cluster(fs, dj.dir, dcl);
            fs->wflag = 1;
        }
    }
    // On any failure the new cluster is freed again; errors of that cleanup are ignored and the
    // first error returned.
    if(res != FR_OK) {
        remove_chain(&sobj, dcl, 0);
        sync_fs(fs);
        return res;
    }
    return sync_fs(fs);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if(res != FR_OK) return res;
    if(fatfs) *fatfs = fs;
    // free_clst above the cluster count means never counted (0xFFFFFFFF) or out of range, so free
    // clusters are counted again; n_fatent 1002 means 1000 clusters.
    if(fs->free_clst > fs->n_fatent - 2 && (res = count_free(fs)) != FR_OK) return res;
    if(nclst) *nclst = fs->free_clst;
    return FR_OK;
}

namespace {

constexpr UINT kLabelMax = 11;

// Looks for the volume label entry of the root; FR_NO_FILE when there is none.
FRESULT find_label(DIR* dj) {
    set_root(dj);
    FRESULT res = dir_sdi(dj, 0);
    if(res == FR_OK) res = dir_read(dj, true);
    return res;
}

} // namespace

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, false);
    if(res != FR_OK) return res;
    if(label) {
        label[0] = 0;
        DIR dj{};
        dj.obj.fs = fs;
        res = find_label(&dj);
        if(res == FR_OK) {
            UINT o = 0;
            if(is_exfat(fs)) {
                // exFAT: byte 1 holds the length, at most 11 taken, with UTF-16 units from byte 2;
                // label needs room for 34 bytes.
                UINT n = dj.dir[1] > kLabelMax ? kLabelMax : dj.dir[1];
                WCHAR w[kLabelMax];
                for(UINT i = 0; i < n; i++) w[i] = ld16(dj.dir + 2 + i * 2);
                utf16_to_utf8(w, n, label, kLabelMax * 3 + 1);
            } else {
                for(UINT i = 0; i < kLabelMax; i++) {
                    BYTE c = dj.dir[i];
                    // A first byte of 0x05 stands for DDEM, the byte that marks a removed entry in
                    // f_setlabel; each OEM byte becomes UTF-8, then trailing spaces are dropped.
                    if(i == 0 && c == 0x05) c = DDEM;
                    o += utf8_encode(oem_to_uni(c), label + o, kLabelMax * 3 - o);
                }
                while(o && label[o - 1] == ' ') o--;
                label[o] = 0;
            }
        } else if(res == FR_NO_FILE) {
            res = FR_OK;
        }
        if(res != FR_OK) return res;
    }
    if(vsn) {
        if((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        // Volume serial number offsets in the boot sector: 100 for exFAT, 67 for FAT32, 39 for
        // FAT12/16.
        UINT ofs = is_exfat(fs) ? 100 : fs->fs_type == FS_FAT32 ? 67 : 39;
        *vsn = ld32(fs->win + ofs);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, true);
    if(res != FR_OK) return res;
    g_index.fs = nullptr; // the root's entries change outside dir_register
    // The new label: up to 11 characters, OEM upper case for FAT, UTF-16 for exFAT.
    BYTE oem[kLabelMax];
    WCHAR wide[kLabelMax];
    memset(oem, ' ', sizeof oem);
    UINT n = 0;
    bool fat = !is_exfat(fs);
    const char* bad = fat ? "\"*+,.:;<=>?[]|\x7F" : "\"*:<>?|\x7F";
    // Reading stops at the first byte below a space, the terminator included. Invalid UTF-8,
    // slashes, characters of the bad set, a twelfth character or one outside the BMP make the name
    // invalid.
    for(const TCHAR* p = label; static_cast<BYTE>(*p) >= ' ';) {
        DWORD c = utf8_decode(&p);
        if(c == 0xFFFFFFFF || c == '/' || c == '\\' || (c < 0x80 && strchr(bad, static_cast<int>(c))))
            return FR_INVALID_NAME;
        if(n >= kLabelMax || c >= 0x10000) return FR_INVALID_NAME;
        if(fat) {
            // FAT labels are upper-cased and mapped into code page 850; a character with no OEM
            // byte is refused.
            BYTE b = uni_to_oem(wtoupper(c));
            if(!b) return FR_INVALID_NAME;
            oem[n++] = oem_upper(b);
        } else {
            wide[n++] = static_cast<WCHAR>(c);
        }
    }
    // Trailing spaces are trimmed, so a label of only spaces removes it; on FAT a first byte equal
    // to DDEM is stored as 0x05 so the entry does not read as removed. "My Card" becomes "MY CARD"
    // padded to 11 bytes.
    if(fat) {
        while(n && oem[n - 1] == ' ') n--;
        if(n && oem[0] == DDEM) oem[0] = 0x05;
    } else {
        while(n && wide[n - 1] == ' ') n--;
    }

    DIR dj{};
    dj.obj.fs = fs;
    res = find_label(&dj);
    // With no label entry, a new label takes a freshly allocated, zeroed root entry; removing a
    // label that does not exist leaves the root alone (sect 0).
    if(res == FR_NO_FILE && n) {
        res = dir_alloc(&dj, 1);
        if(res == FR_OK && (res = load_entry(&dj)) == FR_OK) memset(dj.dir, 0, kDirEntry);
    } else if(res == FR_NO_FILE) {
        res = FR_OK; // no label to remove
        dj.sect = 0;
    }
    if(res != FR_OK) return res;
    if(dj.sect) {
        if((res = load_entry(&dj)) != FR_OK) return res;
        BYTE* d = dj.dir;
        // FAT writes the 11 bytes with the volume attribute, or marks the entry removed; exFAT
        // rewrites it as a label entry with length n (0 when removing) and the UTF-16 units.
        if(fat) {
            if(n) {
                memcpy(d, oem, kLabelMax);
                d[DIR_Attr] = AM_VOL;
                set_fixed_times_fat(d);
            } else {
                d[0] = DDEM;
            }
        } else {
            memset(d, 0, kDirEntry);
            d[0] = ET_VLABEL;
            d[1] = static_cast<BYTE>(n);
            for(UINT i = 0; i < n; i++) st16(d + 2 + i * 2, wide[i]);
        }
        fs->wflag = 1;
    }
    if(fat) {
        // The boot sector (and the FAT32 backup) carry the label too.
        BYTE text[kLabelMax];
        if(n)
            memcpy(text, oem, kLabelMax);
        else
            memcpy(text, "NO NAME    ", kLabelMax);
        // The boot sector label sits at offset 71 on FAT32 and 43 on FAT12/16, and is written only
        // when the extended boot signature 0x29 lies 5 bytes before it; a removed label shows as
        // NO NAME.
        UINT ofs = fs->fs_type == FS_FAT32 ? 71 : 43;
        if((res = move_window(fs, fs->volbase)) != FR_OK) return res;
        // The FAT32 backup boot sector, whose position is read at offset 50, is updated only when
        // it lies before the first FAT.
        DWORD backup = fs->fs_type == FS_FAT32 ? ld16(fs->win + 50) : 0;
        if(fs->win[ofs - 5] == 0x29) {
            memcpy(fs->win + ofs, text, kLabelMax);
            fs->wflag = 1;
            if(backup && backup < fs->fatbase - fs->volbase) {
                if((res = move_window(fs, fs->volbase + backup)) != FR_OK) return res;
                if(fs->win[ofs - 5] == 0x29) {
                    memcpy(fs->win + ofs, text, kLabelMax);
                    fs->wflag = 1;
                }
            }
        }
    }
    return sync_fs(fs);
}
