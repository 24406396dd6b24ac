#pragma once
// The host file that lists the journals of runs under way or cut short, by
// the identity of their volume, so that a volume moved or copied away from
// its journal finds it again. The index's entries live above; only
// host_linux/ touches the file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velk {

class JournalIndexFile {
public:
    virtual ~JournalIndexFile() = default;
    // Where the index lives, for messages.
    virtual std::string place() const = 0;
    // The index's bytes; empty when there is none yet. False with `why` when
    // what is there cannot be read or is no file velk may trust.
    virtual bool read(std::vector<uint8_t>& bytes, std::string& why) = 0;
    // Reads the bytes, lets `change` edit them and puts the result in place
    // durably, all under the index's lock, so that runs on other drives at
    // the same time keep each other's entries. An index that cannot be
    // trusted is neither read nor replaced. Empty bytes remove the index.
    // False with `why`; with `why` empty when there is no place for an index
    // (the directory it would be made in does not exist).
    virtual bool update(const std::function<void(std::vector<uint8_t>&)>& change, std::string& why) = 0;
};

}  // namespace velk
