// Host text and binary files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_linux/host_platform.h"
#include "support/process_runner.h"

namespace velk {
namespace {

// One successful read_piece call as the cases compare it: the text handed back and the end-of-file
// flag as it stood after that call.
struct Piece {
    std::string text;
    bool eof;
};

// Collects pieces until read_piece returns false; the flag of that last, failing call is not kept.
// So "abc" read with a limit of 3 gives one piece marked false: the end is met only by the next
// call.
std::vector<Piece> read_all(TextReader& r, size_t max_chars) {
    std::vector<Piece> pieces;
    std::string piece;
    bool eof = false;
    while (r.read_piece(piece, max_chars, eof)) {
        pieces.push_back({piece, eof});
        // A reader that never reports its end stops at 101 pieces, so the test fails on the count
        // instead of hanging.
        if (pieces.size() > 100) break;
    }
    return pieces;
}

struct ReadCase {
    const char* name;
    std::string content;
    std::vector<std::pair<std::string, bool>> pieces;  // text, ended by end of file
};

// The expected pieces hold for a limit of 3 only. The break counts towards it, but a CR LF pair
// counts as one character: "ab\r\n" is four bytes and still comes back whole as "ab\n".
const ReadCase kReadCases[] = {
    {"LinesEndedByBreaks", "ab\ncd\n", {{"ab\n", false}, {"cd\n", false}}},
    {"LastLineWithoutBreak", "ab\ncd", {{"ab\n", false}, {"cd", true}}},
    {"CrLfReadAsLf", "ab\r\ncd\r\n", {{"ab\n", false}, {"cd\n", false}}},
    {"LoneCrKept", "\rb\n\r", {{"\rb\n", false}, {"\r", true}}},
    {"PiecesOfMaxChars", "abcdefg\n", {{"abc", false}, {"def", false}, {"g\n", false}}},
    {"ExactlyMaxCharsThenEnd", "abc", {{"abc", false}}},
    {"Empty", "", {}},
    {"ZeroBytePassedOn", std::string("\0b\n", 3), {{std::string("\0b\n", 3), false}}},
};

class HostTextRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(HostTextRead, PiecesLikeFgets) {
    test::TempDir dir;
    dir.write("f.txt", GetParam().content);
    HostFileSystem fs;
    auto reader = fs.open_text(dir.file("f.txt"));
    ASSERT_TRUE(reader);
    // Unlike the size given to fgets, the limit leaves no room for a terminator: 3 yields up to
    // three characters.
    std::vector<Piece> got = read_all(*reader, 3);
    ASSERT_EQ(got.size(), GetParam().pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, GetParam().pieces[i].first) << i;
        EXPECT_EQ(got[i].eof, GetParam().pieces[i].second) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostTextRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostFiles, OpenTextFailsForDirectoryAndMissingFile) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    HostFileSystem fs;
    EXPECT_FALSE(fs.open_text(dir.file("sub")));
    EXPECT_FALSE(fs.open_text(dir.file("sub/")));
    EXPECT_FALSE(fs.open_text(dir.file("missing")));
}

// A file that cannot be opened also yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(HostFiles, CreateBinaryTruncatesAndWritesExactBytes) {
    test::TempDir dir;
    dir.write("out.dat", std::string(1000, 'x'));
    HostFileSystem fs;
    auto w = fs.create_binary(dir.file("out.dat"));
    ASSERT_TRUE(w);
    // The explicit length keeps the leading zero byte, at which a plain literal would end.
    const std::string bytes("\0\x01\xff\n\r\x1a", 6);
    EXPECT_TRUE(w->write(bytes.data(), bytes.size()));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(slurp(dir.file("out.dat")), bytes);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("out.dat").c_str(), &st), 0);
    // Passes under any umask: only bits outside 0644, such as execute or group write, fail it.
    EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);
}

TEST(HostFiles, CreateBinaryNewFileIs0644UnderUmask) {
    test::TempDir dir;
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    mode_t old = umask(0);
    HostFileSystem fs;
    auto w = fs.create_binary(dir.file("new.dat"));
    umask(old);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->close());
    struct stat st {};
    ASSERT_EQ(stat(dir.file("new.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(HostFiles, WriteFailureIsReported) {
    HostFileSystem fs;
    // This device opens normally but refuses every write for lack of space.
    auto w = fs.create_binary("/dev/full");
    ASSERT_TRUE(w);
    const char byte = 'x';
    EXPECT_FALSE(w->write(&byte, 1));
}

TEST(HostFiles, CreateFailsWhereNoFileCanBe) {
    test::TempDir dir;
    HostFileSystem fs;
    EXPECT_FALSE(fs.create_binary(dir.file("no/such/dir/x.dat")));
    EXPECT_FALSE(fs.create_binary(dir.path()));
}

TEST(HostFiles, SecondCloseFails) {
    test::TempDir dir;
    HostFileSystem fs;
    auto w = fs.create_binary(dir.file("x"));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->close());
    const char byte = 'x';
    EXPECT_FALSE(w->write(&byte, 1));
}

TEST(HostEnvironment, SetEmptyAndUnsetDiffer) {
    HostEnvironment env;
    ::setenv("VELK_TEST_SET", "value", 1);
    ::setenv("VELK_TEST_EMPTY", "", 1);
    ::unsetenv("VELK_TEST_UNSET");
    EXPECT_EQ(env.get("VELK_TEST_SET"), std::optional<std::string>("value"));
    // An empty value is still a value; only an unset name gives nullopt.
    EXPECT_EQ(env.get("VELK_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env.get("VELK_TEST_UNSET"), std::nullopt);
}

}  // namespace
}  // namespace velk
