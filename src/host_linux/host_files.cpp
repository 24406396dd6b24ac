/*
 * Host side of file access: line-wise text input, binary output, and checks that a drive mapping
 * names something usable as a volume. The open functions return null on failure and otherwise hand
 * over an object that owns its stream or descriptor. The volume checks only split the mapping and
 * stat its path, opening nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_linux/host_platform.h"
#include "host_linux/volume_locator.h"

namespace velk {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Text mode as DOS reads it: CR LF comes in as LF.
class HostTextReader : public TextReader {
public:
    explicit HostTextReader(std::unique_ptr<std::FILE, FileCloser> f) : f_(std::move(f)) {}

    // Like fgets with a buffer of max_chars + 1: stops after a line feed or
    // max_chars characters; `ended_by_eof` when the read met the end of file.
    bool read_piece(std::string& piece, size_t max_chars, bool& ended_by_eof) override {
        piece.clear();
        ended_by_eof = false;
        while (piece.size() < max_chars) {
            int c = std::getc(f_.get());
            if (c == EOF) {
                ended_by_eof = true;
                break;
            }
            // Needs one character of lookahead: "a\r\nb" gives the piece "a\n", then "b". A CR
            // before anything else stays, and the character after it is pushed back for the next
            // getc.
            if (c == '\r') {
                int next = std::getc(f_.get());
                if (next == '\n')
                    c = '\n';
                else if (next != EOF)
                    std::ungetc(next, f_.get());
            }
            piece += static_cast<char>(c);
            if (c == '\n') break;
        }
        // A last line without a line feed still returns true, with `ended_by_eof` set; false means
        // the end came before any character.
        return !(piece.empty() && ended_by_eof);
    }

private:
    std::unique_ptr<std::FILE, FileCloser> f_;
};

class HostBinaryWriter : public BinaryWriter {
public:
    explicit HostBinaryWriter(int fd) : fd_(fd) {}
    ~HostBinaryWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HostBinaryWriter(const HostBinaryWriter&) = delete;
    HostBinaryWriter& operator=(const HostBinaryWriter&) = delete;

    bool write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        // write may take only part of the data, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, or the loop might never end.
        while (size > 0) {
            if (fd_ < 0) return false;
            ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool close() override {
        if (fd_ < 0) return false;
        int r = ::close(fd_);
        // Forgotten even when close fails: Linux has released the number by then, and closing it
        // again could hit a descriptor opened since. The destructor drops close's result, so only
        // this call reports a late write error.
        fd_ = -1;
        return r == 0;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<TextReader> HostFileSystem::open_text(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "r"));
    if (!f) return nullptr;
    // Opening a directory for reading succeeds on Linux; on DOS it fails.
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
    return std::make_unique<HostTextReader>(std::move(f));
}

std::unique_ptr<BinaryWriter> HostFileSystem::create_binary(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<HostBinaryWriter>(fd);
}

// An empty answer means no objection, not a proven volume: a mapping that cannot be split gets one
// too, while names_volume says false to it.
std::string HostFileSystem::why_not_volume(const std::string& mapping) {
    std::string path;
    uint64_t offset = 0;
    bool has_offset = false;
    // A malformed offset is a matter of the drive mapping, said where the
    // mapping is used.
    if (!split_drive_path(mapping, path, offset, has_offset) || path.empty()) return {};
    struct stat st {};
    // stat follows symbolic links, so a link to an image is judged by its target.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return "no such file";
        return std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "a directory; name an image file or a block device";
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "neither an image file nor a block device";
    return {};
}

bool HostFileSystem::names_volume(const std::string& mapping) {
    std::string path;
    uint64_t offset = 0;
    bool has_offset = false;
    if (!split_drive_path(mapping, path, offset, has_offset) || path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

}  // namespace velk
