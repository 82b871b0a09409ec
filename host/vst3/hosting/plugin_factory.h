// A loaded module's class factory: its factory information, the list of its classes with
// everything IPluginFactory, 2 and 3 tell about them, and instance creation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"

namespace kelvarine::vst3 {

using ClassId = std::array<uint8_t, 16>;

struct FactoryInfo {
    std::string vendor;
    std::string url;
    std::string email;
    int32_t flags = 0;
};

struct ClassInfo {
    ClassId cid{};
    std::string name;
    std::string category;
    std::vector<std::string> subCategories; // the '|'-separated sub-categories, split
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    int32_t cardinality = 0;
    uint32_t classFlags = 0;

    // The sub-categories joined with '|' again (for example "Fx|Delay").
    std::string subCategoriesString() const;
    // The class id in the SDK's plain text form (FUID::toString: 32 upper-case hex digits).
    std::string cidString() const;
    const Steinberg::TUID& tuid() const;
};

// Splits a '|'-separated sub-category text; empty pieces are dropped.
std::vector<std::string> splitSubCategories(const std::string& text);

class PluginFactory {
public:
    PluginFactory() = default;
    explicit PluginFactory(Steinberg::IPtr<Steinberg::IPluginFactory> factory);

    Steinberg::IPluginFactory* get() const { return factory_.get(); }
    explicit operator bool() const { return factory_ != nullptr; }

    // Vendor, URL, contact and flags; empty texts when the factory refuses.
    FactoryInfo info() const;
    // One entry per class in factory order, from the richest interface the factory offers
    // (IPluginFactory3's Unicode texts, else IPluginFactory2, else the base entry).
    std::vector<ClassInfo> classInfos() const;
    // The class with this id, or none.
    std::optional<ClassInfo> findClass(const ClassId& cid) const;
    // The first class of a category in factory order (e.g. "Audio Module Class"), or none.
    std::optional<ClassInfo> firstClassOfCategory(const std::string& category) const;
    // Hands the host context to an IPluginFactory3; false when the factory has no such
    // interface or refuses.
    bool setHostContext(Steinberg::FUnknown* context) const;

    // Creates an instance of the class asking for interface T; null on failure.
    template <typename T> Steinberg::IPtr<T> createInstance(const ClassId& cid) const {
        if (!factory_) {
            return nullptr;
        }
        void* object = nullptr;
        if (factory_->createInstance(reinterpret_cast<Steinberg::FIDString>(cid.data()), T::iid,
                                     &object) != Steinberg::kResultOk ||
            object == nullptr) {
            return nullptr;
        }
        return Steinberg::owned(static_cast<T*>(object));
    }

private:
    Steinberg::IPtr<Steinberg::IPluginFactory> factory_;
};

} // namespace kelvarine::vst3
