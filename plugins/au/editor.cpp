// The Audio Unit wrapper's Cocoa view: the view factory class "KLAUFactory_0000000000000000"
// and the editor container class "KLAUViewBox_0000000000000000" of this image, the map from
// containers to instances, and the editor of an instance: the host's panel opened when its
// container enters a window, with the dock view's placeholder inside the container (main
// thread).
#include "plugins/au/bridge_instance.h"

#include "core/editor_size.h"
#include "core/host_launch.h"
#include "core/messages.h"
#include "platform/appkit/ns_view.h"
#include "plugins/au/module.h"
#include "plugins/common/au_property_rules.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace kelvarine {

using objc::Class;
using objc::id;
using objc::SEL;

namespace {

constexpr char kFactoryClassName[] = "KLAUFactory_0000000000000000";
constexpr char kContainerClassName[] = "KLAUViewBox_0000000000000000";

// Taken for every access to the map, and released before any call into an instance, so attach and
// detach work never runs under it.
std::mutex gContainerMapMtx;
// Lives for the process: containers may be deallocated at exit, after static destructors.
std::unordered_map<id, BridgeAUInstance*>& containerToInst() {
    static auto* map = new std::unordered_map<id, BridgeAUInstance*>();
    return *map;
}

Class gFactoryCls = nullptr;
Class gContainerCls = nullptr;
std::once_flag gClassesOnce;

// Gives null once forgetContainers or dealloc has removed the entry; callers take that as a
// container without an editor.
BridgeAUInstance* instanceForContainer(id container) {
    std::lock_guard<std::mutex> lock(gContainerMapMtx);
    auto it = containerToInst().find(container);
    return it != containerToInst().end() ? it->second : nullptr;
}

void containerWillMoveToWindow(id self, SEL cmd, id window) {
    // The superclass runs first, and also for a container that no longer has an instance.
    objc::msgSendSuper<void>(self, gContainerCls, cmd, window);
    BridgeAUInstance* inst = instanceForContainer(self);
    if (inst == nullptr) {
        return;
    }
    // A null window means the view is leaving its window. The editor then closes although the
    // container may live on, and entering a window again attaches it anew.
    if (window != nullptr) {
        inst->attachUIToContainer(self);
    } else {
        inst->detachUI();
    }
}

void containerDealloc(id self, SEL cmd) {
    BridgeAUInstance* inst = nullptr;
    {
        // The entry goes before the memory does: a later view allocated at the same address must
        // not find this instance.
        std::lock_guard<std::mutex> lock(gContainerMapMtx);
        auto it = containerToInst().find(self);
        if (it != containerToInst().end()) {
            inst = it->second;
            containerToInst().erase(it);
        }
    }
    // Null when forgetContainers ran first, so an instance that has let go of its containers is
    // not called.
    if (inst != nullptr) {
        inst->detachUI();
    }
    // Has to come last, since it frees self.
    objc::msgSendSuper<void>(self, gContainerCls, cmd);
}

unsigned interfaceVersion(id, SEL) {
    return 0;
}

// The platform model has no string objects: the description is UTF-8 text that lives as long
// as the image.
const char* factoryDescription(id, SEL) {
    // Built once, at the first call: a call made before the manifest is loaded would fix the
    // fallback name for the rest of the process.
    static const std::string text = [] {
        const std::string name = wrapperAuManifest().pluginName;
        return name.empty() ? std::string("Kelvarine AU") : name;
    }();
    return text.c_str();
}

// The size the DAW suggests is ignored; the container takes the size the host reports for its
// panel.
id uiViewForAudioUnit(id, SEL, AudioUnit unit, cocoa::NSSize) {
    if (unit == nullptr || gContainerCls == nullptr) {
        return nullptr;
    }
    BridgeAUInstance* inst = nullptr;
    UInt32 size = sizeof inst;
    // The factory is given only the AudioUnit, so it asks the unit for the instance behind it;
    // getEditorProperty answers with the bare pointer.
    const OSStatus st = AudioUnitGetProperty(unit, kBridgePrivateInstanceProp,
                                             kAudioUnitScope_Global, 0, &inst, &size);
    if (st != 0 || inst == nullptr) {
        std::fprintf(stderr, "BridgeAU CocoaUI: kBridgePrivateInstanceProp failed st=%d inst=%p\n",
                     int(st), static_cast<void*>(inst));
        return nullptr;
    }
    if (!inst->hostConnected()) {
        return nullptr;
    }
    int32_t width = 0, height = 0;
    if (!inst->requestViewSize(width, height)) {
        return nullptr;
    }
    // One side below the minimum replaces both, so a reported width is never paired with a default
    // height.
    if (width < kMinCreateSide || height < kMinCreateSide) {
        width = kDefaultEditorWidth, height = kDefaultEditorHeight;
    }
    auto container = cocoa::NSView::create(cocoa::NSMakeRect(0, 0, width, height), gContainerCls);
    if (!container) {
        return nullptr;
    }
    {
        // The entry must exist before the container is returned, because viewWillMoveToWindow:
        // finds the instance through it. The key does not retain the view, so dealloc can still
        // run and remove it.
        std::lock_guard<std::mutex> lock(gContainerMapMtx);
        containerToInst()[container.get()] = inst;
    }
    return container.autorelease();
}

void ensureViewClasses() {
    std::call_once(gClassesOnce, [] {
        gContainerCls = objc::ClassBuilder(cocoa::NSView::classObject(), kContainerClassName)
                            .method("viewWillMoveToWindow:", &containerWillMoveToWindow)
                            .method("dealloc", &containerDealloc)
                            .build();
        gFactoryCls = objc::ClassBuilder(objc::NSObject::classObject(), kFactoryClassName)
                          .protocol("AUCocoaUIBase")
                          .method("interfaceVersion", &interfaceVersion)
                          .method("description", &factoryDescription)
                          .method("uiViewForAudioUnit:withSize:", &uiViewForAudioUnit)
                          .build();
    });
}

} // namespace

// Asking for the name also registers both classes, so the DAW can look the factory up by the name
// it receives.
std::string BridgeAUInstance::viewFactoryClassName() const {
    ensureViewClasses();
    const char* name = objc::NSStringFromClass(gFactoryCls);
    return name != nullptr ? name : kFactoryClassName;
}

// Several containers may map to one instance, so every entry is searched. Containers the DAW still
// holds afterwards act as plain views.
void BridgeAUInstance::forgetContainers() {
    std::lock_guard<std::mutex> lock(gContainerMapMtx);
    std::erase_if(containerToInst(), [this](const auto& entry) { return entry.second == this; });
}

void BridgeAUInstance::resizeContainer(id container, int32_t width, int32_t height) {
    if (auto* view = dynamic_cast<cocoa::NSView*>(container)) {
        view->setFrameSize(cocoa::NSMakeSize(width, height));
    }
}

// False only when the request fails. An answer too short for two 4-byte sides still succeeds, with
// 0 x 0, and the caller then picks the size.
bool BridgeAUInstance::requestViewSize(int32_t& width, int32_t& height) {
    const auto answer = send(ViewCreateRequest{});
    if (!answer.ok()) {
        std::fprintf(stderr, "BridgeAU CocoaUI: REQ_VIEW_CREATE failed st=%d\n",
                     int(statusOf(answer)));
        return false;
    }
    width = height = 0;
    if (answer.payloadBytes >= 8) {
        width = answer.reply.width;
        height = answer.reply.height;
    }
    return true;
}

void BridgeAUInstance::attachUIToContainer(id container) {
    if (container == nullptr || !host_.isConnected()) {
        return;
    }
    // Held weakly, as the container's lifetime belongs to the DAW's view hierarchy.
    containerView_ = objc::WeakRef<objc::objc_object>(container);
    const auto answer = send(ViewAttachRequest{});
    if (!answer.ok()) {
        return;
    }
    // Missing fields read as 0.
    const int32_t width = answer.reply.width;
    const int32_t height = answer.reply.height;
    // Both sides must be positive: an answer of 640 x 0 leaves the container's size alone, though
    // the dock is still attached with those numbers.
    if (width > 0 && height > 0) {
        resizeContainer(container, width, height);
    }
    attachDock(dock_, container, width, height, [this] { restart(); });
}

void BridgeAUInstance::detachUI() {
    // The dock is detached even when the host is gone; only the request needs a connection. A
    // container that leaves its window and is then deallocated comes through here twice.
    dock_.detach();
    if (host_.isConnected()) {
        ask(ViewDestroyRequest{});
    }
}

OSStatus BridgeAUInstance::getEditorProperty(AudioUnitPropertyID id, AudioUnitScope,
                                             AudioUnitElement, void* data, UInt32* size) {
    switch (id) {
    case kAudioUnitProperty_CocoaUI: {
        if (!hasCocoaUI_ || *size < sizeof(AudioUnitCocoaViewInfo)) {
            return kAudioUnitErr_InvalidProperty;
        }
        AudioUnitCocoaViewInfo info{};
        // The URL and the class name are created here and not released: ownership passes to
        // whoever reads the property.
        info.mCocoaAUViewBundleLocation = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(bundlePath_.c_str()),
            CFIndex(bundlePath_.size()), true);
        info.mCocoaAUViewClass[0] = cf::makeString(viewFactoryClassName());
        return writeAuValue(data, size, info);
    }
    case kBridgePrivateInstanceProp:
        return writeAuValue(data, size, static_cast<void*>(this));
    default:
        return kNotThisRole;
    }
}

} // namespace kelvarine
