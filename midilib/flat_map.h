// A small open-addressing hash map from 64-bit keys to plain values, for the
// per-key "last event" tables of MIDIIndex and MIDIRescan: one flat block,
// linear probing, no per-entry allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw::midi {

template <typename Value>
class FlatMap {
public:
    explicit FlatMap(size_t expected = 64) {
        size_t cap = 64;
        shift_ = 58;
        while (cap < expected * 2) {
            cap *= 2;
            --shift_;
        }
        slots_.resize(cap);
    }

    // The value stored under `key`, or nullptr.
    Value *find(uint64_t key) {
        for (size_t i = slotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
            Slot &s = slots_[i];
            if (!s.used) return nullptr;
            if (s.key == key) return &s.value;
        }
    }

    // The value stored under `key`, inserted as Value{} when missing.
    // May throw std::bad_alloc when the table grows.
    Value &operator[](uint64_t key) {
        for (size_t i = slotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
            Slot &s = slots_[i];
            if (s.used && s.key == key) return s.value;
            if (!s.used) {
                if ((used_ + 1) * 2 > slots_.size()) {
                    grow();
                    return (*this)[key];
                }
                s.used = true;
                s.key = key;
                s.value = Value{};
                ++used_;
                return s.value;
            }
        }
    }

private:
    struct Slot {
        uint64_t key = 0;
        Value value{};
        bool used = false;
    };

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
            if (s.used) (*this)[s.key] = s.value;
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
    unsigned shift_ = 58;  // 64 - log2(number of slots)
};

}  // namespace kw::midi
