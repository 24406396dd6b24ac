#pragma once
// The drive's side of the simulated power cut: a volume whose writes stay in
// a volatile cache, per volume sector, until it is flushed.
#include <memory>

#include "rehearsal/power_cut.h"
#include "host_linux/sector_volume.h"

namespace velk {

class PowerCutVolume : public SectorVolume, private HeldSectors {
public:
    PowerCutVolume(std::unique_ptr<SectorVolume> medium, PowerCut& cut);
    // A run that ends without a failure leaves what it held to the host, as
    // a drive writes its cache back in time when the power stays on.
    ~PowerCutVolume() override;

    uint16_t sector_size() const override { return medium_->sector_size(); }
    uint32_t sector_count() const override { return medium_->sector_count(); }
    // Reads see the held sectors: a drive answers from its cache.
    int read(uint32_t first, uint16_t count, uint8_t* buf) override;
    int read_uncached(uint32_t first, uint16_t count, uint8_t* buf) override;
    int write(uint32_t first, uint16_t count, const uint8_t* buf) override;
    bool flush() override;
    // One request that the drive carries out at once, like a trim command:
    // what is held in the range is dropped and the medium cleared. Only free
    // space is ever discarded, so its timing decides nothing.
    int discard(uint32_t first, uint32_t count) override;

private:
    bool put(uint64_t first, uint32_t count, const uint8_t* bytes) override;
    int overlay(int status, uint32_t first, uint16_t count, uint8_t* buf) const;
    std::unique_ptr<SectorVolume> medium_;
    PowerCut& cut_;
};

}  // namespace velk
