// The per-key table behind the index and the rescan, against std::unordered_map
// under random inserts, removals and takes, with keys that crowd a few probe runs.
#include "flat_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace kw::midi {
namespace {

// Applies the same random operations to both maps and compares each answer. The fixed seed makes a
// failing round and operation repeatable.
TEST(FlatMap, BehavesLikeAMap) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 20; ++round) {
        FlatMap<uint32_t> map;
        std::unordered_map<uint64_t, uint32_t> want;
        const uint64_t spread = round % 2 ? 64 : 5000;  // few keys: long probe runs
        for (int op = 0; op < 20000; ++op) {
            // In two rounds of three the low 13 bits of every key are zero, so key 5 becomes
            // 40960; a table relying on the low bits alone would crowd such keys together.
            const uint64_t key = (rng() % spread) << (round % 3 ? 13 : 0);
            switch (rng() % 4) {
                case 0:
                    // Covers both a new key and the overwriting of an existing one.
                    map[key] = static_cast<uint32_t>(op);
                    want[key] = static_cast<uint32_t>(op);
                    break;
                case 1:
                    map.erase(key);
                    want.erase(key);
                    break;
                case 2: {
                    uint32_t got = 0;
                    auto it = want.find(key);
                    // take must report whether the key was there, hand out its value and remove
                    // it; the erase below does the same to the model.
                    ASSERT_EQ(map.take(key, got), it != want.end())
                        << "round " << round << " op " << op;
                    if (it != want.end()) {
                        ASSERT_EQ(got, it->second);
                        want.erase(it);
                    }
                    break;
                }
                default: {
                    const uint32_t *got = map.find(key);
                    auto it = want.find(key);
                    ASSERT_EQ(got != nullptr, it != want.end())
                        << "round " << round << " op " << op;
                    if (got) {
                        ASSERT_EQ(*got, it->second);
                    }
                }
            }
        }
        // A last pass over all remaining keys finds entries lost along the way that no random
        // lookup happened to hit.
        for (const auto &[key, value] : want) {
            const uint32_t *got = map.find(key);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(*got, value);
        }
    }
}

}  // namespace
}  // namespace kw::midi
