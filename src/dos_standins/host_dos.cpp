#include "dos_standins/host_dos.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <utility>

#include "host_linux/block_device.h"
#include "dos_standins/dpb_builder.h"
#include "host_linux/drive_sharing.h"
#include "host_linux/device_identity.h"
#include "host_linux/journal_location.h"
#include "host_linux/mount_check.h"
#include "rehearsal/power_cut_volume.h"
#include "host_linux/sector_volume.h"
#include "host_linux/volume_locator.h"

namespace velk {

namespace {

// An opened drive: its sector view and the boot sector it was opened with.
struct OpenDrive {
    std::unique_ptr<SectorVolume> volume;
    std::array<uint8_t, 512> boot{};
    uint64_t container_bytes = 0;
    std::string path;   // the image file or device
    uint64_t base = 0;  // byte offset of the volume in it
    bool live_run = false;  // opened read-only while a run holds its lock
};

// Why a drive was not opened. Kept until the mapping or the access mode
// changes: a drive refused while its journal was to be looked at is not
// opened later in the same run, when the one holding it may have left a
// journal behind.
struct Refusal {
    std::string error;
    std::string hint;
    bool busy = false;
    bool live_run = false;  // another run holds the drive's lock
};

}  // namespace

struct HostDos::Impl {
    Impl(Environment& e, PowerCut* cut) : env(e), power_cut(cut) {}

    Environment& env;
    PowerCut* power_cut;
    std::map<char, std::string> overrides;  // --drive=, wins over the environment
    bool read_only = false;
    std::string error;
    std::string hint;     // for the user after a refusal; empty when none is needed
    std::string warning;  // for the user about a drive opened read-only while mounted
    bool busy = false;
    bool live_run = false;  // the last refusal: another run holds the drive's lock
    std::map<uint8_t, OpenDrive> open;
    std::map<uint8_t, Refusal> refused;
    IoStats* stats = nullptr;
    IoTrace* trace = nullptr;

    bool fault_plan(FaultPlan& plan) {
        struct Setting {
            const char* name;
            SectorSet* set;
        } settings[] = {{"VELK_FAIL_READ", &plan.fail_read},
                        {"VELK_FAIL_WRITE", &plan.fail_write},
                        {"VELK_FLAKY_READ", &plan.flaky_read},
                        {"VELK_LOST_WRITE", &plan.lost_write}};
        for (const Setting& s : settings) {
            std::optional<std::string> v = env.get(s.name);
            if (v && !s.set->parse(*v)) {
                error = std::string(s.name) + " is not a list of sectors and ranges a-b";
                return false;
            }
        }
        if (std::optional<std::string> v = env.get("VELK_RAISE_AT");
            v && !parse_raise_at(*v, plan.signal_at, plan.signal)) {
            error = "VELK_RAISE_AT is not N:INT, N:TERM or N:HUP";
            return false;
        }
        return true;
    }

    // The image or device that drive `d` (0 to 25) is mapped to. False with
    // `why` when it is not mapped or the mapping's offset is malformed.
    bool mapped_path(uint8_t d, std::string& path, uint64_t& offset, bool& has_offset,
                     std::string& why) {
        const char letter = static_cast<char>('A' + d);
        const std::string where = std::string("drive ") + letter + ":";
        std::string mapping;
        if (auto o = overrides.find(letter); o != overrides.end()) {
            mapping = o->second;
        } else if (auto v = env.get(std::string("VELK_DRIVE_") + letter)) {
            mapping = *v;
        }
        if (mapping.empty()) {
            why = where + " is not mapped";
            return false;
        }
        if (!split_drive_path(mapping, path, offset, has_offset)) {
            why = where + " " + mapping + ": the offset after @@ is not a byte count";
            return false;
        }
        return true;
    }

    // Opens on first use, so a run that never names a drive never touches it.
    OpenDrive* drive(uint8_t d) {
        auto it = open.find(d);
        if (it != open.end()) return &it->second;
        if (auto r = refused.find(d); r != refused.end()) {
            error = r->second.error;
            hint = r->second.hint;
            busy = r->second.busy;
            live_run = r->second.live_run;
            return nullptr;
        }
        busy = live_run = false;
        error.clear();
        hint.clear();
        OpenDrive* opened = open_drive(d);
        // Every refusal but another run's lock (the program's own message says
        // that) is explained to the user, with where the mapping came from.
        if (!opened && !busy && hint.empty()) hint = error;
        if (!opened) refused[d] = Refusal{error, hint, busy, live_run};
        return opened;
    }

    // The drive's mapping and where it came from, for the user: the command
    // line wins over the environment. False with `error` set when unmapped.
    bool find_mapping(uint8_t d, std::string& mapping, std::string& source) {
        const char letter = static_cast<char>('A' + d);
        const std::string variable = std::string("VELK_DRIVE_") + letter;
        if (auto o = overrides.find(letter); o != overrides.end()) {
            mapping = o->second;
            source = "named on the command line";
        } else if (auto v = env.get(variable)) {
            mapping = *v;
            source = "from " + variable;
        }
        if (!mapping.empty()) return true;
        error = std::string("drive ") + letter + ": is not mapped; name an image (velk -a disk.img) or map it (--drive=" +
                letter + ":PATH or " + variable + "=PATH)";
        return false;
    }

    // Opens the image or device in the run's mode and takes its lock; null
    // with the refusal set when it cannot be, or when another run holds it.
    std::unique_ptr<FileBlockDevice> open_device(const std::string& where, const std::string& path,
                                                 const std::string& from) {
        FileBlockDevice::OpenResult result;
        Status opened;
        std::unique_ptr<FileBlockDevice> dev = FileBlockDevice::open(path, read_only, result, opened);
        if (dev) return dev;
        using R = FileBlockDevice::OpenResult;
        busy = result == R::in_use || result == R::held;
        live_run = result == R::in_use;
        error = result == R::in_use ? where + " is in use by another program (" + path + ")"
                                    : where + " " + opened.text() + from;
        if (result == R::held) hint = opened.text();
        return nullptr;
    }

    // Refuses a drive in use by the kernel or another program.
    bool refuse_busy(const std::string& where, const std::string& line) {
        busy = true;
        error = where + " is in use: " + line;
        hint = line;
        return false;
    }

    // Finds the volume in the device and reads its boot sector, which must
    // hold a FAT12/FAT16 BPB; false with `error` set otherwise.
    bool read_boot(FileBlockDevice& dev, const std::string& where, const std::string& from, bool has_offset,
                   uint64_t offset, OpenDrive& od, BpbFacts& facts) {
        VolumeExtent extent;
        if (const Status located = locate_volume(dev, has_offset, offset, extent); !located) {
            error = where + " " + od.path + ": " + located.text() + from;
            return false;
        }
        od.container_bytes = extent.bytes;
        od.base = extent.base;
        if (extent.bytes < od.boot.size() || !dev.read(extent.base, od.boot.data(), od.boot.size())) {
            error = where + " " + od.path + ": no boot sector" + from;
            return false;
        }
        std::string why;
        if (!read_bpb(od.boot.data(), extent.bytes, facts, why)) {
            error = where + " " + od.path + ": not a FAT volume: " + why + from;
            return false;
        }
        return true;
    }

    // The sector view the run sees: bounded to the volume, which ends where
    // its BPB says or earlier where the container ends, under the rehearsal
    // layers the settings ask for.
    std::unique_ptr<SectorVolume> sector_view(std::unique_ptr<FileBlockDevice> dev, const OpenDrive& od,
                                              const BpbFacts& facts, FaultPlan plan) {
        const uint64_t container_sectors = od.container_bytes / facts.bytes_per_sector;
        const uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(facts.total_sectors, container_sectors));
        std::unique_ptr<SectorVolume> vol =
            std::make_unique<BoundedVolume>(std::move(dev), od.base, facts.bytes_per_sector, sectors);
        // The simulated medium sits under the fault injection, so that a lost
        // or failed write never reaches the cache. A read-only run sends the
        // medium nothing to lose and is left out of the count.
        if (power_cut && !read_only) vol = std::make_unique<PowerCutVolume>(std::move(vol), *power_cut);
        if (!plan.empty()) vol = std::make_unique<FaultyVolume>(std::move(vol), std::move(plan));
        if (trace) vol = std::make_unique<TracedVolume>(std::move(vol), *trace);
        // Every request that reaches the drive is counted while counting is asked.
        return std::make_unique<CountedVolume>(std::move(vol), stats);
    }

    OpenDrive* open_drive(uint8_t d) {
        if (d > 25) {
            error = "no such drive";
            return nullptr;
        }
        const std::string where = std::string("drive ") + static_cast<char>('A' + d) + ":";
        std::string mapping;
        std::string source;
        if (!find_mapping(d, mapping, source)) return nullptr;
        const std::string from = " (" + source + ")";
        OpenDrive od;
        uint64_t offset = 0;
        bool has_offset = false;
        if (!split_drive_path(mapping, od.path, offset, has_offset)) {
            error = where + " " + mapping + ": the offset after @@ is not a byte count" + from;
            return nullptr;
        }
        FaultPlan plan;
        if (!fault_plan(plan)) return nullptr;

        // A mounted volume is never rewritten under its file system; a run
        // that only reads goes on, told that what it reads may change.
        const std::string holder = mount_holder(od.path);
        if (!holder.empty() && !read_only) {
            refuse_busy(where, holder);
            return nullptr;
        }
        std::unique_ptr<FileBlockDevice> dev = open_device(where, od.path, from);
        if (!dev) return nullptr;
        // Nothing else may have the volume open while it is rewritten: a FUSE
        // driver serving it, an emulator, any program writing or reading it.
        const SharingVerdict sharing = judge_sharing(*dev, od.path, read_only);
        if (sharing.refused) {
            refuse_busy(where, sharing.line);
            return nullptr;
        }
        od.live_run = sharing.live_run;
        BpbFacts facts;
        if (!read_boot(*dev, where, from, has_offset, offset, od, facts)) return nullptr;
        od.volume = sector_view(std::move(dev), od, facts, std::move(plan));
        const std::string changer = holder.empty() ? sharing.line : holder;
        if (!changer.empty()) warning = where + " " + changer + "; it may change while it is read";
        return &open.emplace(d, std::move(od)).first->second;
    }
};

HostDos::HostDos(Environment& env, PowerCut* power_cut)
    : impl_(std::make_unique<Impl>(env, power_cut)) {}
HostDos::~HostDos() = default;

int HostDos::major_version() {
    // Versions are small positive numbers; anything else keeps the default.
    if (auto v = impl_->env.get("VELK_DOS_VERSION")) {
        int n = 0;
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec == std::errc() && p == v->data() + v->size() && n >= 1 && n <= 99) return n;
    }
    return 6;
}

uint8_t HostDos::current_drive() {
    if (auto v = impl_->env.get("VELK_CURRENT_DRIVE")) {
        if (v->size() == 1 && std::isalpha(static_cast<unsigned char>((*v)[0])))
            return static_cast<uint8_t>(std::toupper(static_cast<unsigned char>((*v)[0])) - 'A');
    }
    return 2;
}

void HostDos::map_drive(char letter, const std::string& path) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    impl_->overrides[letter] = path;
    impl_->open.erase(static_cast<uint8_t>(letter - 'A'));
    impl_->refused.erase(static_cast<uint8_t>(letter - 'A'));
}

void HostDos::set_read_only(bool read_only) {
    if (read_only != impl_->read_only) impl_->refused.clear();
    impl_->read_only = read_only;
}

HostDrive::DriveLock HostDos::lock_drive(uint8_t drive) {
    if (const OpenDrive* d = impl_->drive(drive)) return d->live_run ? DriveLock::held_by_run : DriveLock::taken;
    return impl_->live_run ? DriveLock::held_by_run : DriveLock::unavailable;
}

bool HostDos::get_dpb(uint8_t drive, std::vector<uint8_t>& block) {
    OpenDrive* d = impl_->drive(drive);
    if (!d) return false;
    std::vector<uint8_t> built;
    if (const Status dos_took = build_dpb(d->boot.data(), d->container_bytes, major_version(), built); !dos_took) {
        impl_->error = std::string("drive ") + static_cast<char>('A' + drive) + ": " + dos_took.text();
        impl_->hint = impl_->error;
        return false;
    }
    built[0] = drive;
    block = std::move(built);
    return true;
}

bool HostDos::get_extended_dpb(uint8_t drive, ExtendedDpb& params) {
    OpenDrive* d = impl_->drive(drive);
    if (!d) return false;
    if (const Status dos_took = build_extended_dpb(d->boot.data(), d->container_bytes, params); !dos_took) {
        impl_->error = std::string("drive ") + static_cast<char>('A' + drive) + ": " + dos_took.text();
        impl_->hint = impl_->error;
        return false;
    }
    return true;
}

std::string HostDos::last_error() const { return impl_->error; }
std::string HostDos::refusal_hint() const { return impl_->hint; }
bool HostDos::volume_place(uint8_t drive, std::string& path, uint64_t& offset) {
    auto it = impl_->open.find(drive);
    if (it == impl_->open.end()) return false;
    path = it->second.path;
    offset = it->second.base;
    return true;
}

std::string HostDos::take_open_warning() { return std::exchange(impl_->warning, std::string()); }
bool HostDos::drive_busy() const { return impl_->busy; }

int HostDos::abs_read(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) {
    OpenDrive* d = impl_->drive(drive);
    if (!d) return -1;
    return d->volume->read(first_sector, count, buf);
}

int HostDos::read_uncached(uint8_t drive, uint32_t first_sector, uint16_t count, uint8_t* buf) {
    OpenDrive* d = impl_->drive(drive);
    if (!d) return -1;
    return d->volume->read_uncached(first_sector, count, buf);
}

int HostDos::abs_write(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* buf) {
    if (impl_->read_only) return -1;
    OpenDrive* d = impl_->drive(drive);
    if (!d) return -1;
    const int rc = d->volume->write(first_sector, count, buf);
    // The parameter blocks are built from the boot sector as the drive now
    // holds it: a FAT32 write-back re-points the root directory there, and
    // a run started after a finish in the same process must see that root.
    if (rc == 0 && first_sector == 0 && count > 0) std::copy_n(buf, d->boot.size(), d->boot.begin());
    return rc;
}

int HostDos::write_pieces(uint8_t drive, uint32_t first_sector, uint16_t count, const uint8_t* const* pieces,
                           size_t piece_count, size_t piece_bytes) {
    if (impl_->read_only) return -1;
    OpenDrive* d = impl_->drive(drive);
    if (!d) return -1;
    const int rc = d->volume->write_pieces(first_sector, count, pieces, piece_count, piece_bytes);
    if (rc == 0 && first_sector == 0 && count > 0 && piece_count > 0 && piece_bytes >= d->boot.size())
        std::copy_n(pieces[0], d->boot.size(), d->boot.begin());
    return rc;
}

int HostDos::discard_sectors(uint8_t drive, uint32_t first_sector, uint32_t count,
                             uint16_t sector_bytes) {
    if (impl_->read_only) return -1;
    OpenDrive* d = impl_->drive(drive);
    if (!d || sector_bytes != d->volume->sector_size()) return -1;
    return d->volume->discard(first_sector, count);
}

void HostDos::disk_reset() {
    for (auto& [letter, d] : impl_->open) d.volume->flush();
}

std::string HostDos::drive_identity(uint8_t drive) {
    std::string path, why;
    uint64_t offset = 0;
    bool has_offset = false;
    struct stat st {};
    if (drive > 25 || !impl_->mapped_path(drive, path, offset, has_offset, why) || ::stat(path.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode))
        return {};
    return device_identity(st.st_rdev).encode();
}

std::string HostDos::journal_path(uint8_t drive, std::string& why) {
    why.clear();
    journal_place_unknown_ = false;
    if (drive > 25) {
        why = "no such drive";
        return {};
    }
    std::string path;
    uint64_t offset = 0;
    bool has_offset = false;
    if (!impl_->mapped_path(drive, path, offset, has_offset, why)) return {};
    const std::string journal =
        volume_journal_path(path, has_offset, offset, impl_->env, why, &journal_place_unknown_);
    if (journal.empty()) why = std::string("drive ") + static_cast<char>('A' + drive) + ": " + why;
    return journal;
}

void HostDos::count_into(IoStats* stats) { impl_->stats = stats; }
void HostDos::trace_into(IoTrace* trace) { impl_->trace = trace; }

}  // namespace velk
