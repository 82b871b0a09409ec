#include "platform/darwin/shm_names.h"

#include <mutex>
#include <set>

namespace kelvarine::darwin {
namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> names;
};

// Never destroyed: an image may release its names from a static destructor that runs after
// this library's own.
union ImmortalRegistry {
    Registry value;
    ImmortalRegistry() : value() {}
    ~ImmortalRegistry() {}
};

Registry& registry() {
    static ImmortalRegistry r;
    return r.value;
}

} // namespace

bool registerShmName(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.names.insert(name).second;
}

void unregisterShmName(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.names.erase(name);
}

bool isShmNameLive(const std::string& name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.names.count(name) != 0;
}

} // namespace kelvarine::darwin
