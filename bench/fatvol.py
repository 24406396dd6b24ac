"""A small FAT12/FAT16/FAT32 reader for the benchmarks: geometry, the FAT,
the chains of every file and directory, and the runs of used clusters.

It shares no code with velk, so it can judge velk's results."""

import array
import struct
import sys


class Volume:
    def __init__(self, path, offset=0):
        self.path = path
        self.offset = offset
        with open(path, "rb") as f:
            f.seek(offset)
            boot = f.read(512)
        (self.bps, self.spc, self.reserved, self.nfats, self.root_entries,
         total16, _media, self.fat_sectors) = struct.unpack_from("<HBHBHHBH", boot, 11)
        total32 = struct.unpack_from("<I", boot, 32)[0]
        self.total_sectors = total16 or total32
        # A FAT32 boot sector has no 16-bit FAT size and no fixed root.
        self.fat32 = self.fat_sectors == 0
        self.root_cluster = 0
        self.active_fat = 0
        if self.fat32:
            (self.fat_sectors, self.ext_flags, _version, self.root_cluster,
             self.fsinfo_sector, self.backup_boot) = struct.unpack_from("<IHHIHH", boot, 36)
            # Mirroring off (bit 7): only the copy named by bits 0-3 is in use.
            if self.ext_flags & 0x80:
                self.active_fat = self.ext_flags & 0x0F
        self.root_sectors = (self.root_entries * 32 + self.bps - 1) // self.bps
        self.root_start = self.reserved + self.nfats * self.fat_sectors
        self.data_start = self.root_start + self.root_sectors
        self.clusters = (self.total_sectors - self.data_start) // self.spc
        self.max_cluster = self.clusters + 1
        self.fat_bits = 32 if self.fat32 else 16 if self.clusters >= 4085 else 12
        self.fat16 = self.fat_bits == 16
        self.cluster_bytes = self.bps * self.spc
        with open(path, "rb") as f:
            f.seek(offset + (self.reserved + self.active_fat * self.fat_sectors) * self.bps)
            raw = f.read(self.fat_sectors * self.bps)
        self.fat = self._unpack(raw)
        self.end_min = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.fat_bits]
        self.bad = self.end_min - 1

    def _unpack(self, raw):
        n = self.max_cluster + 1
        if self.fat32:
            # The top four bits of an entry are not part of it.
            fat = array.array("I")
            fat.frombytes(raw[:4 * n])
            if sys.byteorder != "little":
                fat.byteswap()
            return [v & 0x0FFFFFFF for v in fat]
        if self.fat16:
            return list(struct.unpack_from("<%dH" % n, raw, 0))
        fat = []
        for i in range(n):
            b = (i * 3) // 2
            v = raw[b] | (raw[b + 1] << 8)
            fat.append((v >> 4) if i & 1 else (v & 0xFFF))
        return fat

    def cluster_offset(self, c):
        return self.offset + (self.data_start + (c - 2) * self.spc) * self.bps

    def used(self, c):
        v = self.fat[c]
        return v != 0 and v != self.bad

    def used_runs(self):
        """Runs (first, count) of consecutive used clusters."""
        runs = []
        c = 2
        while c <= self.max_cluster:
            if self.used(c):
                s = c
                while c <= self.max_cluster and self.used(c):
                    c += 1
                runs.append((s, c - s))
            else:
                c += 1
        return runs

    def chain(self, first):
        out = []
        c = first
        seen = set()
        while 2 <= c <= self.max_cluster and c not in seen:
            seen.add(c)
            out.append(c)
            c = self.fat[c]
        return out

    def _read(self, f, off, n):
        f.seek(off)
        return f.read(n)

    def entries(self):
        """Every live entry: (path, attr, first_cluster, size, is_dir)."""
        out = []
        with open(self.path, "rb") as f:
            if self.fat32:
                root = self._chain_bytes(f, self.root_cluster)
            else:
                root = self._read(f, self.offset + self.root_start * self.bps,
                                  self.root_sectors * self.bps)
            self._walk(f, root, "", out, True)
        return out

    def _chain_bytes(self, f, first):
        return b"".join(self._read(f, self.cluster_offset(c), self.cluster_bytes)
                        for c in self.chain(first))

    def _walk(self, f, raw, prefix, out, is_root):
        long_name = []
        for k in range(0, len(raw), 32):
            e = raw[k:k + 32]
            if e[0] == 0:
                if is_root or self.fat32:
                    break
                continue
            attr = e[11]
            if e[0] == 0xE5:
                long_name = []
                continue
            if attr == 0x0F:
                # Long-name pieces come last piece first, before their entry.
                piece = e[1:11] + e[14:26] + e[28:32]
                long_name.insert(0, (e[13], piece))
                continue
            if e[0] == 0x2E or attr & 0x08:
                long_name = []
                continue
            name = e[0:8].decode("latin-1").rstrip()
            ext = e[8:11].decode("latin-1").rstrip()
            full = prefix + (self._long(long_name, e[0:11]) or name + ("." + ext if ext else ""))
            long_name = []
            first = struct.unpack_from("<H", e, 26)[0]
            if self.fat32:
                first |= struct.unpack_from("<H", e, 20)[0] << 16
            size = struct.unpack_from("<I", e, 28)[0]
            is_dir = bool(attr & 0x10)
            out.append((full, attr, first, size, is_dir))
            if is_dir and first >= 2:
                self._walk(f, self._chain_bytes(f, first), full + "/", out, False)

    @staticmethod
    def _long(pieces, short):
        """The long name the pieces spell, when their checksum names short."""
        total = 0
        for b in short:
            total = (((total & 1) << 7) + (total >> 1) + b) & 0xFF
        if not pieces or any(c != total for c, _p in pieces):
            return None
        text = b"".join(p for _c, p in pieces).decode("utf-16-le", "replace")
        return text.split("\0", 1)[0]

    def fragmentation(self):
        files = frag_files = dirs = frag_dirs = 0
        for _path, _attr, first, _size, is_dir in self.entries():
            ch = self.chain(first) if first >= 2 else []
            frag = any(b != a + 1 for a, b in zip(ch, ch[1:]))
            if is_dir:
                dirs += 1
                frag_dirs += frag
            else:
                files += 1
                frag_files += frag
        return files, frag_files, dirs, frag_dirs

    def packed_and_contiguous(self):
        """True when every chain (FAT32's root too) is one run and used
        clusters fill 2.. without holes."""
        firsts = [e[2] for e in self.entries()] + ([self.root_cluster] if self.fat32 else [])
        for first in firsts:
            ch = self.chain(first) if first >= 2 else []
            if any(b != a + 1 for a, b in zip(ch, ch[1:])):
                return False
        runs = self.used_runs()
        return len(runs) <= 1 and (not runs or runs[0][0] == 2)
