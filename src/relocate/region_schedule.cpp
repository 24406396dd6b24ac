#include "relocate/region_schedule.h"

#include <algorithm>

namespace velk {

namespace {

constexpr int32_t NONE = -1;

// The contents in memory, as a set with constant-time insertion and removal.
class HeldSet {
public:
    explicit HeldSet(size_t moves) : pos_(moves, NONE) {}
    void add(uint32_t k) {
        pos_[k] = static_cast<int32_t>(list_.size());
        list_.push_back(k);
    }
    void remove(uint32_t k) {
        const int32_t at = pos_[k];
        if (at == NONE) return;
        list_[static_cast<size_t>(at)] = list_.back();
        pos_[list_.back()] = at;
        list_.pop_back();
        pos_[k] = NONE;
    }
    size_t size() const { return list_.size(); }
    const std::vector<uint32_t>& list() const { return list_; }

private:
    std::vector<int32_t> pos_;
    std::vector<uint32_t> list_;
};

class Planner {
public:
    Planner(const std::vector<RegionMove>& moves, uint32_t budget, uint32_t max_cluster, DrainAt drain_at)
        : moves_(moves),
          budget_(std::max<uint32_t>(4, budget)),
          // Never above two short of the budget: a sweep phase needs room
          // for two reads to write one place.
          drain_above_(drain_at == DrainAt::half ? budget_ / 2 : budget_ - std::max<uint32_t>(2, budget_ / 8)),
          out_(static_cast<size_t>(max_cluster) + 2, NONE),
          read_(moves.size(), 0),
          written_(moves.size(), 0),
          held_(moves.size()) {
        for (size_t k = 0; k < moves.size(); ++k) {
            out_[moves[k].from] = static_cast<int32_t>(k);
            if (moves[k].to != 0) {
                order_.push_back(static_cast<uint32_t>(k));
                ++left_;
            } else {
                written_[k] = 1;  // never written; read when its place is
            }
        }
        std::sort(order_.begin(), order_.end(),
                  [&](uint32_t a, uint32_t b) { return moves_[a].to < moves_[b].to; });
    }

    void carry_in(uint32_t k) {
        read_[k] = 1;
        held_.add(k);
    }

    std::vector<RegionPhase> run() {
        std::vector<RegionPhase> phases;
        while (left_ > 0) {
            RegionPhase p;
            // Holding too much of the budget leaves a sweep phase little
            // room; writing held contents early brings it back.
            if (held_.size() > drain_above_)
                drain(p);
            else
                sweep(p);
            finish(p);
            phases.push_back(std::move(p));
        }
        return phases;
    }

private:
    // The content of place d, if it is still to be read.
    int32_t unread_content_of(ClusterNo d) const {
        const int32_t o = out_[d];
        return o != NONE && !read_[static_cast<size_t>(o)] ? o : NONE;
    }
    bool room_for(const RegionPhase& p, size_t more) const {
        return held_.size() + p.reads.size() + more <= budget_;
    }
    void take(RegionPhase& p, uint32_t k) {
        read_[k] = 1;
        p.reads.push_back(k);
    }
    void put(RegionPhase& p, uint32_t k) {
        written_[k] = 1;
        p.writes.push_back(k);
        --left_;
    }

    void sweep(RegionPhase& p) {
        while (pos_ < order_.size()) {
            const uint32_t k = order_[pos_];
            if (written_[k]) {
                ++pos_;
                continue;
            }
            const int32_t o = unread_content_of(moves_[k].to);
            const size_t need = (read_[k] ? 0u : 1u) + (o != NONE ? 1u : 0u);
            if (!room_for(p, need)) break;
            if (!read_[k]) take(p, k);
            if (o != NONE) take(p, static_cast<uint32_t>(o));
            put(p, k);
            ++pos_;
        }
    }

    void drain(RegionPhase& p) {
        std::vector<uint32_t> held;
        for (uint32_t k : held_.list())
            if (moves_[k].to != 0) held.push_back(k);
        // First the contents whose places are free already: they cost no read.
        for (uint32_t k : held)
            if (unread_content_of(moves_[k].to) == NONE) put(p, k);
        // Then the farthest: they would be held longest.
        std::sort(held.begin(), held.end(), [&](uint32_t a, uint32_t b) { return moves_[a].to > moves_[b].to; });
        for (uint32_t k : held) {
            while (!written_[k]) {
                const int32_t o = unread_content_of(moves_[k].to);
                if (o == NONE) {
                    put(p, k);
                    break;
                }
                if (!room_for(p, 1)) return;
                take(p, static_cast<uint32_t>(o));
                put(p, k);
                // The content just read goes on to its own place (a content
                // carried out counts as written: the chase ends there).
                k = static_cast<uint32_t>(o);
            }
        }
    }

    void finish(RegionPhase& p) {
        for (uint32_t k : p.reads) held_.add(k);
        for (uint32_t k : p.writes) held_.remove(k);
        std::sort(p.reads.begin(), p.reads.end(),
                  [&](uint32_t a, uint32_t b) { return moves_[a].from < moves_[b].from; });
        std::sort(p.writes.begin(), p.writes.end(),
                  [&](uint32_t a, uint32_t b) { return moves_[a].to < moves_[b].to; });
        p.held = held_.list();
        std::sort(p.held.begin(), p.held.end(),
                  [&](uint32_t a, uint32_t b) { return moves_[a].from < moves_[b].from; });
    }

    const std::vector<RegionMove>& moves_;
    const uint32_t budget_;
    const uint32_t drain_above_;
    std::vector<int32_t> out_;  // by place: the move whose content was loaded there
    std::vector<uint8_t> read_;
    std::vector<uint8_t> written_;
    HeldSet held_;
    std::vector<uint32_t> order_;  // moves by ascending destination
    size_t pos_ = 0;
    size_t left_ = 0;
};

}  // namespace

std::vector<RegionPhase> plan_region_phases(const std::vector<RegionMove>& moves,
                                            const std::vector<uint32_t>& carried_in, uint32_t budget,
                                            uint32_t max_cluster, DrainAt drain_at) {
    Planner planner(moves, budget, max_cluster, drain_at);
    for (uint32_t k : carried_in) planner.carry_in(k);
    return planner.run();
}

}  // namespace velk
