#include "plan/class_lists.h"

namespace velk {

int class_of(uint32_t n) {
    for (int j = 0; j < 9; ++j)
        if (class_limits[static_cast<size_t>(j)] > n) return j;
    return 9;
}

namespace {

bool contig(const Tables& t, EntryNo e) { return (t.mark_tbl[e] & MARK_CONTIG) != 0; }

// True when e (length n) goes in front of list member y.
bool class_before(const Tables& t, uint32_t n, EntryNo e, EntryNo y) {
    const uint32_t ny = t.size_tbl[y];
    return ny < n || (ny == n && contig(t, y) && !contig(t, e));
}

}  // namespace

void class_insert(Tables& t, uint32_t n, EntryNo e) {
    EntryNo& head = t.top[static_cast<size_t>(class_of(n))];
    if (head == LIST_END || class_before(t, n, e, head)) {
        t.link_tbl[e] = head;
        head = e;
        return;
    }
    for (EntryNo x = head;;) {
        const EntryNo y = t.link_tbl[x];
        if (y == LIST_END || class_before(t, n, e, y)) {
            t.link_tbl[x] = e;
            t.link_tbl[e] = y;
            return;
        }
        x = y;
    }
}

void mvtop_insert(Tables& t, uint32_t n, EntryNo e) {
    if (t.mvtop == LIST_END || t.size_tbl[t.mvtop] < n) {
        t.link_tbl[e] = t.mvtop;
        t.mvtop = e;
        return;
    }
    for (EntryNo x = t.mvtop;;) {
        const EntryNo y = t.link_tbl[x];
        if (y == LIST_END || t.size_tbl[y] < n) {
            t.link_tbl[x] = e;
            t.link_tbl[e] = y;
            return;
        }
        x = y;
    }
}

namespace {

uint64_t class_key(const Tables& t, uint32_t n, EntryNo e) { return uint64_t{n} * 2u + (contig(t, e) ? 0u : 1u); }

}  // namespace

ListBuilder::ListBuilder(const Tables& t) {
    // At most dir_count members: a hand-made list that loops is not followed
    // for ever.
    auto read = [&](EntryNo head, Tails& tails, auto key) {
        uint32_t steps = 0;
        for (EntryNo x = head; x != LIST_END && x < t.dir_count && x < t.size_tbl.size() && steps++ < t.dir_count;
             x = t.link_tbl[x])
            tails[key(x)] = x;
    };
    for (size_t k = 0; k < class_tails_.size(); ++k)
        read(t.top[k], class_tails_[k], [&](EntryNo x) { return class_key(t, t.size_tbl[x], x); });
    read(t.mvtop, mvtop_tails_, [&](EntryNo x) { return uint64_t{t.size_tbl[x]}; });
}

// The lists run from the highest key down, equal keys in insertion order.
void ListBuilder::insert(Tables& t, EntryNo& head, Tails& tails, uint64_t key, EntryNo e) {
    const auto not_lower = tails.lower_bound(key);
    if (not_lower == tails.end()) {
        t.link_tbl[e] = head;
        head = e;
    } else {
        const EntryNo x = not_lower->second;
        t.link_tbl[e] = t.link_tbl[x];
        t.link_tbl[x] = e;
    }
    tails[key] = e;
}

void ListBuilder::class_insert(Tables& t, uint32_t n, EntryNo e) {
    const auto k = static_cast<size_t>(class_of(n));
    insert(t, t.top[k], class_tails_[k], class_key(t, n, e), e);
}

void ListBuilder::mvtop_insert(Tables& t, uint32_t n, EntryNo e) { insert(t, t.mvtop, mvtop_tails_, n, e); }

void join_classes(Tables& t) {
    // Ascending k: top[k] already heads the joined list k when class list
    // k + 1, still unjoined, is hung in front of it.
    for (size_t k = 0; k < 8; ++k) {
        if (t.top[k + 1] == LIST_END) {
            t.top[k + 1] = t.top[k];
            continue;
        }
        EntryNo x = t.top[k + 1];
        while (t.link_tbl[x] != LIST_END) x = t.link_tbl[x];
        t.link_tbl[x] = t.top[k];
    }
}

}  // namespace velk
