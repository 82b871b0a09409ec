// The wrapper's COM objects as a DAW meets them: the factory, the component, the split
// controller, the editor view and the handlers it registers on the DAW's run loop each answer
// the ids of their interfaces, with the right face and one reference more, and no other id.
#include "tests/plugins/vst3/wrapper_support.h"

#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/support/com_interfaces.h"

namespace kelvarine::test {
namespace {

using namespace Steinberg;

// The component's private faces for its split controller (the wrapper's own ids).
const FUID kSiblingId(0x6B766172, 0x696E6531, 0x4C696E6B, 0x56333031);
const FUID kSplitLinkId(0x6B766172, 0x696E6531, 0x53706C69, 0x74486431);

TEST(WrapperInterfaces, EveryObjectAnswersItsInterfacesAndNoOther) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    OpenWrapper w = openWrapper(fixturePath(kGainFxBridge), fx::kGainFxCid, true);
    ASSERT_EQ(w.initResult, kResultOk);
    ASSERT_EQ(w.plugin->controllerInitResult(), kResultOk);
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    daw::Vst3DawRunLoop& runLoop = w.plugin->plugFrame().runLoop();
    ASSERT_EQ(runLoop.eventHandlerCount(), 1u);
    ASSERT_EQ(runLoop.timerCount(), 1u);
    IPluginFactory* factory = w.module->factory().get();

    const std::vector<ComObjectCase> cases = {
        {"factory",
         factory,
         true,
         {{"FUnknown", 0}, {"IPluginFactory", 0}, {"IPluginFactory2", 0}, {"IPluginFactory3", 0}},
         {{0, factory}}},
        {"component",
         w.plugin->component(),
         true,
         {{"FUnknown", 0},
          {"IPluginBase", 0},
          {"IComponent", 0},
          {"sibling", 0},
          {"IAudioProcessor", 1},
          {"IEditController", 2},
          {"IEditController2", 3},
          {"IConnectionPoint", 4},
          {"IProcessContextRequirements", 5},
          {"split link", 6}},
         {{0, w.plugin->component()}, {1, w.plugin->processor()}}},
        {"split controller",
         w.plugin->controller(),
         true,
         {{"FUnknown", 0}, {"IPluginBase", 0}, {"IEditController", 0}, {"IConnectionPoint", 1}},
         {{0, w.plugin->controller()}}},
        {"editor view",
         w.plugin->view(),
         true,
         {{"FUnknown", 0}, {"IPlugView", 0}},
         {{0, w.plugin->view()}}},
        {"run-loop handler",
         runLoop.eventHandler(0),
         true,
         {{"FUnknown", 0}, {"IEventHandler", 0}, {"ITimerHandler", 1}},
         {{0, runLoop.eventHandler(0)}, {1, runLoop.timerHandler(0)}}},
    };
    std::vector<ComId> ids = sdkComIds();
    ids.push_back({"sibling", kSiblingId});
    ids.push_back({"split link", kSplitLinkId});
    for (const ComObjectCase& c : cases) {
        expectComInterfaces(c, ids);
    }
    w.plugin->closeEditor();
    desktop.drainMainQueue();
}

} // namespace
} // namespace kelvarine::test
