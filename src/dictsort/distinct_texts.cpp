/*
 * Collects the distinct texts of a column in an open-addressed hash table with linear probing, so
 * that equal texts share one stored entry that can later be ranked. store_slowly finds a text or
 * stores it anew, and grows the table first so it stays at most half full. Once the distinct count
 * reaches its cap or the probe budget is spent, give_up drops the table and stores that text on
 * its own. rank_entries sorts the entries by their bytes and writes each entry's rank into it.
 */
#include "dictsort/distinct_texts.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "frame/short_bytes.hpp"

namespace pelm::dictsort {
namespace {

// A fast, unkeyed hash of a text: a multiply-mix of its 8-byte words and its
// length. Colliding inputs only cost probes, which are bounded.
std::uint64_t text_hash(std::string_view text) noexcept {
    // The length enters first, so texts that differ only by trailing zero bytes, which the
    // zero-padded tail word cannot tell apart, still hash differently.
    std::uint64_t hash = text.size() * 0x9e3779b97f4a7c15u;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0xbf58476d1ce4e5b9u;
        hash ^= hash >> 31;
    }
    // The 0 to 7 bytes after the last whole word (the mask tells the compiler
    // so).
    std::uint64_t tail = 0;
    copy_bytes(&tail, text.data() + i, (text.size() - i) & 7);
    hash = (hash ^ tail) * 0x94d049bb133111ebu;
    return hash ^ (hash >> 29);
}

// A power of two, as every table size is, so that the mask wraps a probe around the table.
constexpr std::size_t first_slot_count = 64;

}  // namespace

// Ranks are 32-bit, so the distinct count is capped at the largest uint32. The probe budget is
// shared by all lookups: 1,000 rows allow 4,064 probes in total.
DistinctTexts::DistinctTexts(std::size_t max_distinct, std::size_t row_count) noexcept
    : max_distinct_(std::min<std::size_t>(max_distinct, std::numeric_limits<std::uint32_t>::max())),
      probe_budget_(4 * row_count + 64) {}

DistinctTexts::DistinctTexts(DistinctTexts&& other) noexcept
    : storage_(std::move(other.storage_)),
      mask_(other.mask_),
      shift_(other.shift_),
      distinct_(std::move(other.distinct_)),
      shape_(other.shape_),
      max_distinct_(other.max_distinct_),
      probe_budget_(other.probe_budget_),
      gave_up_(other.gave_up_) {
    // slots_ must point into this object's own storage or at its own empty slot, never at the
    // other object's.
    slots_ = storage_.empty() ? &empty_slot_ : storage_.data();
    other.slots_ = &other.empty_slot_;
    other.mask_ = 0;
}

StoredText DistinctTexts::give_up(std::string_view text, TextArena& arena) {
    gave_up_ = true;
    slots_ = &empty_slot_;
    mask_ = 0;
    // Swapping with empty vectors frees their memory, where clear would keep it.
    Vector<Slot>().swap(storage_);
    Vector<char*>().swap(distinct_);
    return store_new(text, arena);
}

void DistinctTexts::grow() {
    Vector<Slot> old(std::max(first_slot_count, 2 * storage_.size()), Slot{});
    old.swap(storage_);
    slots_ = storage_.data();
    mask_ = storage_.size() - 1;
    // The slot comes from the top bits of the hash: 64 slots give countr_zero 6 and a shift of 58,
    // so the top 6 bits pick the slot.
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(storage_.size()));
    for (const Slot& slot : old) {
        // Slots keep their keys, so no text is hashed again.
        if (slot.entry == nullptr) continue;
        std::size_t at = (slot.key.hash() >> shift_) & mask_;
        while (slots_[at].entry != nullptr) at = (at + 1) & mask_;
        slots_[at] = slot;
    }
}

// Growth example: with 32 distinct texts in 64 slots, a 33rd gives 66 > 64 and doubles the table;
// an empty table grows to 64 slots first.
StoredText DistinctTexts::store_slowly(std::string_view text, TextArena& arena) {
    // At most half full, so an empty slot always ends a probe.
    if (2 * (distinct_.size() + 1) > storage_.size()) grow();
    // A short text's key stands for the text itself, so a matching key returns its entry
    // unchecked; a long text's key is built from its hash and length, so its bytes are compared
    // too.
    const bool is_short = text.size() <= short_text;
    const ShortText key =
        is_short ? ShortText::of(text) : ShortText{text_hash(text), 0, text.size()};
    for (std::size_t at = (key.hash() >> shift_) & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.entry == nullptr) {
            // At the cap the text is not added here, and the table is given up.
            if (distinct_.size() == max_distinct_) break;
            const StoredText stored = store_new(text, arena);
            slot = {key, stored.entry()};
            distinct_.push_back(stored.entry());
            return stored;
        }
        if (slot.key == key) {
            const StoredText known(slot.entry);
            if (is_short || equal_bytes(known.data(), text.data(), text.size())) return known;
        }
        // Each step past an occupied slot spends one probe of the shared budget.
        if (probe_budget_ == 0) break;
        --probe_budget_;
    }
    return give_up(text, arena);
}

void DistinctTexts::rank_entries() {
    // string_view orders by unsigned bytes, a prefix first.
    std::sort(distinct_.begin(), distinct_.end(), [](char* a, char* b) {
        // Equal texts share one entry, so the ranks 0 to n-1 follow byte order without ties, which
        // is why a rank key is exact.
        return StoredText(a).view() < StoredText(b).view();
    });
    for (std::size_t rank = 0; rank < distinct_.size(); ++rank) {
        StoredText(distinct_[rank]).set_rank(static_cast<std::uint32_t>(rank));
    }
}

}  // namespace pelm::dictsort
