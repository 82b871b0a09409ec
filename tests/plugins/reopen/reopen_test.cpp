// A DAW reopening a project, the same way for every wrapper format: a first instance has a
// parameter changed and is saved (its parameter values and its state); a new instance then
// gets the saved values as the DAW's own record, the state (VST 3: component setState and
// controller setComponentState; VST 2: effSetChunk; Audio Unit: ClassInfo), every parameter
// is read back and each that differs from the record is sent to the processor, and one block
// is processed. The bridged plug-in must read back the saved values and its first block must
// equal, sample for sample, that of the fixture loaded directly in the same way.
#include "platform/audiounit/audio_unit_properties.h"
#include "platform/corefoundation/core_foundation.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "tests/daw/au_daw_unit.h"
#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/vst2_daw_plugin.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvarine::test {
namespace {

using namespace Steinberg;

constexpr double kRate = 48000;
constexpr int32_t kFrames = 64;

// The block every instance processes: a ramp on two channels, the same each time.
float inputSample(int channel, int32_t frame) {
    return 0.01f * float(frame + 1) * (channel == 0 ? 1.0f : -0.5f);
}

// One plug-in instance as the DAW drives it, whatever its format.
class DawSide {
public:
    virtual ~DawSide() = default;
    // Every parameter by id (VST 2: index) with its current value as the plug-in reports it.
    virtual std::map<uint32_t, double> readParams() = 0;
    // Parameters whose value is the plug-in's own (meters), which a reload need not restore.
    virtual bool isReadOnly(uint32_t id) = 0;
    // The DAW changes a parameter (its controller and, with the next block, its processor).
    virtual void setParam(uint32_t id, double value) = 0;
    // A change sent to the processor with the next block only.
    virtual void queueProcessorChange(uint32_t id, double value) = 0;
    virtual std::vector<uint8_t> saveState() = 0;
    virtual void loadState(const std::vector<uint8_t>& state) = 0;
    // One block of the input ramp; both output channels one after the other.
    virtual std::vector<float> processBlock() = 0;
};

// ---- VST 3 ----

class Vst3Side final : public DawSide {
public:
    explicit Vst3Side(const std::string& bundle) {
        std::string error;
        module_ = daw::loadVst3Bundle(bundle, error);
        EXPECT_TRUE(module_) << error;
        if (!module_) {
            return;
        }
        plugin_ = daw::Vst3DawInstance::create(module_, fixtures::vst3::kGainFxCid, error);
        EXPECT_TRUE(plugin_) << error;
        if (!plugin_) {
            return;
        }
        EXPECT_EQ(plugin_->initialize(), kResultOk);
        // Offline: a loaded machine cannot lose the block to the real-time wait.
        EXPECT_EQ(plugin_->setup(kRate, 512, Vst::kSample32, Vst::kOffline), kResultOk);
        EXPECT_EQ(plugin_->setActive(true), kResultOk);
        EXPECT_EQ(plugin_->setProcessing(true), kResultOk);
    }
    bool ok() const { return plugin_ != nullptr; }

    std::map<uint32_t, double> readParams() override {
        std::map<uint32_t, double> out;
        Vst::IEditController* c = plugin_->controller();
        for (int32 i = 0; i < c->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (c->getParameterInfo(i, info) == kResultOk) {
                out[info.id] = c->getParamNormalized(info.id);
            }
        }
        return out;
    }
    bool isReadOnly(uint32_t id) override {
        Vst::IEditController* c = plugin_->controller();
        for (int32 i = 0; i < c->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (c->getParameterInfo(i, info) == kResultOk && info.id == id) {
                return (info.flags & Vst::ParameterInfo::kIsReadOnly) != 0;
            }
        }
        return true;
    }
    void setParam(uint32_t id, double value) override {
        plugin_->controller()->setParamNormalized(id, value);
        queueProcessorChange(id, value);
    }
    void queueProcessorChange(uint32_t id, double value) override {
        int32 queue = 0, point = 0;
        if (auto* q = plugin_->inputChanges.addParameterData(id, queue)) {
            q->addPoint(0, value, point);
        }
    }
    std::vector<uint8_t> saveState() override {
        // The project keeps the component state; the controller state is its own business.
        return plugin_->componentState();
    }
    void loadState(const std::vector<uint8_t>& state) override {
        EXPECT_EQ(plugin_->setComponentState(state), kResultOk);
        EXPECT_EQ(plugin_->setControllerComponentState(state), kResultOk);
    }
    std::vector<float> processBlock() override {
        for (int c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < kFrames; ++i) {
                plugin_->inputs.channel32(0, c)[i] = inputSample(c, i);
            }
        }
        tresult result = kResultFalse;
        EXPECT_TRUE(audio_.run([&] { result = plugin_->process(kFrames); }));
        EXPECT_EQ(result, kResultOk);
        plugin_->inputChanges.clear();
        std::vector<float> out;
        for (int c = 0; c < 2; ++c) {
            out.insert(out.end(), plugin_->outputs.channel32(0, c),
                       plugin_->outputs.channel32(0, c) + kFrames);
        }
        return out;
    }

private:
    std::shared_ptr<vst3::Module> module_;
    std::unique_ptr<daw::Vst3DawInstance> plugin_;
    daw::DawAudioThread audio_;
};

// ---- VST 2 ----

class Vst2Side final : public DawSide {
public:
    explicit Vst2Side(const std::string& bundle) {
        std::string error;
        plugin_ = daw::Vst2DawPlugin::load(bundle, error);
        EXPECT_TRUE(plugin_) << error;
        if (!plugin_) {
            return;
        }
        plugin_->open(kRate, 512);
        plugin_->layOutBuffers(kFrames);
    }
    bool ok() const { return plugin_ != nullptr; }

    std::map<uint32_t, double> readParams() override {
        std::map<uint32_t, double> out;
        AEffect* e = plugin_->effect();
        for (VstInt32 i = 0; i < e->numParams; ++i) {
            out[uint32_t(i)] = e->getParameter(e, i);
        }
        return out;
    }
    bool isReadOnly(uint32_t) override { return false; }
    void setParam(uint32_t id, double value) override {
        AEffect* e = plugin_->effect();
        e->setParameter(e, VstInt32(id), float(value));
    }
    void queueProcessorChange(uint32_t id, double value) override { setParam(id, value); }
    std::vector<uint8_t> saveState() override { return plugin_->getChunk(); }
    void loadState(const std::vector<uint8_t>& state) override {
        EXPECT_NE(plugin_->setChunk(state), 0);
    }
    std::vector<float> processBlock() override {
        for (int c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < kFrames; ++i) {
                plugin_->inputs[size_t(c)][size_t(i)] = inputSample(c, i);
            }
        }
        EXPECT_TRUE(audio_.run([&] { plugin_->process(kFrames); }));
        std::vector<float> out;
        for (int c = 0; c < 2; ++c) {
            out.insert(out.end(), plugin_->outputs[size_t(c)].begin(),
                       plugin_->outputs[size_t(c)].begin() + kFrames);
        }
        return out;
    }

private:
    std::unique_ptr<daw::Vst2DawPlugin> plugin_;
    daw::DawAudioThread audio_;
};

// ---- Audio Unit ----

class AuSide final : public DawSide {
public:
    explicit AuSide(const std::string& bundle) {
        namespace fx = fixture::au;
        std::string error;
        AudioComponentDescription desc{fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer, 0,
                                       0};
        unit_ = daw::AuDawUnit::open(bundle, desc, error);
        EXPECT_TRUE(unit_) << error;
        if (!unit_) {
            return;
        }
        const UInt32 on = 1;
        // Offline: a loaded machine cannot lose the block to the real-time wait.
        EXPECT_EQ(unit_->set(kAudioUnitProperty_OfflineRender, on), noErr);
        EXPECT_EQ(unit_->setUp(kRate, 512, 2, 2), noErr);
        EXPECT_EQ(unit_->initialize(), noErr);
        unit_->layOutBuffers(kFrames, 2, 2);
    }
    bool ok() const { return unit_ != nullptr; }

    std::vector<AudioUnitParameterID> ids() {
        UInt32 size = 0;
        Boolean writable = false;
        if (AudioUnitGetPropertyInfo(unit_->unit(), kAudioUnitProperty_ParameterList,
                                     kAudioUnitScope_Global, 0, &size, &writable) != noErr) {
            return {};
        }
        std::vector<AudioUnitParameterID> list(size / sizeof(AudioUnitParameterID));
        if (AudioUnitGetProperty(unit_->unit(), kAudioUnitProperty_ParameterList,
                                 kAudioUnitScope_Global, 0, list.data(), &size) != noErr) {
            return {};
        }
        return list;
    }
    std::map<uint32_t, double> readParams() override {
        std::map<uint32_t, double> out;
        for (AudioUnitParameterID id : ids()) {
            AudioUnitParameterValue v = 0;
            EXPECT_EQ(AudioUnitGetParameter(unit_->unit(), id, kAudioUnitScope_Global, 0, &v),
                      noErr);
            out[id] = v;
        }
        return out;
    }
    bool isReadOnly(uint32_t id) override {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof(info);
        if (AudioUnitGetProperty(unit_->unit(), kAudioUnitProperty_ParameterInfo,
                                 kAudioUnitScope_Global, id, &info, &size) != noErr) {
            return true;
        }
        if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0) {
            if (info.cfNameString != nullptr) {
                CFRelease(info.cfNameString);
            }
            if (info.unitName != nullptr) {
                CFRelease(info.unitName);
            }
        }
        return (info.flags & kAudioUnitParameterFlag_IsWritable) == 0;
    }
    void setParam(uint32_t id, double value) override {
        EXPECT_EQ(AudioUnitSetParameter(unit_->unit(), id, kAudioUnitScope_Global, 0,
                                        AudioUnitParameterValue(value), 0),
                  noErr);
    }
    void queueProcessorChange(uint32_t id, double value) override { setParam(id, value); }
    std::vector<uint8_t> saveState() override {
        OSStatus st = -1;
        auto info = unit_->classInfo(&st);
        EXPECT_EQ(st, noErr);
        cf::CFRef<CFDataRef> bytes(CFPropertyListCreateData(
            nullptr, info.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        if (!bytes) {
            return {};
        }
        const UInt8* p = CFDataGetBytePtr(bytes.get());
        return std::vector<uint8_t>(p, p + CFDataGetLength(bytes.get()));
    }
    void loadState(const std::vector<uint8_t>& state) override {
        cf::CFRef<CFDataRef> data(CFDataCreate(nullptr, state.data(), CFIndex(state.size())));
        cf::CFRef<CFPropertyListRef> list(
            CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
        ASSERT_TRUE(list);
        EXPECT_EQ(unit_->setClassInfo(list.get()), noErr);
    }
    std::vector<float> processBlock() override {
        for (int c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < kFrames; ++i) {
                unit_->inputs[size_t(c)][size_t(i)] = inputSample(c, i);
            }
        }
        OSStatus st = -1;
        EXPECT_TRUE(audio_.run([&] { st = unit_->render(kFrames, 0); }));
        EXPECT_EQ(st, noErr);
        std::vector<float> out;
        for (int c = 0; c < 2; ++c) {
            out.insert(out.end(), unit_->outputs[size_t(c)].begin(),
                       unit_->outputs[size_t(c)].begin() + kFrames);
        }
        return out;
    }

private:
    std::unique_ptr<daw::AuDawUnit> unit_;
    daw::DawAudioThread audio_;
};

// ---- The reopening ----

struct ReopenCase {
    const char* name;
    std::string bridge; // the wrapper bundle
    std::string direct; // the fixture it wraps
    std::function<std::unique_ptr<DawSide>(const std::string&)> open;
    uint32_t param;    // the parameter the first session changes
    double savedValue; // to this value
};

void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

struct Saved {
    std::map<uint32_t, double> values;
    std::vector<uint8_t> state;
};

// The first session: the parameter changed (and processed once), then the project saved.
Saved firstSession(const ReopenCase& c, const std::string& bundle) {
    auto side = c.open(bundle);
    side->setParam(c.param, c.savedValue);
    side->processBlock();
    return {side->readParams(), side->saveState()};
}

struct Reopened {
    std::map<uint32_t, double> readBack;
    std::vector<float> firstBlock;
};

// The second session: the DAW's record is the saved values; the state is loaded; every
// parameter is read; each that differs from the record is taken over and sent to the
// processor with the first block.
Reopened reopen(const ReopenCase& c, const std::string& bundle, const Saved& saved) {
    auto side = c.open(bundle);
    std::map<uint32_t, double> record = saved.values;
    side->loadState(saved.state);
    Reopened r;
    r.readBack = side->readParams();
    for (const auto& [id, value] : r.readBack) {
        if (record[id] != value) {
            record[id] = value;
            side->queueProcessorChange(id, value);
        }
    }
    r.firstBlock = side->processBlock();
    // Read-only parameters are the plug-in's own: left out of the comparison.
    for (auto it = r.readBack.begin(); it != r.readBack.end();) {
        it = side->isReadOnly(it->first) ? r.readBack.erase(it) : std::next(it);
    }
    return r;
}

class ReopenProject : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(ReopenProject, TheBridgedPlugInReadsBackTheSavedValuesAndItsFirstBlockIsTheFixtures) {
    const ReopenCase& c = GetParam();
    const Saved savedDirect = firstSession(c, fixturePath(c.direct));
    const Reopened direct = reopen(c, fixturePath(c.direct), savedDirect);
    ASSERT_EQ(direct.readBack.at(c.param), c.savedValue) << "the fixture itself";

    const Saved saved = firstSession(c, fixturePath(c.bridge));
    EXPECT_EQ(saved.values.at(c.param), c.savedValue);
    const Reopened bridged = reopen(c, fixturePath(c.bridge), saved);
    for (const auto& [id, value] : bridged.readBack) {
        SCOPED_TRACE("parameter " + std::to_string(id));
        ASSERT_TRUE(saved.values.count(id));
        EXPECT_EQ(value, saved.values.at(id));
    }
    ASSERT_EQ(bridged.firstBlock.size(), direct.firstBlock.size());
    for (size_t i = 0; i < direct.firstBlock.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        ASSERT_EQ(bridged.firstBlock[i], direct.firstBlock[i]);
    }
}

std::unique_ptr<DawSide> openVst3(const std::string& bundle) {
    auto side = std::make_unique<Vst3Side>(bundle);
    return side;
}
std::unique_ptr<DawSide> openVst2(const std::string& bundle) {
    return std::make_unique<Vst2Side>(bundle);
}
std::unique_ptr<DawSide> openAu(const std::string& bundle) {
    return std::make_unique<AuSide>(bundle);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWrapper, ReopenProject,
    ::testing::Values(ReopenCase{"Vst3", "KLGainFxBridge.vst3", fixtures::vst3::kGainFxBundle,
                                 openVst3, fixtures::vst3::kParamGain, 0.25},
                      ReopenCase{"Vst2", "KLGainVst2Bridge.vst", fixtures::vst2::kGainBundle,
                                 openVst2, uint32_t(fixtures::vst2::kGainParamGain), 0.25},
                      ReopenCase{"AudioUnit", "KLAUGainBridge.component",
                                 fixture::au::kEffectBundle, openAu, fixture::au::kParamGain, 0.5}),
    [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvarine::test
