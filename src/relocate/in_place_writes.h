#pragma once
// The plain write interface: every group is written in place, straight to
// the drive, with nothing around it. A journal lies over it as a decorator.
#include <vector>

#include "relocate/write_group.h"
#include "run_context.h"

namespace velk {

class InPlaceWrites : public GroupWrites {
public:
    explicit InPlaceWrites(RunContext& ctx) : ctx_(ctx), verify_(ctx.xfer.verify_buf) {}

    bool begin(const WriteGroup&) override { return true; }
    bool write_runs(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content,
                    bool merge) override;
    int write_cluster(ClusterNo c, const uint8_t* content) override;
    int write_replacement(ClusterNo failed, ClusterNo c, const uint8_t* content) override;
    // The shadow learns what the drive took (the door forgot it).
    int write_sectors(uint32_t first, uint16_t count, const uint8_t* bytes) override;
    void flush() override;
    void commit() override {}

private:
    bool write_merged(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content);
    bool write_each_checked(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content);

    RunContext& ctx_;
    // The run's read-back buffer, shared with the batches' reads.
    std::vector<uint8_t>& verify_;
};

}  // namespace velk
