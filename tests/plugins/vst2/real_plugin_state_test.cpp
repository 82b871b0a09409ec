// The VST 2 wrapper over a real plug-in Debian ships (amsynth): a chunk taken from one instance
// and set into a second leaves every parameter of the second as amsynth loaded directly reports
// it for the same chunk, and the DAW is told to read them again (audioMasterUpdateDisplay).
#include "tests/plugins/vst2/wrapper_support.h"

#include <filesystem>

// amsynth keeps a few allocations of its own until the process ends; they are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:amsynth_vst.so\n";
}

namespace kelvarine::test {
namespace {

constexpr const char* kAmsynth = "/usr/lib/vst/amsynth_vst.so";
constexpr VstInt32 kChangedParam = 1;
constexpr float kChangedValue = 0.77f;

// amsynth reads its chunk as a C string: a DAW hands it over with a zero byte behind it.
VstIntPtr setChunkAsHostsDo(daw::Vst2DawPlugin& plugin, const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> copy = chunk;
    copy.push_back(0);
    return plugin.dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), copy.data());
}

TEST(Vst2WrapperRealPluginState, AChunkIntoASecondInstanceLeavesEveryParameterAsAmsynthHasIt) {
    if (!std::filesystem::exists(kAmsynth) ||
        !std::filesystem::exists(fixturePath(kAmsynthBridge))) {
        GTEST_SKIP() << "amsynth is installed by scripts/setup.sh --test";
    }
    // The chunk of a bridged instance whose parameter 1 was changed.
    auto first = loadVst2(fixturePath(kAmsynthBridge));
    ASSERT_TRUE(first);
    first->open();
    first->effect()->setParameter(first->effect(), kChangedParam, kChangedValue);
    const std::vector<uint8_t> chunk = first->getChunk();
    ASSERT_FALSE(chunk.empty());

    // amsynth itself with that chunk.
    auto direct = loadVst2(kAmsynth);
    ASSERT_TRUE(direct);
    direct->open();
    const VstIntPtr directResult = setChunkAsHostsDo(*direct, chunk);
    ASSERT_EQ(direct->effect()->getParameter(direct->effect(), kChangedParam), kChangedValue);

    // A second bridged instance with that chunk.
    auto second = loadVst2(fixturePath(kAmsynthBridge));
    ASSERT_TRUE(second);
    second->open();
    second->clearCalls();
    // The plug-in's own answer to effSetChunk.
    EXPECT_EQ(setChunkAsHostsDo(*second, chunk), directResult);
    EXPECT_GE(second->callCount(audioMasterUpdateDisplay), 1u);
    AEffect* d = direct->effect();
    AEffect* s = second->effect();
    ASSERT_EQ(s->numParams, d->numParams);
    for (VstInt32 i = 0; i < d->numParams; ++i) {
        EXPECT_EQ(s->getParameter(s, i), d->getParameter(d, i)) << "parameter " << i;
    }
}

} // namespace
} // namespace kelvarine::test
