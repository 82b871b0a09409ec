/*
 * Answers the DAW's class queries from the wrapper's manifest and builds the objects it asks for.
 * Listing and counting apply one filter, isPublished, so an index below countClasses() finds an
 * entry in publishedClass(). The three class-info calls zero the caller's structure and then fill
 * it from that entry with bounded copies. createInstance() goes by class id instead of index and
 * picks the object to build by the entry's category.
 */
#include "plugins/vst3/plugin_factory.h"

#include "core/class_id.h"
#include "core/string_convert.h"
#include "plugins/vst3/bridge_plugin.h"
#include "plugins/vst3/module.h"
#include "plugins/vst3/split_controller.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

using namespace Steinberg;

namespace {

constexpr const char* kAudioModuleCategory = "Audio Module Class";
constexpr const char* kControllerCategory = "Component Controller Class";

// An exact, case-sensitive match on category. Indices, the class count and creation all depend on
// it, so a category added here also needs its own branch in createInstance().
bool isPublished(const Vst3ClassManifest& entry) {
    return entry.category == kAudioModuleCategory || entry.category == kControllerCategory;
}

// The index-th published class, or null.
const Vst3ClassManifest* publishedClass(int32 index) {
    if (index < 0) {
        return nullptr;
    }
    for (const auto& entry : wrapperManifest().classes) {
        if (!isPublished(entry)) {
            continue;
        }
        // Only published entries use up the index. With the categories audio, other, controller
        // and index 1, audio lowers it to 0, other is skipped above, and controller is returned.
        // An index past the last published entry falls out of the loop to null.
        if (index-- == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// Copies text into a char field of size bytes: at most size - 1 bytes, then a zero byte.
template <size_t N> void copyField(char (&field)[N], const std::string& text) {
    // A 70-byte text in a 64-byte field gives n = 63 and the zero at field[63]. Bytes after the
    // terminator are not touched, so callers zero the structure first.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// UTF-8 into a 64-unit UTF-16 field: at most 63 units (a surrogate pair is never cut), then 0.
void copyField16(char16 (&field)[64], const std::string& text) {
    const std::u16string wide = vst3::utf8ToUtf16(text);
    size_t n = std::min<size_t>(wide.size(), 63);
    // Only a shortened text is checked: with 70 units and a high surrogate at wide[62], n drops
    // from 63 to 62, so no half pair ends the field.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) {
        --n;
    }
    std::memcpy(field, wide.data(), n * sizeof(char16));
    field[n] = 0;
}

void fillCid(TUID cid, const std::string& hex) {
    std::memset(cid, 0, sizeof(TUID));
    parseHex16(hex, reinterpret_cast<uint8_t*>(cid)); // a malformed id lists what it parsed
}

// The fields PClassInfo2 and PClassInfoW hold alike (the structure zeroed first); null when
// there is no such class or no structure.
template <class Info> const Vst3ClassManifest* beginClassInfo(int32 index, Info* info) {
    const Vst3ClassManifest* entry = publishedClass(index);
    if (entry == nullptr || info == nullptr) {
        return nullptr;
    }
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
    fillCid(info->cid, entry->cid);
    info->cardinality = entry->cardinality;
    copyField(info->category, entry->category);
    info->classFlags = entry->classFlags;
    copyField(info->subCategories, entry->subCategories);
    return entry;
}

} // namespace

// The static is built on the first call; each call adds a reference that its caller gives back
// with release().
BridgePluginFactory* BridgePluginFactory::shared() {
    static BridgePluginFactory sFactory;
    sFactory.addRef();
    return &sFactory;
}

tresult PLUGIN_API BridgePluginFactory::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory3)
    QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory3)
    QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory3)
    QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgePluginFactory::addRef() {
    return refs_.add();
}

// Only counts: the factory has static storage, so reaching zero must not delete it.
uint32 PLUGIN_API BridgePluginFactory::release() {
    return refs_.drop();
}

tresult PLUGIN_API BridgePluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (info == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
    const BridgeManifest& m = wrapperManifest();
    copyField(info->vendor, m.vendor);
    copyField(info->url, m.url);
    copyField(info->email, m.email);
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
}

int32 PLUGIN_API BridgePluginFactory::countClasses() {
    const auto& classes = wrapperManifest().classes;
    return static_cast<int32>(std::count_if(classes.begin(), classes.end(), isPublished));
}

// Fills its fields itself because PClassInfo has no classFlags or subCategories, which
// beginClassInfo() writes.
tresult PLUGIN_API BridgePluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    const Vst3ClassManifest* entry = publishedClass(index);
    if (entry == nullptr || info == nullptr) {
        return kInvalidArgument;
    }
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
    fillCid(info->cid, entry->cid);
    info->cardinality = entry->cardinality;
    copyField(info->category, entry->category);
    copyField(info->name, entry->name);
    return kResultOk;
}

tresult PLUGIN_API BridgePluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    const Vst3ClassManifest* entry = beginClassInfo(index, info);
    if (entry == nullptr) {
        return kInvalidArgument;
    }
    copyField(info->name, entry->name);
    copyField(info->vendor, entry->vendor);
    copyField(info->version, entry->version);
    copyField(info->sdkVersion, entry->sdkVersion);
    return kResultOk;
}

// Names and versions are UTF-16 here, hence copyField16; the category fields stay char and come
// from beginClassInfo().
tresult PLUGIN_API BridgePluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    const Vst3ClassManifest* entry = beginClassInfo(index, info);
    if (entry == nullptr) {
        return kInvalidArgument;
    }
    copyField16(info->name, entry->name);
    copyField16(info->vendor, entry->vendor);
    copyField16(info->version, entry->version);
    copyField16(info->sdkVersion, entry->sdkVersion);
    return kResultOk;
}

// cid is 16 raw bytes despite its string type, so it is compared with memcmp against the parsed
// manifest id.
tresult PLUGIN_API BridgePluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (cid == nullptr || iid == nullptr || obj == nullptr) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    const BridgeManifest& manifest = wrapperManifest();
    if (manifest.classes.empty()) {
        return kNoInterface;
    }
    for (const auto& entry : manifest.classes) {
        uint8_t id[16] = {};
        // An id that does not parse is never matched, and the first published match wins if ids
        // repeat. Without the isPublished test, an entry of another category would be built as a
        // BridgeVst3Plugin below.
        if (!parseHex16(entry.cid, id) || std::memcmp(id, cid, 16) != 0 || !isPublished(entry)) {
            continue;
        }
        if (entry.category == kControllerCategory) {
            auto* controller = new BridgeVst3SplitController();
            // The query takes the caller's reference, and release() then gives up the creator's.
            // If iid is refused, that release leaves no owner, and the query's result goes back to
            // the DAW.
            const tresult result = controller->queryInterface(iid, obj);
            controller->release();
            return result;
        }
        // The matched entry's id goes along, since a manifest may publish several audio classes.
        auto* plugin = new BridgeVst3Plugin(manifest, wrapperBundlePath(), entry.cid);
        const tresult result = plugin->queryInterface(iid, obj);
        plugin->release();
        return result;
    }
    return kNoInterface;
}

tresult PLUGIN_API BridgePluginFactory::setHostContext(FUnknown* /*context*/) {
    return kResultOk;
}

} // namespace kelvarine
