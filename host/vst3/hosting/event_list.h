// An event list of fixed capacity for the audio path: its storage is made once, so adding,
// reading and clearing events never allocate.
#pragma once

#include <vector>

#include "pluginterfaces/vst/ivstevents.h"

namespace kelvarine::vst3 {

// Events per direction and block.
inline constexpr Steinberg::int32 kEventListCapacity = 1024;

// Owned by the host (not reference-counted: addRef and release keep it alive); a plug-in
// uses it only during the process call it was handed to. Made with a capacity of 0 it holds
// no storage (and takes no event) until setCapacity.
class EventList final : public Steinberg::Vst::IEventList {
public:
    explicit EventList(Steinberg::int32 capacity = kEventListCapacity);
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    // Makes the storage for this many events (a negative count becomes 0) and empties the
    // list; the same capacity again keeps the storage. Allocates: never while a plug-in may be
    // processing with this list.
    void setCapacity(Steinberg::int32 capacity);
    void clear() { count_ = 0; }
    Steinberg::int32 capacity() const { return static_cast<Steinberg::int32>(events_.size()); }
    // The stored event at index (no range check beyond getEventCount()).
    const Steinberg::Vst::Event& at(Steinberg::int32 index) const { return events_[index]; }

    // IEventList: getEvent answers kInvalidArgument outside 0 .. count-1; addEvent answers
    // kResultFalse once the list is full.
    Steinberg::int32 PLUGIN_API getEventCount() override { return count_; }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index,
                                           Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<Steinberg::Vst::Event> events_;
    Steinberg::int32 count_ = 0;
};

} // namespace kelvarine::vst3
