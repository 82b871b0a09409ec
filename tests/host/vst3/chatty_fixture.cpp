// KLChattyFx.vst3: a module that prints to standard output whenever it runs (when it is
// mapped, entered, asked for its factory, its information and its class, and when it exits),
// through stdio, iostreams and the descriptor itself. Its factory is a plain IPluginFactory
// with one class, so the scan reports the texts only the base interface gives.
#include "pluginterfaces/base/ipluginbase.h"
#include "tests/host/vst3/chatty_fixture_ids.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

#define KL_CHATTY_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Steinberg;
namespace chatty = kelvarine::test::vst3host::chatty;

namespace {

// Half a JSON object and no newline, so that any of it in the report would break the report.
void chatter(const char* where, bool streams = true) {
    std::printf("{\"chatty\": \"%s (stdio)\", ", where);
    if (streams) {
        std::cout << "chatty " << where << " (iostream) [" << std::flush;
    }
    const std::string raw = std::string("chatty ") + where + " (descriptor)\n";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, raw.data(), raw.size());
}

template <std::size_t N> void copyText(char8 (&to)[N], const char* from) {
    std::strncpy(to, from, N - 1);
    to[N - 1] = 0;
}

class ChattyFactory final : public IPluginFactory {
public:
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        chatter("getFactoryInfo");
        if (info == nullptr) {
            return kInvalidArgument;
        }
        *info = PFactoryInfo();
        copyText(info->vendor, chatty::kVendor);
        copyText(info->url, chatty::kUrl);
        copyText(info->email, chatty::kEmail);
        info->flags = PFactoryInfo::kNoFlags;
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override {
        chatter("countClasses");
        return 1;
    }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        chatter("getClassInfo");
        if (info == nullptr || index != 0) {
            return kInvalidArgument;
        }
        *info = PClassInfo();
        std::memcpy(info->cid, chatty::kCid.data(), sizeof(TUID));
        info->cardinality = chatty::kCardinality;
        copyText(info->category, chatty::kCategory);
        copyText(info->name, chatty::kName);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString, FIDString, void** obj) override {
        chatter("createInstance");
        if (obj != nullptr) {
            *obj = nullptr;
        }
        return kNotImplemented;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory::iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // A static object of the module: counting only.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

ChattyFactory gFactory;

// Runs before the module's iostream objects may be ready: stdio and the descriptor only.
__attribute__((constructor)) void chatterOnLoad() {
    chatter("loaded", false);
}

} // namespace

KL_CHATTY_EXPORT bool ModuleEntry(void*) {
    chatter("ModuleEntry");
    return true;
}

KL_CHATTY_EXPORT bool ModuleExit() {
    chatter("ModuleExit");
    return true;
}

KL_CHATTY_EXPORT bool bundleEntry(void* handle) {
    return ModuleEntry(handle);
}

KL_CHATTY_EXPORT bool bundleExit() {
    return ModuleExit();
}

KL_CHATTY_EXPORT IPluginFactory* GetPluginFactory() {
    chatter("GetPluginFactory");
    return &gFactory;
}
