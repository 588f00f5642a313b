#include "eventlog/PendingIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zuna {

namespace {

constexpr quint64 kMultiplier = 0x9E3779B97F4A7C15ull;
// Kept at most half full, so that a search stops after a few slots.
constexpr std::size_t kInitialSlots = 64;

// Each word is multiplied apart from the running hash, so the multiplications overlap and the
// chain from word to word is one addition and one rotation; the final mix spreads the bits.
quint64 mixIn(quint64 hash, quint64 word) {
    return std::rotl(hash + word * kMultiplier, 27);
}

// The bytes behind a record's text are zero (ShortText keeps them so), which lets the last
// word be read whole while it lies inside the field.
template <int N>
quint64 mixText(quint64 hash, const ShortText<N>& text) {
    const int length = text.length;
    hash = mixIn(hash, static_cast<quint64>(length) + 1);
    int at = 0;
    for (; at < length && at + 8 <= N; at += 8) {
        quint64 word;
        std::memcpy(&word, text.chars + at, sizeof word);
        hash = mixIn(hash, word);
    }
    if (at < length) {
        quint64 word = 0;
        std::memcpy(&word, text.chars + at, static_cast<std::size_t>(N - at));
        hash = mixIn(hash, word);
    }
    return hash;
}

} // namespace

bool sameContent(const TLogItem& a, const TLogItem& b) {
    if (a.lvl != b.lvl)
        return false;
    // The bytes behind each text are kept zero, so equal texts make equal blocks: one compare.
    const TLogTexts& textsA = a;
    const TLogTexts& textsB = b;
    if (std::memcmp(&textsA, &textsB, sizeof(TLogTexts)) == 0)
        return true;
    return a.val == b.val && a.key == b.key && a.mdl == b.mdl && a.ref == b.ref && a.mag == b.mag &&
           a.srv == b.srv && a.dos == b.dos && a.inst == b.inst && a.app == b.app &&
           a.host == b.host;
}

quint64 PendingIndex::hashOf(const TLogItem& item) {
    // The texts that vary from call to call. Host, app, inst, srv, dos and mag are nearly always
    // the engine's own; records that differ only there share a hash, and sameContent tells
    // them apart.
    quint64 hash = mixIn(0, item.lvl);
    hash = mixText(hash, item.mdl);
    hash = mixText(hash, item.ref);
    hash = mixText(hash, item.key);
    hash = mixText(hash, item.val);
    // Final avalanche (MurmurHash3's), so that the low bits that pick a slot depend on all.
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    return hash ^ (hash >> 33);
}

TLogItem* PendingIndex::find(quint64 hash, const TLogItem& item) const {
    if (m_slots.empty())
        return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.generation != m_generation)
            return nullptr;
        if (slot.hash == hash && sameContent(*slot.item, item))
            return slot.item;
    }
}

void PendingIndex::insert(quint64 hash, TLogItem* item) {
    if (find(hash, *item))
        return;
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    place(hash, item);
}

void PendingIndex::place(quint64 hash, TLogItem* item) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = hash & mask;
    while (m_slots[at].generation == m_generation)
        at = (at + 1) & mask;
    m_slots[at] = {hash, item, m_generation};
    ++m_count;
}

void PendingIndex::grow() {
    std::vector<Slot> old(std::max(kInitialSlots, m_slots.size() * 2));
    old.swap(m_slots);
    const quint32 live = m_generation;
    // The new slots are all of generation 0, never the table's.
    m_count = 0;
    for (const Slot& slot : old) {
        if (slot.generation == live)
            place(slot.hash, slot.item);
    }
}

void PendingIndex::clear() {
    m_count = 0;
    if (++m_generation == 0) {
        // After four billion clearings: every slot back to a generation never in use.
        for (Slot& slot : m_slots)
            slot.generation = 0;
        m_generation = 1;
    }
}

} // namespace zuna
