/*
 * Reads a plug-in factory's fixed-size records into ClassInfo and FactoryInfo values with
 * std::string texts. classInfos does the enumeration, and the two finders search its result.
 * Nothing is cached, so each call asks the factory again. A null factory yields empty results
 * rather than an error.
 */
#include "host/vst3/hosting/plugin_factory.h"

#include <cstring>

#include "core/string_convert.h"

using namespace Steinberg;

namespace kelvarine::vst3 {
namespace {

// Taking the array by reference keeps its length N for the converter. The overloads by character
// width let one template serve narrow and wide records.
template <std::size_t N> std::string text(const char8 (&chars)[N]) {
    return fromFixedChars(chars, N);
}

template <std::size_t N> std::string text(const char16 (&chars)[N]) {
    return utf16ToUtf8(chars, N);
}

// cid arrives as a bare pointer, so the number of bytes to copy comes from out.size(), which is
// 16.
ClassId toClassId(const TUID cid) {
    ClassId out{};
    std::memcpy(out.data(), cid, out.size());
    return out;
}

// The fields of the class information that every factory version gives.
template <class RawInfo> ClassInfo basicClassInfo(const RawInfo& raw) {
    ClassInfo info;
    info.cid = toClassId(raw.cid);
    info.cardinality = raw.cardinality;
    info.category = text(raw.category);
    info.name = text(raw.name);
    return info;
}

// The class information of IPluginFactory2 and IPluginFactory3 (texts in either width).
template <class RawInfo> ClassInfo extendedClassInfo(const RawInfo& raw) {
    ClassInfo info = basicClassInfo(raw);
    info.classFlags = raw.classFlags;
    info.subCategories = splitSubCategories(text(raw.subCategories));
    info.vendor = text(raw.vendor);
    info.version = text(raw.version);
    info.sdkVersion = text(raw.sdkVersion);
    return info;
}

} // namespace

std::vector<std::string> splitSubCategories(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // "Fx||Delay" gives "Fx" from 0 to 2, drops the empty piece at 3 and takes "Delay" from 4 to
    // 9; start then becomes 10, past the size of 9, and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::string ClassInfo::subCategoriesString() const {
    std::string out;
    for (const auto& piece : subCategories) {
        if (!out.empty()) {
            out += '|';
        }
        out += piece;
    }
    return out;
}

std::string ClassInfo::cidString() const {
    // Leaves room for the 32 digits and the closing zero.
    char8 buffer[64] = {};
    FUID::fromTUID(tuid()).toString(buffer);
    return buffer;
}

const TUID& ClassInfo::tuid() const {
    // Views the bytes of cid in place, so the reference is valid no longer than this ClassInfo.
    return *reinterpret_cast<const TUID*>(cid.data());
}

PluginFactory::PluginFactory(IPtr<IPluginFactory> factory) : factory_(std::move(factory)) {}

FactoryInfo PluginFactory::info() const {
    FactoryInfo out;
    if (!factory_) {
        return out;
    }
    PFactoryInfo raw{};
    if (factory_->getFactoryInfo(&raw) == kResultOk) {
        out.vendor = text(raw.vendor);
        out.url = text(raw.url);
        out.email = text(raw.email);
        out.flags = raw.flags;
    }
    return out;
}

std::vector<ClassInfo> PluginFactory::classInfos() const {
    std::vector<ClassInfo> out;
    if (!factory_) {
        return out;
    }
    FUnknownPtr<IPluginFactory2> factory2(factory_);
    FUnknownPtr<IPluginFactory3> factory3(factory_);
    const int32 count = factory_->countClasses();
    for (int32 i = 0; i < count; ++i) {
        // The interface is chosen per class: an index that IPluginFactory3 refuses is tried with
        // IPluginFactory2, then with the base call. A class refused by all is left out, so
        // positions in the result need not match factory indices.
        if (factory3) {
            PClassInfoW raw{};
            if (factory3->getClassInfoUnicode(i, &raw) == kResultOk) {
                out.push_back(extendedClassInfo(raw));
                continue;
            }
        }
        if (factory2) {
            PClassInfo2 raw{};
            if (factory2->getClassInfo2(i, &raw) == kResultOk) {
                out.push_back(extendedClassInfo(raw));
                continue;
            }
        }
        PClassInfo raw{};
        if (factory_->getClassInfo(i, &raw) == kResultOk) {
            out.push_back(basicClassInfo(raw));
        }
    }
    return out;
}

std::optional<ClassInfo> PluginFactory::findClass(const ClassId& cid) const {
    // The list is a temporary of this call, so the match can be moved out of it.
    for (auto& info : classInfos()) {
        if (info.cid == cid) {
            return std::move(info);
        }
    }
    return std::nullopt;
}

std::optional<ClassInfo> PluginFactory::firstClassOfCategory(const std::string& category) const {
    for (auto& info : classInfos()) {
        if (info.category == category) {
            return std::move(info);
        }
    }
    return std::nullopt;
}

bool PluginFactory::setHostContext(FUnknown* context) const {
    // A null factory_ gives a null factory3, and so false.
    FUnknownPtr<IPluginFactory3> factory3(factory_);
    return factory3 && factory3->setHostContext(context) == kResultOk;
}

} // namespace kelvarine::vst3
