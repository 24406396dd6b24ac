#pragma once
// How a host operation ended: ok, or failed with one line for the user
// (`text`, without the "velk: " prefix and the newline) and the host's errno
// when the host gave one (0 otherwise). Returned, never thrown.
#include <string>
#include <utility>

namespace velk {

class Status {
public:
    Status() = default;  // ok
    static Status failed(std::string text, int error = 0) { return Status(std::move(text), error); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // The errno the host reported; 0 for a failure the program found itself.
    int error() const { return error_; }
    const std::string& text() const { return text_; }

private:
    Status(std::string text, int error) : failed_(true), error_(error), text_(std::move(text)) {}
    bool failed_ = false;
    int error_ = 0;
    std::string text_;
};

}  // namespace velk
