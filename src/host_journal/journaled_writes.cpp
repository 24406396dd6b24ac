#include "host_journal/journaled_writes.h"

namespace velk {

bool JournaledWrites::begin(const WriteGroup& group) {
    batch_open_ = group.key.phase == PHASE_BATCH;
    if (group.writes_tables) journal_.metadata_follows();
    // A group the journal holds already is written again as it was recorded.
    if (!group.recorded) {
        bool logged = false;
        switch (group.key.phase) {
        case PHASE_CHECKPOINT:
            logged = journal_.log_checkpoint(group.key.steps);
            break;
        case PHASE_BATCH:
            logged = group.image && journal_.log_batch(*group.image);
            break;
        default:
            logged = journal_.log_final(group.key.steps, group.paths, group.aborted);
            break;
        }
        if (!logged) return false;
    }
    return inner_.begin(group);
}

int JournaledWrites::write_cluster(ClusterNo c, const uint8_t* content) {
    const int r = inner_.write_cluster(c, content);
    if (r == -1) journal_.write_failed(c);
    return r;
}

int JournaledWrites::write_replacement(ClusterNo failed, ClusterNo c, const uint8_t* content) {
    const int r = inner_.write_replacement(failed, c, content);
    if (r == -1)
        journal_.write_failed(c);
    else
        journal_.replaced(failed, c);
    return r;
}

void JournaledWrites::commit() {
    inner_.commit();
    // A checkpoint's own write-back ends with its flush; the final
    // write-back's is the run's end.
    if (batch_open_) inner_.flush();
    batch_open_ = false;
}

}  // namespace velk
