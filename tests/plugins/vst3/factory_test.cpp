// The wrapper's module entry points and factory: the classes the manifest publishes, the
// byte-exact truncation of their fields, instance creation by class id, and a bundle without
// a usable manifest.
#include "tests/plugins/vst3/wrapper_support.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <cstring>
#include <dlfcn.h>

namespace kelvarine::test {
namespace {

using namespace Steinberg;
using json = nlohmann::json;

// The id is 28 zeros and four hex digits, 32 characters plus the terminator that fills the buffer:
// cidOf(9) ends in "0009". Keep n within 0 to 0xFFFF, since a fifth digit would be cut off by
// snprintf.
std::string cidOf(int n) {
    char text[33];
    std::snprintf(text, sizeof(text), "0000000000000000000000000000%04X", n);
    return text;
}

// Turns each pair of digits into one byte in text order, with no swapping of fields, so cidOf(9)
// becomes fifteen zero bytes and a 9. The text needs 32 hex digits: substr throws when it is too
// short and stoi throws on a pair that starts with no digit.
vst3::ClassId classId(const std::string& hex) {
    vst3::ClassId id{};
    for (int i = 0; i < 16; ++i) {
        id[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    return id;
}

// The image of a bundle, loaded without calling any entry point.
struct RawImage {
    // Must be checked before entry() is used: on Linux a null handle makes dlsym search the global
    // scope instead of this image.
    void* handle = nullptr;
    // F has to be the exact function pointer type, as nothing checks the cast. A missing symbol
    // gives null.
    template <class F> F entry(const char* name) {
        return reinterpret_cast<F>(::dlsym(handle, name));
    }
};

RawImage openImage(const std::string& bundle, const std::string& name) {
    RawImage image;
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps this
    // copy's entry points from being found in place of another copy's, as they share their names.
    image.handle = ::dlopen((bundle + "/Contents/x86_64-linux/" + name + ".so").c_str(),
                            RTLD_NOW | RTLD_LOCAL);
    // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value; the test
    // asserts on the handle itself.
    EXPECT_NE(image.handle, nullptr) << ::dlerror();
    return image;
}

class WrapperFactory : public ::testing::Test {
protected:
    // Holds the bundle copies. The tests keep their modules in local variables, so these are let
    // go before the directory is.
    TempDir dir;
    // Loads a copy of the template with this manifest through the DAW's module loader.
    std::shared_ptr<vst3::Module> load(const std::string& name, const json& manifest) {
        std::string error;
        auto module = daw::loadVst3Bundle(
            makeWrapperCopy(BridgeFormat::Vst3, dir.path(), name, manifest), error);
        EXPECT_TRUE(module) << error;
        return module;
    }
};

TEST_F(WrapperFactory, PublishesOnlyAudioModuleAndControllerClassesInManifestOrder) {
    json m = bridgeManifest(kGainFxBridge);
    // Of the four entries two are published: "Effect" has no category and counts as an audio
    // module, while "Almost" has a trailing space and fails the exact comparison.
    m["classes"] = json::array({
        {{"cid", cidOf(1)}, {"name", "Other"}, {"category", "Plugin Compatibility Class"}},
        {{"cid", cidOf(2)}, {"name", "Effect"}},
        {{"cid", cidOf(3)}, {"name", "Controller"}, {"category", "Component Controller Class"}},
        {{"cid", cidOf(4)}, {"name", "Almost"}, {"category", "Audio Module Class "}},
    });
    auto module = load("Published", m);
    ASSERT_TRUE(module);
    IPluginFactory* factory = module->factory().get();
    ASSERT_EQ(factory->countClasses(), 2);
    PClassInfo info{};
    // Indexes run over the published classes, not the manifest's entries: "Effect" is second in
    // the manifest but has index 0.
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    EXPECT_STREQ(info.name, "Effect");
    EXPECT_STREQ(info.category, "Audio Module Class");
    ASSERT_EQ(factory->getClassInfo(1, &info), kResultOk);
    EXPECT_STREQ(info.name, "Controller");
    EXPECT_EQ(factory->getClassInfo(2, &info), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(-1, &info), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    // The invisible class is never created, the published ones are.
    FUnknown* obj = nullptr;
    // The FIDString is really the 16 raw bytes of the id, so its zero bytes do not end it. The
    // temporary array lives until the call has returned.
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(classId(cidOf(1)).data()),
                                      FUnknown::iid, reinterpret_cast<void**>(&obj)),
              kNoInterface);
    EXPECT_EQ(obj, nullptr);
    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(classId(cidOf(3)).data()),
                                      Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&obj)),
              kResultOk);
    ASSERT_NE(obj, nullptr);
    // createInstance hands over one reference, which the caller must give back.
    obj->release();
}

TEST_F(WrapperFactory, CutsEveryFieldToItsSizeByteForByte) {
    json m = bridgeManifest(kGainFxBridge);
    // Each field keeps one byte for its terminator: 100 bytes of vendor become 63 and 300 of url
    // become 255, while the 127 of email just fit.
    m["vendor"] = std::string(100, 'v');
    m["email"] = std::string(127, 'e');
    m["url"] = std::string(300, 'u');
    const std::string name = "N\xC3\xA9" + std::string(80, 'n'); // 82 bytes, 81 UTF-16 units
    m["classes"] = json::array({{{"cid", cidOf(7)},
                                 {"name", name},
                                 {"category", "Audio Module Class"},
                                 {"subCategories", std::string(200, 's')},
                                 {"vendor", std::string(70, 'w')},
                                 {"version", "9.9"},
                                 {"sdkVersion", std::string(64, 'k')},
                                 {"cardinality", 1},
                                 {"classFlags", 3}}});
    auto module = load("Truncated", m);
    ASSERT_TRUE(module);
    IPluginFactory* factory = module->factory().get();

    PFactoryInfo fi{};
    // Filled with non-zero bytes so that a missing terminator shows up as a longer string instead
    // of being hidden by zeroed memory.
    std::memset(static_cast<void*>(&fi), 0x55, sizeof(fi));
    ASSERT_EQ(factory->getFactoryInfo(&fi), kResultOk);
    EXPECT_EQ(std::string(fi.vendor), std::string(63, 'v'));
    EXPECT_EQ(std::string(fi.email), std::string(127, 'e'));
    EXPECT_EQ(std::string(fi.url), std::string(255, 'u'));
    EXPECT_EQ(fi.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);

    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    // The cut counts bytes: 63 of them hold the N, the two bytes of the accented letter and 60
    // n's.
    EXPECT_EQ(std::string(info.name), name.substr(0, 63));
    EXPECT_EQ(info.cardinality, 1);
    EXPECT_EQ(std::memcmp(info.cid, classId(cidOf(7)).data(), 16), 0);

    FUnknownPtr<IPluginFactory2> factory2(factory);
    ASSERT_TRUE(factory2);
    PClassInfo2 info2{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(std::string(info2.subCategories), std::string(127, 's'));
    // The class's own vendor wins over the factory's, which would give v's here.
    EXPECT_EQ(std::string(info2.vendor), std::string(63, 'w'));
    EXPECT_EQ(std::string(info2.sdkVersion), std::string(63, 'k'));
    EXPECT_EQ(std::string(info2.version), "9.9");
    EXPECT_EQ(info2.classFlags, 3u);

    FUnknownPtr<IPluginFactory3> factory3(factory);
    ASSERT_TRUE(factory3);
    PClassInfoW infoW{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &infoW), kResultOk);
    std::u16string wide(reinterpret_cast<const char16_t*>(infoW.name));
    // The wide name is cut after conversion, from the full text. Converting the 63 bytes kept
    // above would give only 62 units, since the accented letter takes two bytes but one unit.
    EXPECT_EQ(wide.size(), 63u);
    EXPECT_EQ(wide[1], u'\u00E9');
    EXPECT_EQ(std::string(infoW.subCategories), std::string(127, 's'));
}

TEST_F(WrapperFactory, CreatesTheSecondEntryOfASharedIdAndRefusesWhatItCannotMake) {
    json m = bridgeManifest(kGainFxBridge);
    // The first entry has the same id but an unpublished category, so a lookup that stops at the
    // first match would refuse to create the controller.
    m["classes"] = json::array({
        {{"cid", cidOf(9)}, {"name", "Other"}, {"category", "Plugin Compatibility Class"}},
        {{"cid", cidOf(9)}, {"name", "Controller"}, {"category", "Component Controller Class"}},
        {{"cid", "not-hex"}, {"name", "Broken"}},
    });
    auto module = load("SharedIds", m);
    ASSERT_TRUE(module);
    IPluginFactory* factory = module->factory().get();
    const auto cid = classId(cidOf(9));
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(reinterpret_cast<FIDString>(cid.data()),
                                      Vst::IEditController::iid, &obj),
              kResultOk);
    static_cast<Vst::IEditController*>(obj)->release();
    // An interface the object does not offer: nothing is handed out.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(cid.data()), Vst::IComponent::iid,
                                      &obj),
              kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(cid.data()), nullptr, &obj),
              kInvalidArgument);
    EXPECT_EQ(factory->createInstance(nullptr, FUnknown::iid, &obj), kInvalidArgument);
    // The malformed id is listed with what parsed but never created.
    ASSERT_EQ(factory->countClasses(), 2);
}

TEST_F(WrapperFactory, AnAudioModuleInstanceAnswersEveryFaceAndStartsNoHost) {
    json m = bridgeManifest(kGainFxBridge);
    auto module = load("Faces", m);
    ASSERT_TRUE(module);
    // Compared with a count taken beforehand, so only a host started by creating the instance
    // makes the test fail.
    const auto before = hostChildren().size();
    // Declared after the module, so the instance is released first, while its code is still
    // loaded.
    auto plugin = module->factory().createInstance<Vst::IComponent>(fx::kGainFxCid);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(hostChildren().size(), before);
    for (const auto& iid :
         {Vst::IAudioProcessor::iid, Vst::IEditController::iid, Vst::IEditController2::iid,
          Vst::IConnectionPoint::iid, Vst::IProcessContextRequirements::iid, IPluginBase::iid}) {
        FUnknown* face = nullptr;
        EXPECT_EQ(plugin->queryInterface(iid, reinterpret_cast<void**>(&face)), kResultOk);
        ASSERT_NE(face, nullptr);
        // Each successful query adds a reference; without this release the instance would outlive
        // its owner.
        face->release();
    }
    FUnknown* none = reinterpret_cast<FUnknown*>(1);
    EXPECT_EQ(plugin->queryInterface(Vst::IMessage::iid, reinterpret_cast<void**>(&none)),
              kNoInterface);
    EXPECT_EQ(none, nullptr);
    TUID controller = {};
    // Asked before any initialize, so the wrapper has to answer without a host.
    ASSERT_EQ(plugin->getControllerClassId(controller), kResultOk);
    EXPECT_EQ(std::memcmp(controller, fx::kGainFxControllerCid.data(), 16), 0);
}

TEST_F(WrapperFactory, WithoutAManifestTheFactoryIsEmptyAndBundleExitCountsReferences) {
    const std::string bundle =
        makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "NoManifest", json());
    // Opened raw so that the entry count starts at 0 and each later change to it comes from a call
    // in this test.
    RawImage image = openImage(bundle, "NoManifest");
    ASSERT_NE(image.handle, nullptr);
    auto bundleExit = image.entry<bool (*)()>("bundleExit");
    auto bundleEntry = image.entry<bool (*)(void*)>("bundleEntry");
    auto getFactory = image.entry<IPluginFactory* (*)()>("GetPluginFactory");
    ASSERT_TRUE(bundleExit && bundleEntry && getFactory);
    EXPECT_FALSE(bundleExit()); // no entry yet: the count stays 0
    EXPECT_TRUE(bundleEntry(nullptr));
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->countClasses(), 0);
    PFactoryInfo fi{};
    ASSERT_EQ(factory->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "");
    void* obj = nullptr;
    // The id is well formed, but an empty factory knows no class for it.
    EXPECT_EQ(factory->createInstance(reinterpret_cast<FIDString>(fx::kGainFxCid.data()),
                                      FUnknown::iid, &obj),
              kNoInterface);
    // A manifest written later is picked up by the next entry point.
    writeFileText(bundle + "/Contents/Resources/bridge_manifest.json",
                  bridgeManifest(kGainFxBridge).dump());
    // The same factory object is refilled in place, so a pointer the DAW already holds sees the
    // new classes too.
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);
    EXPECT_EQ(again->countClasses(), 2);
    // One entry was counted, so the first exit brings the count to 0 and returns true, and the
    // second has nothing left to undo.
    EXPECT_TRUE(bundleExit());
    EXPECT_FALSE(bundleExit());
    // Both GetPluginFactory calls returned the same pointer but each added a reference, so two
    // releases are due.
    factory->release();
    again->release();
}

} // namespace
} // namespace kelvarine::test
