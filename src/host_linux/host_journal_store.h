#pragma once
// Journal files on the host's file systems: pread/pwrite on a descriptor,
// fdatasync for durability, and an fsync of the directory after every
// create and remove so that the entry itself survives a power failure.
//
// A journal tells velk what to write to a volume, so only a file of the
// user's own is taken for one: a regular file, owned by the user running
// velk (or by root), writable by nobody else, with no other name. Nothing
// is followed through a symbolic link, and a file is created under a
// temporary name beside its place and renamed there once its first bytes are
// durable, never over what is there.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/journal_store.h"

namespace velk {

class HostJournalStore : public JournalStore {
public:
    // `state_dir` is the per-user state directory (journal_state_directory),
    // empty when there is none; it is created on demand for a journal inside
    // it, but only below `state_base`, the existing directory it lives in
    // (XDG_STATE_HOME or HOME), which is never created.
    explicit HostJournalStore(std::string state_dir, std::string state_base = {})
        : state_dir_(std::move(state_dir)), state_base_(std::move(state_base)) {}
    using JournalStore::create;
    std::unique_ptr<JournalFile> create(const std::string& path, const std::vector<uint8_t>& first_bytes,
                                        std::string& why) override;
    std::string untrusted(const std::string& path) override;
    std::unique_ptr<JournalFile> open_existing(const std::string& path, std::string& why) override;
    bool in_use(const std::string& path) override;
    bool remove(const std::string& path) override;

private:
    std::string state_dir_;
    std::string state_base_;
};

// mkdir -p of `dir` with mode 0700 for every level it makes, each made
// durable, but only below `base`, which must exist. False with `why`.
bool make_private_directories(const std::string& dir, const std::string& base, std::string& why);

// Why a file of this status is not one velk may take for a journal when
// `user` runs it, for the user; empty when it may.
std::string untrusted_journal_file(const struct stat& st, uid_t user);

}  // namespace velk
