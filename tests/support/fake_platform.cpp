/*
 * Backs the in-memory file system's text reads and binary writes with strings in its map, so bytes
 * written under a path are what a later open of it reads.
 */
#include "support/fake_platform.h"

namespace velk::test {

namespace {

class StringReader : public TextReader {
public:
    explicit StringReader(std::string text) : text_(std::move(text)) {}
    bool read_piece(std::string& piece, size_t max_chars, bool& ended_by_eof) override {
        piece.clear();
        ended_by_eof = false;
        while (piece.size() < max_chars) {
            if (pos_ >= text_.size()) {
                ended_by_eof = true;
                break;
            }
            char c = text_[pos_++];
            piece += c;
            if (c == '\n') break;
        }
        // Text "ab" without a newline comes back as a piece with ended_by_eof set; only the
        // following call, finding nothing, returns false.
        return !(piece.empty() && ended_by_eof);
    }

private:
    std::string text_;
    size_t pos_ = 0;
};

class MapWriter : public BinaryWriter {
public:
    explicit MapWriter(std::string& target) : target_(target) { target_.clear(); }
    bool write(const void* data, size_t size) override {
        target_.append(static_cast<const char*>(data), size);
        return true;
    }
    bool close() override { return true; }

private:
    // Refers to the map's own string, so the MemoryFiles must outlive the writer; adding other
    // paths leaves the reference valid.
    std::string& target_;
};

}  // namespace

std::unique_ptr<TextReader> MemoryFiles::open_text(const std::string& path) {
    if (directories.count(path)) return nullptr;
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    // The reader gets a copy, so rewriting the path later doesn't disturb it.
    return std::make_unique<StringReader>(it->second);
}

std::unique_ptr<BinaryWriter> MemoryFiles::create_binary(const std::string& path) {
    for (const auto& prefix : unwritable)
        if (path.rfind(prefix, 0) == 0) return nullptr;
    return std::make_unique<MapWriter>(files[path]);
}

}  // namespace velk::test
