#pragma once
// A volume held only in the working tables, built from a compact description
// (files and directories with chosen chains), laid out as the directory
// loader lays it out: the root's entries, then each subdirectory's block
// ("." and ".." first) depth first, with loaded_blocks recorded. After
// build() the tables are reset and ready for an analysis; a test may then
// damage entries or FAT values and call reset() again.
#include <cstdint>
#include <string>
#include <vector>

#include "run_context.h"
#include "support/fake_platform.h"

namespace velk::test {

class PlanVolume {
public:
    static constexpr int ROOT = -1;

    explicit PlanVolume(uint16_t max_clu, bool owner_table = true);

    // A file of `clusters` (empty: no chain, first cluster 0). Size 0 means
    // 512 bytes per cluster. Returns a node handle.
    int file(const std::string& name, std::vector<uint16_t> clusters, int parent = ROOT,
             uint32_t size = 0, uint8_t attr = 0x20);
    int dir(const std::string& name, std::vector<uint16_t> clusters, int parent = ROOT);
    int label(const std::string& name, uint16_t first = 0);
    void bad(uint16_t c) { bad_.push_back(c); }
    // A raw FAT value, applied after the chains (lost clusters, damage).
    void set_fat(uint16_t c, uint16_t v) { raw_.push_back({c, v}); }

    void build();
    void reset();

    // After build(): entry numbers of a node, and of a directory's "." and "..".
    uint16_t entry(int node) const { return nodes_[static_cast<size_t>(node)].entry; }
    uint16_t dot(int dir_node) const { return nodes_[static_cast<size_t>(dir_node)].dot; }
    const std::vector<uint16_t>& chain(int node) const { return nodes_[static_cast<size_t>(node)].clusters; }
    DirEntry get(uint16_t i);
    void put(uint16_t i, const DirEntry& e);
    void set_first(uint16_t i, uint16_t c);
    void rename(uint16_t i, const std::string& name);  // 11 raw bytes or 8.3

    // Destinations of a node's chain, in chain order.
    std::vector<uint16_t> dests(int node) const;

    FakePlatform fp;
    RunContext ctx{fp.platform};

private:
    struct Node {
        std::string name;
        uint8_t attr = 0;
        std::vector<uint16_t> clusters;
        uint32_t size = 0;
        int parent = ROOT;
        uint16_t first_override = 0;
        bool has_override = false;
        uint16_t entry = 0, dot = 0;
    };
    void emit(int node, std::vector<DirEntry>& out);
    void emit_block(int dir_node, std::vector<DirEntry>& out);

    std::vector<Node> nodes_;
    std::vector<uint16_t> bad_;
    std::vector<std::pair<uint16_t, uint16_t>> raw_;
};

// A gtest-safe test name from a row's description.
std::string row_name(const std::string& what);

// For INSTANTIATE_TEST_SUITE_P: rows name themselves by their `what`.
struct RowName {
    template <class Info>
    std::string operator()(const Info& info) const { return row_name(info.param.what); }
};

DirEntry make_entry(const std::string& name, uint8_t attr, uint16_t first, uint32_t size);

// The plan's invariants after a successful analysis: every cluster in use
// reached once and given a destination; destinations distinct, in range,
// never bad; a kept cluster no other's destination; chains ascending; the
// destinations below next_pos exactly the good positions (normal mode: also
// those held by fixed clusters); every owning entry placed.
void expect_plan_invariants(const RunContext& ctx, bool high_speed);

}  // namespace velk::test
