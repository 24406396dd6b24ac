#pragma once
// The journal as a layer under the relocation's writes: a decorator of the
// write interface that makes each group durable in the journal before its
// first write reaches the drive, notes every write that fails and where a
// region batch put its content instead (a finish takes them as they were),
// and flushes the drive once a data batch's group is written, so that the
// next group's record never stands for writes still in a cache.
#include "host_journal/journal.h"
#include "relocate/write_group.h"

namespace velk {

class JournaledWrites : public GroupWrites {
public:
    JournaledWrites(GroupWrites& inner, Journal& journal) : inner_(inner), journal_(journal) {}

    bool begin(const WriteGroup& group) override;
    bool write_runs(const std::vector<ClusterNo>& dest, const std::vector<const uint8_t*>& content,
                    bool merge) override {
        return inner_.write_runs(dest, content, merge);
    }
    int write_cluster(ClusterNo c, const uint8_t* content) override;
    int write_replacement(ClusterNo failed, ClusterNo c, const uint8_t* content) override;
    int write_sectors(uint32_t first, uint16_t count, const uint8_t* bytes) override {
        return inner_.write_sectors(first, count, bytes);
    }
    bool tables_follow(const SectorCapture& rendered) override { return journal_.log_tables_after(rendered); }
    void flush() override { inner_.flush(); }
    void commit() override;

private:
    GroupWrites& inner_;
    Journal& journal_;
    bool batch_open_ = false;
};

}  // namespace velk
