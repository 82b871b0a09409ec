// The VST 3 wrapper's parameter cache: a list becomes the cache whole, values of a
// REQ_GET_PARAM_VALUES answer go in only when they describe the cached list, and the audio
// thread sets values while the main thread replaces the list again and again (every table it
// may still see stays alive; the sanitizers check that none is used after it is freed).
#include "core/string_convert.h"
#include "plugins/vst3/param_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelvarine::test {
namespace {

using Steinberg::Vst::ParameterInfo;

// Each title is P followed by the id, so id 9 gets "P9". All entries share the same flags, and
// repeated ids stay in the list in the order given.
Vst3ParamList listOf(std::initializer_list<std::pair<uint32_t, double>> entries,
                     int32_t flags = 0) {
    Vst3ParamList list;
    for (const auto& [id, value] : entries) {
        Vst3ParamRecord r;
        r.id = id;
        r.title = std::to_string(id);
        r.title.insert(r.title.begin(), 'P');
        r.flags = flags;
        r.value = value;
        list.params.push_back(r);
    }
    return list;
}

// Keeps ids and order exactly as written, so a case can build a reply that deliberately disagrees
// with the cached list.
ParamValuesReply valuesOf(std::initializer_list<std::pair<uint32_t, double>> entries) {
    ParamValuesReply reply;
    for (const auto& [id, value] : entries) {
        reply.values.push_back({id, value});
    }
    return reply;
}

TEST(Vst3ParamCache, AListBecomesTheCacheWhole) {
    Vst3ParamCache cache;
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.value(7), 0.0);
    // Id 7 appears twice on purpose: the count is of entries, not of distinct ids, so three are
    // expected.
    cache.replace(listOf({{7, 0.25}, {9, 0.5}, {7, 0.75}}));
    EXPECT_EQ(cache.count(), 3);
    ParameterInfo info{};
    ASSERT_TRUE(cache.info(1, info));
    EXPECT_EQ(info.id, 9u);
    EXPECT_EQ(vst3::fromString128(reinterpret_cast<const char16_t*>(info.title)), "P9");
    // Valid indexes run from 0 to count - 1; with three entries, 3 is the first one past the end.
    EXPECT_FALSE(cache.info(3, info));
    EXPECT_FALSE(cache.info(-1, info));
    // A later entry of an id takes it over.
    EXPECT_EQ(cache.value(7), 0.75);
    EXPECT_TRUE(cache.setValue(9, 0.125));
    EXPECT_EQ(cache.value(9), 0.125);
    // Setting an unlisted id fails and adds no entry, so reading it still gives 0.0.
    EXPECT_FALSE(cache.setValue(8, 1.0));
    EXPECT_EQ(cache.value(8), 0.0);
    cache.replace(listOf({{1, 1.0}}));
    EXPECT_EQ(cache.count(), 1);
    EXPECT_EQ(cache.value(9), 0.0);
}

TEST(Vst3ParamCache, ValuesGoInOnlyWhenTheyListTheCachedParametersInOrder) {
    Vst3ParamCache cache;
    cache.replace(listOf({{1, 0.1}, {2, 0.2}}));
    struct Case {
        const char* what;
        ParamValuesReply reply;
        Vst3ParamCache::Refresh expected;
        double one, two;
    } cases[] = {
        {"the same values", valuesOf({{1, 0.1}, {2, 0.2}}), Vst3ParamCache::Refresh::Unchanged, 0.1,
         0.2},
        {"a new value", valuesOf({{1, 0.1}, {2, 0.9}}), Vst3ParamCache::Refresh::Changed, 0.1, 0.9},
        {"another order", valuesOf({{2, 0.5}, {1, 0.5}}), Vst3ParamCache::Refresh::Mismatch, 0.1,
         0.9},
        {"one missing", valuesOf({{1, 0.5}}), Vst3ParamCache::Refresh::Mismatch, 0.1, 0.9},
        {"one more", valuesOf({{1, 0.5}, {2, 0.5}, {3, 0.5}}), Vst3ParamCache::Refresh::Mismatch,
         0.1, 0.9},
    };
    // The cases share one cache and depend on their order: "a new value" leaves id 2 at 0.9, which
    // the mismatch cases then expect to find untouched. Their replies carry 0.5 throughout, so
    // even a partly applied one would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cache.applyValues(c.reply), c.expected);
        EXPECT_EQ(cache.value(1), c.one);
        EXPECT_EQ(cache.value(2), c.two);
    }
}

TEST(Vst3ParamCache, KnowsItsProgramChangeParameters) {
    Vst3ParamCache cache;
    cache.replace(listOf({{5, 0}}, ParameterInfo::kIsProgramChange));
    EXPECT_TRUE(cache.isProgramChange(5));
    EXPECT_FALSE(cache.isProgramChange(6));
    // The same id returns without the flag, so an answer remembered from the old list would fail
    // here.
    cache.replace(listOf({{5, 0}}, ParameterInfo::kCanAutomate));
    EXPECT_FALSE(cache.isProgramChange(5));
}

TEST(Vst3ParamCache, KnowsItsReadOnlyParameters) {
    Vst3ParamCache cache;
    // A second flag is set beside read-only, so the check must test the bit and not compare the
    // whole value.
    cache.replace(listOf({{5, 0}}, ParameterInfo::kIsReadOnly | ParameterInfo::kIsHidden));
    EXPECT_TRUE(cache.isReadOnly(5));
    EXPECT_FALSE(cache.isReadOnly(6));
    EXPECT_FALSE(cache.isProgramChange(5));
    cache.replace(listOf({{5, 0}}, ParameterInfo::kCanAutomate));
    EXPECT_FALSE(cache.isReadOnly(5));
}

TEST(Vst3ParamCache, TheAudioThreadSetsValuesWhileTheListIsReplacedAgainAndAgain) {
    Vst3ParamCache cache;
    Vst3ParamList big;
    for (uint32_t id = 0; id < 2000; ++id) {
        Vst3ParamRecord r;
        r.id = id;
        r.title = "Parameter " + std::to_string(id);
        big.params.push_back(r);
    }
    cache.replace(big);
    std::atomic<bool> stop{false};
    std::atomic<long> sets{0};
    std::thread audio([&] {
        uint32_t id = 0;
        while (!stop.load()) {
            if (cache.setValue(id, 0.5)) {
                sets.fetch_add(1);
            }
            // 7 and 2000 share no factor, so the walk reaches every id before repeating: after
            // 1995 comes 2002 % 2000 = 2.
            id = (id + 7) % 2000;
        }
    });
    for (int round = 0; round < 50; ++round) {
        cache.replace(big);
        // EXPECT rather than ASSERT: returning early would destroy a thread that is still
        // joinable, which terminates the process.
        EXPECT_EQ(cache.count(), 2000);
    }
    // Must precede the join, since the thread loops until it sees this flag.
    stop.store(true);
    audio.join();
    // Without one successful set, the rounds above would have shown nothing about the two threads
    // together.
    EXPECT_GT(sets.load(), 0);
    // A set after the last replacement lands in the cache the DAW reads.
    EXPECT_TRUE(cache.setValue(1999, 0.625));
    EXPECT_EQ(cache.value(1999), 0.625);
}

} // namespace
} // namespace kelvarine::test
