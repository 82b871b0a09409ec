// The plug-in provider: creating, initialising, connecting and terminating a component and
// its controller in the right order, with recording test classes and with the fixtures.
#include "host/vst3/hosting/plugin_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/vst3/hosting/plugin_context.h"
#include "pluginterfaces/base/ibstream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/vstcomponent.h"
#include "public.sdk/source/vst/vsteditcontroller.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

namespace kelvarine::vst3 {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fx = kelvarine::fixtures::vst3;

// Drives PlugProvider through the set-up and tear-down of a component and its controller and
// checks the order of the calls they receive. The recording classes append a line to gLog for the
// calls of interest and take their failure switches from gBehaviour; gFactory creates them on
// request, and the tests compare gLog with the expected sequence. SetUp resets both globals and
// installs a host context, so a test must change gBehaviour after that and before it calls
// initialize(). The last three tests use modules loaded from the fixture bundles instead.
std::vector<std::string> gLog;

// The defaults describe the ordinary case: both objects initialise and the component names a
// separate controller. A test flips just the switch it needs.
struct Behaviour {
    bool componentInitFails = false;
    bool controllerInitFails = false;
    bool namesController = true;
};
Behaviour gBehaviour;

// The two ids differ only in their first byte, so the factory has to tell them apart by content,
// not by length or ending.
constexpr ClassId kComponentCid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr ClassId kControllerCid = {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Logs each call and then hands most of them to the SDK base class, so context and connection
// handling behave as in a real plug-in.
class RecordingComponent : public Component {
public:
    RecordingComponent() {
        // Read once, at construction, so the switch must be set before the provider asks the
        // factory for the component.
        if (gBehaviour.namesController) {
            setControllerClass(
                FUID::fromTUID(reinterpret_cast<const char*>(kControllerCid.data())));
        }
    }
    tresult PLUGIN_API initialize(FUnknown* context) override {
        // The suffix records whether the host passed a non-null context, which lets one log line
        // check both the call and its argument.
        gLog.push_back(std::string("component.initialize") + (context ? " with context" : ""));
        // A simulated failure returns before the base class is called, so the base stays
        // uninitialised and has nothing to terminate.
        return gBehaviour.componentInitFails ? kResultFalse : Component::initialize(context);
    }
    tresult PLUGIN_API terminate() override {
        gLog.push_back("component.terminate");
        return Component::terminate();
    }
    tresult PLUGIN_API connect(IConnectionPoint* other) override {
        gLog.push_back("component.connect");
        return Component::connect(other);
    }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override {
        gLog.push_back("component.disconnect");
        return Component::disconnect(other);
    }
    tresult PLUGIN_API getState(IBStream* stream) override {
        gLog.push_back("component.getState");
        int32 written = 0;
        // The array has seven bytes with its terminator, but only the six visible characters are
        // written to the stream.
        char bytes[] = "state!";
        return stream->write(bytes, 6, &written);
    }
};

// The controller's counterpart to RecordingComponent, logging to the same list so that the order
// between the two objects can be seen.
class RecordingController : public EditController {
public:
    tresult PLUGIN_API initialize(FUnknown* context) override {
        gLog.push_back(std::string("controller.initialize") + (context ? " with context" : ""));
        return gBehaviour.controllerInitFails ? kResultFalse : EditController::initialize(context);
    }
    tresult PLUGIN_API terminate() override {
        gLog.push_back("controller.terminate");
        return EditController::terminate();
    }
    tresult PLUGIN_API connect(IConnectionPoint* other) override {
        gLog.push_back("controller.connect");
        return EditController::connect(other);
    }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override {
        gLog.push_back("controller.disconnect");
        return EditController::disconnect(other);
    }
    tresult PLUGIN_API setComponentState(IBStream* stream) override {
        // One byte larger than the read and zero-filled, so the text stays terminated after up to
        // six bytes. A short or empty read shows up as a shorter log line.
        char bytes[7] = {};
        int32 read = 0;
        stream->read(bytes, 6, &read);
        gLog.push_back(std::string("controller.setComponentState ") + bytes);
        return kResultOk;
    }
};

// A factory over the two recording classes (a static object: reference counting only).
class RecordingFactory : public IPluginFactory {
public:
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo*) override { return kResultOk; }
    int32 PLUGIN_API countClasses() override { return 2; }
    // No class can be listed here; the tests describe the component through componentClass()
    // instead.
    tresult PLUGIN_API getClassInfo(int32, PClassInfo*) override { return kResultFalse; }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        FUnknown* object = nullptr;
        if (std::memcmp(cid, kComponentCid.data(), 16) == 0) {
            // The SDK classes inherit FUnknown through several bases, so the cast to one interface
            // is needed to pick an unambiguous path.
            object = static_cast<IComponent*>(new RecordingComponent());
        } else if (std::memcmp(cid, kControllerCid.data(), 16) == 0) {
            object = static_cast<IEditController*>(new RecordingController());
        } else {
            *obj = nullptr;
            return kResultFalse;
        }
        // A new object starts with one reference and a successful query adds a second. Releasing
        // the first leaves the caller with exactly one; when the query fails, the same release
        // destroys the object.
        const tresult result = object->queryInterface(iid, obj);
        object->release();
        return result;
    }
    // Refuses every interface, so a caller asking for a newer factory version has to manage with
    // plain IPluginFactory.
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    // The constant counts never reach zero and nothing is deleted, so smart pointers can take and
    // drop references to the static gFactory without ending its life.
    uint32 PLUGIN_API addRef() override { return 2; }
    uint32 PLUGIN_API release() override { return 1; }
};

RecordingFactory gFactory;

class PlugProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        // An earlier test may have changed the switches, so each test starts again from the
        // defaults.
        gBehaviour = Behaviour();
        // The call returns the context it replaces, which is kept so that TearDown can put it
        // back.
        previous_ = PluginContextFactory::instance().setPluginContext(&hostApp_);
    }
    // hostApp_ is destroyed with the fixture after this runs, so the process-wide context factory
    // must stop pointing at it first.
    void TearDown() override { PluginContextFactory::instance().setPluginContext(previous_); }

    // The cid is what createInstance matches, so it must be the component's id and not the
    // controller's.
    static ClassInfo componentClass() {
        ClassInfo info;
        info.cid = kComponentCid;
        info.name = "Recording";
        return info;
    }
    // Returned by unique_ptr so that a test can destroy the provider with reset() and then inspect
    // what the destructor logged.
    std::unique_ptr<PlugProvider> makeProvider() {
        return std::make_unique<PlugProvider>(PluginFactory(IPtr<IPluginFactory>(&gFactory)),
                                              componentClass());
    }

    HostApplication hostApp_;
    FUnknown* previous_ = nullptr;
};

TEST_F(PlugProviderTest, SeparateControllerIsInitialisedConnectedSyncedAndTornDownInOrder) {
    auto provider = makeProvider();
    ASSERT_TRUE(provider->initialize()) << provider->errorText();
    EXPECT_TRUE(provider->errorText().empty());
    EXPECT_FALSE(provider->isSingleComponent());
    EXPECT_TRUE(provider->isConnected());
    ASSERT_NE(provider->getComponent(), nullptr);
    ASSERT_NE(provider->getController(), nullptr);
    // Both objects must be initialised before either is connected, and the component's state
    // reaches the controller last. "state!" in the final line proves that the bytes from getState
    // arrived.
    EXPECT_EQ(gLog, (std::vector<std::string>{
                        "component.initialize with context", "controller.initialize with context",
                        "component.connect", "controller.connect", "component.getState",
                        "controller.setComponentState state!"}));
    // Drops the set-up lines so that the tear-down sequence starts at index 0.
    gLog.clear();
    provider.reset();
    // Guards the fixed indexes and the two-element range used below.
    ASSERT_EQ(gLog.size(), 4u);
    // Both disconnected (either order) before anything terminates; controller first.
    EXPECT_TRUE(std::is_permutation(
        gLog.begin(), gLog.begin() + 2,
        std::vector<std::string>{"component.disconnect", "controller.disconnect"}.begin()));
    EXPECT_EQ(gLog[2], "controller.terminate");
    EXPECT_EQ(gLog[3], "component.terminate");
}

TEST_F(PlugProviderTest, FailingComponentInitialisationFailsAndTerminatesNothing) {
    gBehaviour.componentInitFails = true;
    auto provider = makeProvider();
    EXPECT_FALSE(provider->initialize());
    EXPECT_NE(provider->errorText().find("failed to initialize"), std::string::npos);
    EXPECT_EQ(provider->getComponent(), nullptr);
    provider.reset();
    // The log was not cleared, so it covers the provider's whole life: a component that failed to
    // initialise is neither terminated nor followed by a controller.
    EXPECT_EQ(gLog, (std::vector<std::string>{"component.initialize with context"}));
}

TEST_F(PlugProviderTest, FailingControllerLeavesTheComponentWithoutController) {
    gBehaviour.controllerInitFails = true;
    auto provider = makeProvider();
    // A failing controller is not fatal: initialize() still succeeds and the problem is reported
    // only through errorText().
    ASSERT_TRUE(provider->initialize());
    EXPECT_NE(provider->errorText().find("edit controller"), std::string::npos);
    EXPECT_NE(provider->getComponent(), nullptr);
    EXPECT_EQ(provider->getController(), nullptr);
    EXPECT_FALSE(provider->isConnected());
    gLog.clear();
    provider.reset();
    // There is no disconnect, because nothing was connected, and no controller.terminate, because
    // the controller never initialised.
    EXPECT_EQ(gLog, (std::vector<std::string>{"component.terminate"}));
}

TEST_F(PlugProviderTest, ComponentWithoutControllerClassHasNoController) {
    gBehaviour.namesController = false;
    auto provider = makeProvider();
    ASSERT_TRUE(provider->initialize());
    // Having no controller class is a valid state, unlike a controller that fails, so no error
    // text is expected.
    EXPECT_TRUE(provider->errorText().empty());
    EXPECT_EQ(provider->getController(), nullptr);
}

TEST_F(PlugProviderTest, WithoutHostContextThePlugInGetsNull) {
    // Replaces the context that SetUp installed. previous_ still holds the original one, so
    // TearDown restores the right value.
    PluginContextFactory::instance().setPluginContext(nullptr);
    auto provider = makeProvider();
    ASSERT_TRUE(provider->initialize());
    // The missing " with context" suffix shows that a null pointer was passed on.
    EXPECT_EQ(gLog[0], "component.initialize");
}

TEST_F(PlugProviderTest, ContextFactoryReturnsThePreviousContext) {
    HostApplication other;
    // SetUp depends on this return value to restore the context later.
    EXPECT_EQ(PluginContextFactory::instance().setPluginContext(&other), &hostApp_);
    EXPECT_EQ(PluginContextFactory::instance().getPluginContext(), &other);
}

TEST_F(PlugProviderTest, GainFixtureConnectsItsControllerThroughTheProxies) {
    std::string error;
    auto module = Module::load(test::fixturePath(fx::kGainFxBundle), error);
    ASSERT_NE(module, nullptr) << error;
    const auto classes = module->factory().classInfos();
    // Index 0 is the gain component, the first class its factory lists; its controller is found by
    // the provider and not passed in.
    PlugProvider provider(module, classes[0]);
    ASSERT_TRUE(provider.initialize()) << provider.errorText();
    EXPECT_FALSE(provider.isSingleComponent());
    EXPECT_TRUE(provider.isConnected());
    auto controller = provider.getController();
    ASSERT_NE(controller, nullptr);
    // The component's greeting went through the proxy to the controller.
    EXPECT_EQ(controller->getParamNormalized(fx::kParamPeerHello), 1.0);
    // The controller was given the component's state.
    EXPECT_EQ(controller->getParamNormalized(fx::kParamGain), fx::kDefaultGain);
}

TEST_F(PlugProviderTest, SingleComponentFixtureIsItsOwnController) {
    std::string error;
    auto module = Module::load(test::fixturePath(fx::kToneSynthBundle), error);
    ASSERT_NE(module, nullptr) << error;
    PlugProvider provider(module, module->factory().classInfos()[0]);
    ASSERT_TRUE(provider.initialize()) << provider.errorText();
    EXPECT_TRUE(provider.isSingleComponent());
    // Component and controller are one object here, so there is no second end to connect.
    EXPECT_FALSE(provider.isConnected());
    // Asks the component itself for the controller interface; an equal pointer shows that the
    // provider did not create a second object.
    FUnknownPtr<IEditController> fromComponent(provider.getComponent());
    EXPECT_EQ(fromComponent.get(), provider.getController().get());
}

TEST_F(PlugProviderTest, InitFailFixtureReportsTheFailure) {
    std::string error;
    auto module = Module::load(test::fixturePath(fx::kGainFxBundle), error);
    ASSERT_NE(module, nullptr) << error;
    const auto classes = module->factory().classInfos();
    // Ties index 2 to the class meant to fail, so a reordered factory stops the test here instead
    // of testing another class.
    ASSERT_EQ(classes[2].name, fx::kInitFailName);
    PlugProvider provider(module, classes[2]);
    EXPECT_FALSE(provider.initialize());
    // The message must name the class, so that a user can tell which plug-in of a bundle failed.
    EXPECT_NE(provider.errorText().find(fx::kInitFailName), std::string::npos);
    EXPECT_EQ(provider.getComponent(), nullptr);

    // Starts from a valid class and inverts the last id byte, giving an id the factory does not
    // know. Creation itself then fails, which must read differently from an object that was
    // created but would not initialise.
    ClassInfo unknown = classes[0];
    unknown.cid[15] ^= 0xFF;
    PlugProvider missing(module, unknown);
    EXPECT_FALSE(missing.initialize());
    EXPECT_NE(missing.errorText().find("could not create"), std::string::npos);
}

} // namespace
} // namespace kelvarine::vst3
