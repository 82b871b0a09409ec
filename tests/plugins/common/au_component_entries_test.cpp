// The component entries of an Audio Unit: the platform calls them with the interface pointer the
// factory handed out, and each reaches the unit it belongs to through the unit's interface base
// (by conversion, wherever the base lies in the unit); Close destroys that unit. A unit whose
// interface is not such a base is refused when compiled.
#include "plugins/common/au_component_entries.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelvarine {
namespace {

// What reached a unit through its entries.
struct Seen {
    AudioComponentInstance opened = nullptr;
    bool initialized = false;
    bool destroyed = false;
};

// The entries a unit provides, each recording into the unit's own state (no data here).
template <class Unit> struct ProbeEntries {
    Unit& unit() { return static_cast<Unit&>(*this); }

    OSStatus open(AudioComponentInstance instance) {
        unit().seen->opened = instance;
        return 0;
    }
    OSStatus initialize() {
        unit().seen->initialized = true;
        return 0;
    }
    OSStatus uninitialize() { return 0; }
    OSStatus reset(AudioUnitScope, AudioUnitElement) { return 0; }
    OSStatus getPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32*,
                             Boolean*) {
        return 0;
    }
    OSStatus getProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*, UInt32*) {
        return 0;
    }
    OSStatus setProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*,
                         UInt32) {
        return 0;
    }
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                          AudioUnitParameterValue* value) {
        *value = unit().paramValue + AudioUnitParameterValue(id);
        return 0;
    }
    OSStatus setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                          AudioUnitParameterValue value, UInt32) {
        unit().paramValue = value;
        return 0;
    }
    OSStatus scheduleParameters(const AudioUnitParameterEvent*, UInt32) { return 0; }
    AuListenerLists& auListeners() { return unit().listeners; }
    OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                    AudioBufferList*) {
        return 0;
    }
    OSStatus midiEvent(UInt32, UInt32, UInt32, UInt32) { return 0; }
    OSStatus sysEx(const UInt8*, UInt32) { return 0; }
};

// Some other base with state, listed after the interface.
struct OtherBase {
    double padding[3] = {1, 2, 3};
};

// The interface as the first base, in a unit with a table of virtual functions of its own:
// the interface does not lie at the unit's address.
struct InterfaceFirstUnit final : AuComponentInterface<InterfaceFirstUnit>,
                                  OtherBase,
                                  ProbeEntries<InterfaceFirstUnit> {
    explicit InterfaceFirstUnit(Seen* s) : seen(s) {}
    virtual ~InterfaceFirstUnit() { seen->destroyed = true; }
    virtual void something() {}

    Seen* seen;
    AudioUnitParameterValue paramValue = 0;
    AuListenerLists listeners;
};

// Units the entries refuse: the interface as a member at the unit's own address, the interface
// as a private base, and another unit's interface as the base.
struct MemberFirstUnit {
    AudioComponentPlugInInterface face{};
};
struct PrivateBaseUnit : private AuComponentInterface<PrivateBaseUnit> {};
struct OtherUnitsBase : AuComponentInterface<InterfaceFirstUnit> {};

static_assert(AuComponentUnit<InterfaceFirstUnit>);
static_assert(!AuComponentUnit<MemberFirstUnit>);
static_assert(!AuComponentUnit<PrivateBaseUnit>);
static_assert(!AuComponentUnit<OtherUnitsBase>);

// Opens, initialises, sets and reads a parameter and closes the unit through its interface
// pointer only, as the platform does.
template <class Unit> void driveThroughTheInterface() {
    Seen seen;
    auto owned = std::make_unique<Unit>(&seen);
    Unit* unit = owned.get();
    AudioComponentPlugInInterface* face = owned.release()->componentInterface();
    auto* const instance = reinterpret_cast<AudioComponentInstance>(uintptr_t(0x1000));

    ASSERT_EQ(face->Open(face, instance), 0);
    EXPECT_EQ(seen.opened, instance);
    auto initialize =
        reinterpret_cast<AudioUnitInitializeProc>(face->Lookup(kAudioUnitInitializeSelect));
    ASSERT_NE(initialize, nullptr);
    EXPECT_EQ(initialize(face), 0);
    EXPECT_TRUE(seen.initialized);

    auto setParameter =
        reinterpret_cast<AudioUnitSetParameterProc>(face->Lookup(kAudioUnitSetParameterSelect));
    auto getParameter =
        reinterpret_cast<AudioUnitGetParameterProc>(face->Lookup(kAudioUnitGetParameterSelect));
    ASSERT_NE(setParameter, nullptr);
    ASSERT_NE(getParameter, nullptr);
    EXPECT_EQ(setParameter(face, 0, kAudioUnitScope_Global, 0, 0.5f, 0), 0);
    EXPECT_EQ(unit->paramValue, 0.5f);
    AudioUnitParameterValue value = 0;
    EXPECT_EQ(getParameter(face, 2, kAudioUnitScope_Global, 0, &value), 0);
    EXPECT_EQ(value, 2.5f);
    // A null pointer the call needs is refused before the unit.
    EXPECT_EQ(getParameter(face, 2, kAudioUnitScope_Global, 0, nullptr), kAudio_ParamError);

    EXPECT_EQ(face->Close(face), 0);
    EXPECT_TRUE(seen.destroyed);
}

TEST(AuComponentEntries, EveryEntryReachesTheUnitWhoseInterfaceItWasCalledWith) {
    Seen seen;
    InterfaceFirstUnit unit(&seen);
    // The case is only worth its name when the interface is not at the unit's address.
    EXPECT_NE(static_cast<void*>(unit.componentInterface()), static_cast<void*>(&unit));
    driveThroughTheInterface<InterfaceFirstUnit>();
}

} // namespace
} // namespace kelvarine
