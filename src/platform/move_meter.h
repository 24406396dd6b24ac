#pragma once
// The moments of a move that a measurement counts and no drive request
// shows by itself: a safety checkpoint taken, the span in which the drive's
// requests carry checkpoints, a batch planned in phases. The relocation
// tells them; whoever measures (rehearsal/io_stats.h) counts. Null in the
// platform: nothing is measured.
#include <cstddef>

namespace velk {

class MoveMeter {
public:
    virtual ~MoveMeter() = default;
    // One safety checkpoint: the tables made to agree midway, wherever
    // their sectors go.
    virtual void checkpoint_taken() = 0;
    // The drive's writes and flushes from begin to end carry checkpoints.
    virtual void checkpoint_io_begins() = 0;
    virtual void checkpoint_io_ends() = 0;
    // One region batch planned in `phases` phases.
    virtual void region_planned(size_t phases) = 0;
};

// The span of a checkpoint's drive requests, for as long as it lives.
class CheckpointIo {
public:
    explicit CheckpointIo(MoveMeter* meter) : meter_(meter) {
        if (meter_) meter_->checkpoint_io_begins();
    }
    ~CheckpointIo() {
        if (meter_) meter_->checkpoint_io_ends();
    }
    CheckpointIo(const CheckpointIo&) = delete;
    CheckpointIo& operator=(const CheckpointIo&) = delete;

private:
    MoveMeter* meter_;
};

}  // namespace velk
