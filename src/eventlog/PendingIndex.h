#pragma once

#include "eventlog/LogItem.h"

#include <QtGlobal>

#include <vector>

namespace zuna {

// True when two records say the same thing: host, app, inst, srv, mdl, dos, ref, mag, key and
// val equal byte for byte (the cut 8-bit texts), and the same level. Date, override flag,
// frequency and destinations do not count.
bool sameContent(const TLogItem& a, const TLogItem& b);

// The pending records by content, so that the merge test of a Log call takes the same short
// time however many records wait: a hash table (open addressing) that gives the first pending
// record equal to a new one. Emptied in one step when the engine takes the pending list.
// Not thread-safe: the pending list's lock guards it.
class PendingIndex {
public:
    // A hash of the texts that sameContent compares and that vary between calls; equal records
    // have equal hashes.
    static quint64 hashOf(const TLogItem& item);

    // The first indexed record equal to `item`, or nullptr.
    TLogItem* find(quint64 hash, const TLogItem& item) const;
    // Indexes a record unless an equal one is indexed already: the first one stays the one
    // found. May allocate when the table grows.
    void insert(quint64 hash, TLogItem* item);
    // Forgets every record at once.
    void clear();
    std::size_t size() const { return m_count; }

private:
    struct Slot {
        quint64 hash = 0;
        TLogItem* item = nullptr;
        // A slot is in use only when its generation is the table's: clearing is one increment.
        quint32 generation = 0;
    };

    void grow();
    void place(quint64 hash, TLogItem* item);

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    quint32 m_generation = 1;
};

} // namespace zuna
