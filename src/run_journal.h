#pragma once
// The host's hook around the writes of a run: begun right before the
// relocation's first write, completed after the last one.
namespace velk {

struct RunContext;

class RunJournal {
public:
    virtual ~RunJournal() = default;
    // Sets ctx.journaled_writes for the run. False: the run must not write (the
    // reason has been said).
    virtual bool begin(RunContext& ctx) = 0;
    // Everything has reached the drive: the journal is no longer needed.
    virtual void complete(RunContext& ctx) = 0;
};

}  // namespace velk
