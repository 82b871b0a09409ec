/*
 * Keeps events in a preallocated array with a separate count. Adding copies into the next slot,
 * and clearing resets only the count, so setCapacity is the one place where storage changes.
 */
#include "host/vst3/hosting/event_list.h"

#include <algorithm>

using namespace Steinberg;

namespace kelvarine::vst3 {

EventList::EventList(int32 capacity) {
    setCapacity(capacity);
}

void EventList::setCapacity(int32 capacity) {
    count_ = 0;
    const auto size = static_cast<std::size_t>(std::max(capacity, 0));
    if (size != events_.size()) {
        // Swapping with a new vector frees the old storage, which shrinking with resize would
        // keep.
        std::vector<Vst::Event>(size).swap(events_);
    }
}

tresult PLUGIN_API EventList::getEvent(int32 index, Vst::Event& e) {
    if (index < 0 || index >= count_) {
        return kInvalidArgument;
    }
    e = events_[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Vst::Event& e) {
    if (count_ >= capacity()) {
        return kResultFalse;
    }
    // Copies the struct only; data that an event points to must stay valid while the list is read.
    events_[static_cast<std::size_t>(count_)] = e;
    ++count_;
    return kResultOk;
}

tresult PLUGIN_API EventList::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IEventList)
    QUERY_INTERFACE(iid, obj, Vst::IEventList::iid, Vst::IEventList)
    *obj = nullptr;
    return kNoInterface;
}

} // namespace kelvarine::vst3
