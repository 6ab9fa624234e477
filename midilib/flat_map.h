// A small open-addressing hash map from 64-bit keys to plain values, for the
// per-key "last event" tables of MIDIIndex and MIDIRescan: one flat block,
// linear probing, no per-entry allocation, entries removable so that a table
// holds only what is still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::midi {

template <typename Value>
class FlatMap {
  public:
    // Keys are below this; it marks an empty slot.
    static constexpr uint64_t kEmpty = UINT64_MAX;

    FlatMap() { slots_.resize(size_t{1} << (64 - shift_)); }

    // The value stored under `key`, or nullptr.
    Value *find(uint64_t key) {
        for (size_t i = slotOf(key);; i = next(i)) {
            Slot &s = slots_[i];
            if (s.key == key) return &s.value;
            if (s.key == kEmpty) return nullptr;
        }
    }

    // The value stored under `key`, inserted as Value{} when missing.
    // May throw std::bad_alloc when the table grows.
    Value &operator[](uint64_t key) {
        for (size_t i = slotOf(key);; i = next(i)) {
            Slot &s = slots_[i];
            if (s.key == key) return s.value;
            if (s.key == kEmpty) {
                if ((used_ + 1) * 2 > slots_.size()) {
                    grow();
                    return (*this)[key];
                }
                s.key = key;
                s.value = Value{};
                ++used_;
                return s.value;
            }
        }
    }

    // Removes `key` if present; later entries of its probe run move up so
    // that every lookup still finds them.
    void erase(uint64_t key) {
        Value ignored;
        take(key, ignored);
    }

    // Removes `key` if present and gives its value: one probe for a find and
    // an erase.  Returns whether it was there.
    bool take(uint64_t key, Value &value) {
        size_t i = slotOf(key);
        while (slots_[i].key != key) {
            if (slots_[i].key == kEmpty) return false;
            i = next(i);
        }
        value = slots_[i].value;
        for (size_t j = next(i);; j = next(j)) {
            if (slots_[j].key == kEmpty) break;
            const size_t home = slotOf(slots_[j].key);
            // Entry j may fill the hole at i unless its home lies in (i, j].
            const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!homeBetween) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].key = kEmpty;
        --used_;
        return true;
    }

  private:
    struct Slot {
        uint64_t key = kEmpty;
        Value value{};
    };

    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

    size_t slotOf(uint64_t key) const {
        // Fibonacci hashing: the top bits of the product spread keys that
        // differ only in their low bits.
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        used_ = 0;
        for (const Slot &s : old)
            if (s.key != kEmpty) (*this)[s.key] = s.value;
    }

    unsigned shift_ = 58;  // 64 - log2(number of slots): 64 slots to start
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace kw::midi
