// The class runtime: registry, selectors, methods, protocols, ivars, instances, reference
// counts, weak references, associations and autorelease pools.
#include "platform/objc/runtime.h"

#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

// Keeps classes, protocols and methods in one process-wide registry and runs the lives of the
// objects made from them. A class is allocated as pending, given its ivars, then registered;
// class_createInstance reads its superclass chain to build an object, and detail::lookUpForCall
// walks such a chain to find the method for a message. One shared_mutex guards the registry,
// shared for lookups and exclusive for changes, and factories, dealloc methods and releases of
// associated values run after the locks are dropped. Weak references, associations and C++ values
// sit in a side table that an object gets on first need. objc_release starts deallocation at count
// zero, and object_dispose empties the weak references before it frees the object.
struct kelvarine::objc::objc_selector {
    std::string name;
};

// The offset counts from the start of the object's separate ivar block, not from the object's own
// address. class_addIvar sets these fields once, before the class is registered.
struct kelvarine::objc::objc_ivar {
    std::string name;
    std::string types;
    std::size_t size = 0;
    std::size_t offset = 0;
};

namespace kelvarine::objc {

// Shared by the weak references to one object and able to outlive it. object_dispose sets obj to
// null under the mutex, so a holder of the mutex that reads a non-null obj can use it until it
// unlocks.
struct WeakAnchor {
    std::mutex mutex;
    id obj = nullptr;
};

namespace detail {

// valid is set only when stat succeeded; without it, dev and ino mean nothing and sameImage falls
// back to comparing paths.
struct ImageId {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
};

// types keeps the encoding as it was given, for queries and error text. canonical is its reduced
// form, worked out once when the method is added, so a call only has to compare.
struct MethodEntry {
    IMP imp = nullptr;
    std::string types;
    std::string canonical;
};

// Describes a class or a metaclass alike; isMeta tells which, and just one of meta and nonMeta is
// set. What can change after allocation is guarded by the registry mutex.
struct ClassData {
    std::string name;
    Class superclass = nullptr;
    Class meta = nullptr;    // of a class: its metaclass
    Class nonMeta = nullptr; // of a metaclass: its class
    bool isMeta = false;
    bool registered = false;
    // Holds this class's own methods only; inherited ones are found by walking superclass.
    // Selectors are unique per name, so the pointer itself serves as the key.
    std::unordered_map<SEL, MethodEntry> methods;
    // The map has no useful order, so the order of addition is kept here for
    // class_copyMethodSelectors.
    std::vector<SEL> methodOrder;
    std::vector<Protocol*> protocols;
    // Each ivar has its own allocation, so an Ivar handed out earlier stays valid when the vector
    // grows.
    std::vector<std::unique_ptr<objc_ivar>> ivars;
    std::size_t ivarSize = 0; // including the superclass's ivars
    std::size_t extraBytes = 0;
    InstanceFactory factory = nullptr;
    InstanceChecker checker = nullptr;
    ImageId image;
};

// value holds a retain unless the policy is OBJC_ASSOCIATION_ASSIGN; whoever removes an entry must
// release according to the policy stored with it.
struct Association {
    const void* key;
    id value;
    objc_AssociationPolicy policy;
};

// Extra state that few objects need, allocated by sideOf on first use. The mutex covers the three
// fields below it; values taken out are released after it is unlocked, because their deallocation
// may come back to the same object.
struct ObjectSide {
    std::mutex mutex;
    std::shared_ptr<WeakAnchor> anchor;
    std::vector<Association> associations;
    std::vector<std::pair<const void*, std::shared_ptr<void>>> cxxValues;
};

// One doorway to the inner fields of runtime objects for the code in this file. The accessors
// check nothing: callers pass non-null pointers, and data() needs a class whose data has been set.
struct Access {
    static ClassData& data(Class cls) { return *cls->data_; }
    static void setData(Class cls, std::unique_ptr<ClassData> d) { cls->data_ = std::move(d); }
    static std::atomic<std::uint32_t>& count(id obj) { return obj->retainCount_; }
    static std::atomic<bool>& deallocating(id obj) { return obj->deallocating_; }
    static bool immortal(id obj) { return obj->immortal_; }
    static void setImmortal(id obj) { obj->immortal_ = true; }
    static std::atomic<ObjectSide*>& side(id obj) { return obj->side_; }
    static std::unique_ptr<std::byte[]>& ivars(id obj) { return obj->ivars_; }
    static std::size_t& ivarSize(id obj) { return obj->ivarSize_; }
    static std::string& name(Protocol* p) { return p->name_; }
    static std::vector<Protocol*>& inherited(Protocol* p) { return p->inherited_; }
    static bool& registered(Protocol* p) { return p->registered_; }
};

} // namespace detail

using detail::Access;
using detail::ClassData;
using detail::ImageId;
using detail::ObjectSide;

namespace {

// Everything named: classes (by name, several images may share one), protocols. Lives for
// the whole process (classes are never freed once registered).
struct Registry {
    std::shared_mutex mutex;
    // One name may belong to classes of several images. Lookup by name alone takes the front of
    // the list, so the class registered first wins.
    std::unordered_map<std::string, std::vector<Class>> classes; // registered, in order
    // Classes here can still take ivars or be disposed of; registration ends both.
    std::vector<Class> pending;                                  // allocated, not registered
    std::unordered_map<std::string, Protocol*> protocols;        // registered
    std::vector<Protocol*> pendingProtocols;
};

Registry& registry() {
    static Registry* r = new Registry(); // never destroyed: classes outlive static teardown
    return *r;
}

// Interns selectors so that equal names give the same pointer. The table has its own mutex, apart
// from the registry's, and holds each selector in its own allocation so that growth never moves
// it.
struct SelectorTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<objc_selector>> byName;
};

SelectorTable& selectors() {
    static SelectorTable* t = new SelectorTable();
    return *t;
}

std::string selfExecutablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is held back for the one written
    // below.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return {};
    }
    buffer[n] = '\0';
    return buffer;
}

// Keeps the path even when stat fails, so that such an image can still be compared by its text.
ImageId imageOfPath(const std::string& path) {
    ImageId image;
    image.path = path;
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
        image.dev = st.st_dev;
        image.ino = st.st_ino;
        image.valid = true;
    }
    return image;
}

// The image that holds an address, worked out from scratch: its path from the loader
// (dladdr, which also searches the image's symbols) and its file identity (stat).
ImageId lookUpImageOfAddress(const void* address) {
    // An address that dladdr can't place, or a name that can't be opened from the current
    // directory, ends up as an invalid image and is replaced by the running executable.
    Dl_info info{};
    std::string path;
    if (address && ::dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0]) {
        path = info.dli_fname;
    }
    ImageId image = imageOfPath(path);
    if (!image.valid) {
        image = imageOfPath(selfExecutablePath()); // the main program has no name of its own
    }
    return image;
}

// Images seen so far, by where the loader mapped each, so that an image that makes many
// classes (the platform library makes some thirty as it loads) is looked up once. An image
// that was unloaded may leave its place to another image: the whole table is forgotten
// whenever the loader has unloaded anything since it was filled. At most one entry per
// loaded image.
struct ImageTable {
    std::mutex mutex;
    unsigned long long unloads = 0;
    std::vector<std::pair<const void*, ImageId>> images; // start of the mapping, image
};

ImageTable& imageTable() {
    static ImageTable* t = new ImageTable(); // used by static constructors of every image
    return *t;
}

// How many images the loader has unloaded in this process so far.
unsigned long long loaderUnloads() {
    unsigned long long unloads = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* out) -> int {
            // The loader passes the size of the structure it filled in. If the field lies beyond
            // that size it is not read and the count stays 0.
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
                *static_cast<unsigned long long*>(out) = info->dlpi_subs;
            }
            return 1; // the counters are the same in every entry
        },
        &unloads);
    return unloads;
}

// Finds the mapping that holds the address, then answers from the table or fills it. An address
// the loader can't place is looked up directly and not remembered, as there is no mapping start to
// use as a key.
ImageId imageOfAddress(const void* address) {
    dl_find_object found{};
    if (!address || ::_dl_find_object(const_cast<void*>(address), &found) != 0 ||
        !found.dlfo_map_start) {
        return lookUpImageOfAddress(address);
    }
    const void* start = found.dlfo_map_start;
    ImageTable& table = imageTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const unsigned long long unloads = loaderUnloads();
    // Done before the search: after an unload, a known start address could belong to a different
    // file. If the table was filled at count 2 and the loader now says 3, every entry is dropped
    // and this address is looked up afresh.
    if (unloads != table.unloads) {
        table.images.clear();
        table.unloads = unloads;
    }
    for (const auto& [known, image] : table.images) {
        if (known == start) {
            // Returned by value, since the entry may move or be cleared as soon as the mutex is
            // released.
            return image;
        }
    }
    ImageId image = lookUpImageOfAddress(address);
    table.images.emplace_back(start, image);
    return image;
}

// File identity wins over spelling: two paths that reach one file through a link are the same
// image. When either side has no identity the paths must be equal, and two empty paths do not
// match.
bool sameImage(const ImageId& a, const ImageId& b) {
    if (a.valid && b.valid) {
        return a.dev == b.dev && a.ino == b.ino;
    }
    return !a.path.empty() && a.path == b.path;
}

// Follows superclass to the end, so the caller must hold the registry mutex. Meant for classes:
// from a metaclass the walk would go on into the root class.
Class rootClassOf(Class cls) {
    while (Access::data(cls).superclass) {
        cls = Access::data(cls).superclass;
    }
    return cls;
}

// Canonical tokens of a type encoding.
void appendCanonical(const char*& p, std::string& out);

void skipQualifiersAndDigits(const char*& p) {
    // The test for the terminator has to come first, because strchr also finds the '\0' that ends
    // its string and the loop would run past the end of the encoding.
    while (*p && (std::strchr("rnNoORVA", *p) || (*p >= '0' && *p <= '9') || *p == '-')) {
        ++p;
    }
}

// Expects p on the opening character and leaves it just after the matching closing one, counting
// nested pairs. Brackets inside quoted names don't count. If the text ends early, p stops at the
// terminator.
void skipBalanced(const char*& p, char open, char close) {
    int depth = 0;
    while (*p) {
        if (*p == open) {
            ++depth;
        } else if (*p == close) {
            --depth;
            if (depth == 0) {
                ++p;
                return;
            }
        } else if (*p == '"') { // quoted class or field name
            ++p;
            while (*p && *p != '"') {
                ++p;
            }
            if (!*p) {
                return;
            }
        }
        ++p;
    }
}

// Reads one type from p and appends one token, dropping differences that call checks should
// ignore, such as signedness. For text that isn't at its end it moves p forward, which is what
// lets the loop in canonicalTypes finish.
void appendCanonical(const char*& p, std::string& out) {
    skipQualifiersAndDigits(p);
    if (!*p) {
        return;
    }
    char c = *p;
    switch (c) {
    case 'B':
    case 'c':
    // BOOL may be encoded as 'B' or 'c' depending on the platform, so both, and the unsigned char,
    // become one token.
    case 'C':
        out += 'c';
        ++p;
        break;
    case 's':
    case 'S':
        out += 's';
        ++p;
        break;
    case 'i':
    case 'I':
    case 'l': // 32-bit long in the platform's encodings
    case 'L':
        out += 'i';
        ++p;
        break;
    case 'q':
    case 'Q':
        out += 'q';
        ++p;
        break;
    case 'f':
    case 'd':
    case 'D':
    case 'v':
    case ':':
        out += c;
        ++p;
        break;
    case '#':
        // A class is an object too, so a method declared with a class argument accepts a call that
        // passes a plain object, and the other way round.
        out += '@';
        ++p;
        break;
    case '@':
        out += '@';
        ++p;
        // The block mark and a quoted class name are consumed as part of the object type; left in
        // place they would be read as further arguments.
        if (*p == '?') {
            ++p; // block
        } else if (*p == '"') {
            ++p;
            while (*p && *p != '"') {
                ++p;
            }
            if (*p) {
                ++p;
            }
        }
        break;
    case '*':
        // A C string becomes a plain pointer token, so it matches any pointer.
        out += '^';
        ++p;
        break;
    case '^': {
        out += '^';
        ++p;
        std::string pointee;
        // The pointee must be read even though it is thrown away. In "^{Name=ii}" the whole struct
        // is skipped here and the result is just "^"; otherwise the struct would look like one
        // more argument.
        appendCanonical(p, pointee); // consumed, not compared
        break;
    }
    case '{': {
        const char* start = p + 1;
        const char* end = start;
        // The name ends at '=' when the fields follow, or at '}' when the encoding gives the name
        // alone.
        while (*end && *end != '=' && *end != '}') {
            ++end;
        }
        std::string name(start, end);
        // The NS and CG geometry structs share a layout, so both spellings are brought to the CG
        // name and a method encoded with one matches a call encoded with the other.
        if (name == "NSRect" || name == "_NSRect") {
            name = "CGRect";
        } else if (name == "NSPoint" || name == "_NSPoint") {
            name = "CGPoint";
        } else if (name == "NSSize" || name == "_NSSize") {
            name = "CGSize";
        }
        out += '{';
        out += name;
        out += '}';
        // p still stands on the opening brace here, as skipBalanced needs.
        // "{CGRect={CGPoint=dd}{CGSize=dd}}" gives "{CGRect}", so structs are compared by name and
        // not by fields.
        skipBalanced(p, '{', '}');
        break;
    }
    case '(':
        // Unions turn into the wildcard that typesMatch accepts against any single token.
        out += '?';
        skipBalanced(p, '(', ')');
        break;
    case '[':
        out += '^'; // arrays travel as pointers
        skipBalanced(p, '[', ']');
        break;
    default:
        // An unknown character also becomes a wildcard, so an encoding this code doesn't know
        // can't by itself cause a mismatch.
        out += '?';
        ++p;
        break;
    }
}

// Splits a canonical encoding into tokens ("{Name}" is one token).
std::vector<std::string_view> tokens(const std::string& canonical) {
    std::vector<std::string_view> result;
    for (std::size_t i = 0; i < canonical.size();) {
        if (canonical[i] == '{') {
            std::size_t end = canonical.find('}', i);
            end = end == std::string::npos ? canonical.size() : end + 1;
            result.emplace_back(canonical.data() + i, end - i);
            i = end;
        } else {
            result.emplace_back(canonical.data() + i, 1);
            ++i;
        }
    }
    return result;
}

// Compares token by token, with "?" on either side matching one token of any kind. "v@:c" against
// "v@:q" has four tokens each and fails at the last; "v@:?" against "v@:q" passes.
bool typesMatch(const std::string& method, const std::string& call) {
    // An empty encoding means the types are unknown, and then there is nothing to check.
    if (method.empty() || call.empty()) {
        return true;
    }
    auto a = tokens(method);
    auto b = tokens(call);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && a[i] != "?" && b[i] != "?") {
            return false;
        }
    }
    return true;
}

// The nearest class wins, which is how a subclass overrides a method. The caller must hold the
// registry mutex and read imp before letting go of it, because putMethod can change the entry in
// place.
const detail::MethodEntry* findMethodLocked(Class cls, SEL sel) {
    for (Class c = cls; c; c = Access::data(c).superclass) {
        auto& methods = Access::data(c).methods;
        auto it = methods.find(sel);
        if (it != methods.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

// Returns null when there is no side table and create is false, so mere queries allocate nothing.
// The table belongs to the object, and the caller must keep that object alive while using it.
ObjectSide* sideOf(id obj, bool create) {
    auto& slot = Access::side(obj);
    ObjectSide* side = slot.load(std::memory_order_acquire);
    if (side || !create) {
        return side;
    }
    auto fresh = std::make_unique<ObjectSide>();
    ObjectSide* expected = nullptr;
    // Two threads may both build a table. The loser's exchange fails and puts the winner's pointer
    // in expected, and its own table is freed by the unique_ptr.
    if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
        return fresh.release();
    }
    return expected;
}

// Autorelease pools of the calling thread.
struct PoolStack {
    std::vector<id> objects;
    std::vector<std::size_t> marks;
    ~PoolStack() {
        // A thread that ends inside a pool: its objects are released now.
        while (!objects.empty()) {
            id obj = objects.back();
            // Removed before the release, since releasing may run a dealloc that autoreleases more
            // and changes the vector. The loop then picks those up as well.
            objects.pop_back();
            objc_release(obj);
        }
    }
};

thread_local PoolStack tPools;

std::mutex gLeakMutex;
std::vector<id>* gLeakedWithoutPool = new std::vector<id>(); // kept for good, as on the platform

// Meant for a list already taken out of the side table, so that no lock is held while the releases
// run other code. Entries with the assign policy hold no retain and are only dropped.
void releaseAssociations(std::vector<detail::Association>& associations) {
    for (auto& a : associations) {
        if (a.policy != OBJC_ASSOCIATION_ASSIGN) {
            objc_release(a.value);
        }
    }
    associations.clear();
}

// Installs the autorelease pool around every block of the main queue.
const bool gPoolScopeInstalled = [] {
    dispatch::MainQueue::setBlockScope(&objc_autoreleasePoolPush, &objc_autoreleasePoolPop);
    return true;
}();

} // namespace

// objc_object, objc_class, Protocol

objc_object::objc_object() = default;
objc_object::~objc_object() {
    // Usually null here, and deleting null does nothing. Taking the pointer out first means it
    // can't be deleted twice.
    ObjectSide* side = side_.exchange(nullptr);
    delete side; // normally already gone (object_dispose); an object destroyed directly
}

objc_class::objc_class() {
    // Marks the class as outside reference counting: objc_retain and objc_release leave it alone,
    // so no release can free it.
    Access::setImmortal(this);
}
objc_class::~objc_class() = default;

Protocol::Protocol() {
    Access::setImmortal(this);
}
Protocol::~Protocol() = default;

// Selectors

SEL sel_registerName(const char* name) {
    if (!name) {
        return nullptr;
    }
    auto& table = selectors();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.byName.find(name);
    if (it != table.byName.end()) {
        return it->second.get();
    }
    auto sel = std::make_unique<objc_selector>();
    sel->name = name;
    SEL result = sel.get();
    table.byName.emplace(name, std::move(sel));
    return result;
}

const char* sel_getName(SEL sel) {
    return sel ? sel->name.c_str() : "<null selector>";
}

// Classes

namespace {

// Builds a class and its metaclass together and leaves them pending. Returns null for an empty
// name, for a name already used in the same image, whether registered or pending, and for a
// superclass that is itself a metaclass. The same name in another image is allowed.
Class allocateClassPairFromImage(Class superclass, const char* name, std::size_t extraBytes,
                                 const ImageId& image) {
    if (!name || !*name) {
        return nullptr;
    }
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    auto sameNameSameImage = [&](Class c) {
        return Access::data(c).name == name && sameImage(Access::data(c).image, image);
    };
    auto it = r.classes.find(name);
    if (it != r.classes.end() &&
        std::any_of(it->second.begin(), it->second.end(), sameNameSameImage)) {
        return nullptr;
    }
    if (std::any_of(r.pending.begin(), r.pending.end(), sameNameSameImage)) {
        return nullptr;
    }
    if (superclass && Access::data(superclass).isMeta) {
        return nullptr;
    }

    Class cls = new objc_class(); // owned by the registry for the life of the process
    Class meta = new objc_class();
    auto clsData = std::make_unique<ClassData>();
    auto metaData = std::make_unique<ClassData>();
    clsData->name = name;
    clsData->superclass = superclass;
    clsData->meta = meta;
    clsData->image = image;
    clsData->extraBytes = extraBytes;
    // The subclass's ivars start where the superclass's end, so an Ivar of the superclass has the
    // same offset in instances of both.
    clsData->ivarSize = superclass ? Access::data(superclass).ivarSize : 0;
    metaData->name = name;
    metaData->isMeta = true;
    metaData->nonMeta = cls;
    // Metaclasses follow the chain of their classes. A root class has no superclass, so its
    // metaclass inherits from the class itself, and a message to a class object can reach the
    // root's instance methods.
    metaData->superclass = superclass ? Access::data(superclass).meta : cls;
    metaData->image = image;
    Access::setData(cls, std::move(clsData));
    Access::setData(meta, std::move(metaData));
    cls->isa = meta;
    // The isa of a metaclass is the root's metaclass; for a root class that is its own metaclass.
    meta->isa = superclass ? Access::data(rootClassOf(superclass)).meta : meta;
    r.pending.push_back(cls);
    return cls;
}

} // namespace

// Must not be inlined: the return address is what tells which image asked for the class, and
// inlined code would report its caller's caller. The image is worked out before the registry lock
// is taken.
__attribute__((noinline)) Class objc_allocateClassPair(Class superclass, const char* name,
                                                       std::size_t extraBytes) {
    return allocateClassPairFromImage(superclass, name, extraBytes,
                                      imageOfAddress(__builtin_return_address(0)));
}

// Moves the pair from pending to the named classes, after which name lookup finds it, no ivar can
// be added and it can't be disposed of. Methods and protocols can still be added.
void objc_registerClassPair(Class cls) {
    if (!cls) {
        return;
    }
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    auto it = std::find(r.pending.begin(), r.pending.end(), cls);
    if (it == r.pending.end()) {
        return; // registered already, or not a pair of ours
    }
    r.pending.erase(it);
    Access::data(cls).registered = true;
    Access::data(Access::data(cls).meta).registered = true;
    r.classes[Access::data(cls).name].push_back(cls);
}

void objc_disposeClassPair(Class cls) {
    if (!cls) {
        return;
    }
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    auto it = std::find(r.pending.begin(), r.pending.end(), cls);
    if (it == r.pending.end()) {
        return; // registered classes live for good
    }
    r.pending.erase(it);
    // The metaclass goes first because the pointer to it is stored in the data that deleting the
    // class frees.
    delete Access::data(cls).meta;
    delete cls;
}

// Pending classes are not found here. When several images have registered the name, the first
// registration is returned.
Class objc_lookUpClass(const char* name) {
    if (!name) {
        return nullptr;
    }
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end() || it->second.empty()) {
        return nullptr;
    }
    return it->second.front();
}

Class objc_getClass(const char* name) {
    return objc_lookUpClass(name);
}

Class objc_getMetaClass(const char* name) {
    Class cls = objc_lookUpClass(name);
    // The isa of a class is its metaclass, so object_getClass on the class object gives it.
    return cls ? object_getClass(cls) : nullptr;
}

Class objc_lookUpClassInImage(const char* name, const char* imagePath) {
    if (!name || !imagePath) {
        return nullptr;
    }
    // Resolved before the lock is taken, so the file system is not touched while the registry is
    // held.
    ImageId image = imageOfPath(imagePath);
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    auto it = r.classes.find(name);
    if (it == r.classes.end()) {
        return nullptr;
    }
    for (Class cls : it->second) {
        if (sameImage(Access::data(cls).image, image)) {
            return cls;
        }
    }
    return nullptr;
}

// Must stay out of line for the same reason as objc_allocateClassPair. Unlike objc_lookUpClass it
// goes on to the pending list, so an image can find a class it has allocated but not yet
// registered.
__attribute__((noinline)) Class objc_lookUpClassInCallerImage(const char* name) {
    if (!name) {
        return nullptr;
    }
    ImageId image = imageOfAddress(__builtin_return_address(0));
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    auto it = r.classes.find(name);
    if (it != r.classes.end()) {
        for (Class cls : it->second) {
            if (sameImage(Access::data(cls).image, image)) {
                return cls;
            }
        }
    }
    for (Class cls : r.pending) {
        if (Access::data(cls).name == name && sameImage(Access::data(cls).image, image)) {
            return cls;
        }
    }
    return nullptr;
}

// Registered classes only. Classes that share a name come in order of registration; the order
// between names is that of the hash map and must not be relied on.
std::vector<Class> objc_classesOfImage(const char* imagePath) {
    std::vector<Class> result;
    if (!imagePath) {
        return result;
    }
    ImageId image = imageOfPath(imagePath);
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    for (auto& [name, list] : r.classes) {
        for (Class cls : list) {
            if (sameImage(Access::data(cls).image, image)) {
                result.push_back(cls);
            }
        }
    }
    return result;
}

const char* class_getName(Class cls) {
    // Read without the lock, as the name is set when the class is allocated and stays the same.
    return cls ? Access::data(cls).name.c_str() : "nil";
}

Class class_getSuperclass(Class cls) {
    if (!cls) {
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    return Access::data(cls).superclass;
}

BOOL class_isMetaClass(Class cls) {
    return cls && Access::data(cls).isMeta;
}

const char* class_getImageName(Class cls) {
    if (!cls) {
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    return Access::data(cls).image.path.c_str();
}

void class_setImageName(Class cls, const char* imagePath) {
    if (!cls || !imagePath) {
        return;
    }
    ImageId image = imageOfPath(imagePath);
    std::unique_lock<std::shared_mutex> lock(registry().mutex);
    Access::data(cls).image = image;
    // The metaclass carries its own copy, which must change together with the class's. When cls is
    // itself a metaclass, meta is null and only its own image changes.
    if (Class meta = Access::data(cls).meta) {
        Access::data(meta).image = image;
    }
}

BOOL class_isRegistered(Class cls) {
    if (!cls) {
        return NO;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    return Access::data(cls).registered;
}

// A class counts as a subclass of itself. Metaclass chains end in the root class, so any metaclass
// is also a subclass of its root class.
BOOL class_isSubclassOf(Class cls, Class ancestor) {
    if (!cls || !ancestor) {
        return NO;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    for (Class c = cls; c; c = Access::data(c).superclass) {
        if (c == ancestor) {
            return YES;
        }
    }
    return NO;
}

// Methods

namespace {

// Returns the implementation that was there before, or null when the method is new or an argument
// is null. Only this class's own table is looked at, so an inherited method is overridden and not
// changed.
IMP putMethod(Class cls, SEL name, IMP imp, const char* types, bool replace) {
    if (!cls || !name || !imp) {
        return nullptr;
    }
    std::unique_lock<std::shared_mutex> lock(registry().mutex);
    auto& data = Access::data(cls);
    auto it = data.methods.find(name);
    if (it != data.methods.end()) {
        IMP old = it->second.imp;
        if (replace) {
            // Only the implementation changes. The first encoding stays, so later calls are still
            // checked against it, and strings returned by class_getMethodTypeEncoding stay valid.
            it->second.imp = imp;
        }
        return old;
    }
    detail::MethodEntry entry;
    entry.imp = imp;
    entry.types = types ? types : "";
    entry.canonical = detail::canonicalTypes(types);
    data.methods.emplace(name, std::move(entry));
    data.methodOrder.push_back(name);
    return nullptr;
}

} // namespace

BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
    if (!cls || !name || !imp) {
        return NO;
    }
    {
        std::shared_lock<std::shared_mutex> lock(registry().mutex);
        // Looks at the class's own methods only; one inherited from a superclass does not stand in
        // the way, so a subclass can override it.
        if (Access::data(cls).methods.count(name)) {
            return NO;
        }
    }
    putMethod(cls, name, imp, types, false);
    return YES;
}

IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types) {
    return putMethod(cls, name, imp, types, true);
}

IMP class_getMethodImplementation(Class cls, SEL name) {
    if (!cls || !name) {
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    const auto* m = findMethodLocked(cls, name);
    return m ? m->imp : nullptr;
}

const char* class_getMethodTypeEncoding(Class cls, SEL name) {
    if (!cls || !name) {
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    const auto* m = findMethodLocked(cls, name);
    // The string may be used after the lock is released: entries are not removed and their
    // encoding doesn't change while the class exists.
    return m ? m->types.c_str() : nullptr;
}

BOOL class_respondsToSelector(Class cls, SEL name) {
    // putMethod refuses a null implementation, so null here can only mean that the method wasn't
    // found or an argument was null.
    return class_getMethodImplementation(cls, name) != nullptr;
}

std::vector<SEL> class_copyMethodSelectors(Class cls) {
    if (!cls) {
        return {};
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    // Own methods only, in the order they were added; a replaced method keeps its place.
    return Access::data(cls).methodOrder;
}

// Turns a full encoding into the short form used for comparing. "v24@0:8" becomes "v@:": each type
// gives a token and the frame sizes and offsets after it are skipped. Null gives an empty string,
// which typesMatch takes as unknown.
std::string detail::canonicalTypes(const char* types) {
    std::string out;
    if (!types) {
        return out;
    }
    const char* p = types;
    while (*p) {
        appendCanonical(p, out);
        skipQualifiersAndDigits(p);
    }
    return out;
}

// The search begins at start, which may differ from the receiver's own class; the error texts name
// the receiver's class. Throws UnrecognizedSelector when nothing is found and SignatureMismatch
// when the encodings disagree.
IMP detail::lookUpForCall(id receiver, Class start, SEL sel, const std::string& callTypes) {
    IMP imp = nullptr;
    std::string methodTypes;
    bool found = false;
    {
        std::shared_lock<std::shared_mutex> lock(registry().mutex);
        if (const auto* m = findMethodLocked(start, sel)) {
            found = true;
            imp = m->imp;
            if (!typesMatch(m->canonical, callTypes)) {
                // Copied so the message can be built after the lock is released. A non-empty copy
                // is also the sign of a mismatch: a method without an encoding has an empty
                // canonical form and matches everything.
                methodTypes = m->types;
            }
        }
    }
    Class cls = object_getClass(receiver);
    const bool isClass = cls && Access::data(cls).isMeta;
    // snprintf cuts longer text to fit, so long names shorten the message and can't overrun the
    // buffer.
    char text[512];
    if (!found) {
        std::snprintf(text, sizeof(text), "%c[%s %s]: unrecognized selector sent to %s %p",
                      isClass ? '+' : '-', class_getName(cls), sel_getName(sel),
                      isClass ? "class" : "instance", static_cast<void*>(receiver));
        throw UnrecognizedSelector(text);
    }
    if (!methodTypes.empty()) {
        std::snprintf(text, sizeof(text),
                      "%c[%s %s]: method types \"%s\" do not match the call's \"%s\"",
                      isClass ? '+' : '-', class_getName(cls), sel_getName(sel),
                      methodTypes.c_str(), callTypes.c_str());
        throw SignatureMismatch(text);
    }
    return imp;
}

// Protocols

Protocol* objc_getProtocol(const char* name) {
    if (!name) {
        return nullptr;
    }
    auto& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    auto it = r.protocols.find(name);
    return it == r.protocols.end() ? nullptr : it->second;
}

// The name must be free among both registered and pending protocols, whatever image asks; unlike
// classes, protocols have one namespace for the process.
Protocol* objc_allocateProtocol(const char* name) {
    if (!name || !*name) {
        return nullptr;
    }
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    if (r.protocols.count(name)) {
        return nullptr;
    }
    for (Protocol* p : r.pendingProtocols) {
        if (Access::name(p) == name) {
            return nullptr;
        }
    }
    Protocol* proto = new Protocol(); // owned by the registry for the life of the process
    Access::name(proto) = name;
    r.pendingProtocols.push_back(proto);
    return proto;
}

void objc_registerProtocol(Protocol* proto) {
    if (!proto) {
        return;
    }
    auto& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    auto it = std::find(r.pendingProtocols.begin(), r.pendingProtocols.end(), proto);
    if (it == r.pendingProtocols.end()) {
        return;
    }
    r.pendingProtocols.erase(it);
    Access::registered(proto) = true;
    r.protocols.emplace(Access::name(proto), proto);
}

void protocol_addProtocol(Protocol* proto, Protocol* addition) {
    if (!proto || !addition || proto == addition) {
        return;
    }
    std::unique_lock<std::shared_mutex> lock(registry().mutex);
    // Registration fixes the list of inherited protocols, so only a pending one can be extended.
    // The protocol being added may be in either state.
    if (Access::registered(proto)) {
        return;
    }
    auto& list = Access::inherited(proto);
    if (std::find(list.begin(), list.end(), addition) == list.end()) {
        list.push_back(addition);
    }
}

const char* protocol_getName(Protocol* proto) {
    return proto ? Access::name(proto).c_str() : nullptr;
}

namespace {

bool protocolConformsLocked(Protocol* proto, Protocol* other, int depth = 0) {
    // Two pending protocols can each be added to the other, which makes a cycle. The depth limit
    // ends the recursion in that case, at the price of ignoring inheritance deeper than 64 steps.
    if (!proto || !other || depth > 64) {
        return false;
    }
    if (proto == other) {
        return true;
    }
    for (Protocol* p : Access::inherited(proto)) {
        if (protocolConformsLocked(p, other, depth + 1)) {
            return true;
        }
    }
    return false;
}

// Covers the protocols the class adopted and those they inherit, but not the superclass's. The
// caller holds the registry mutex.
bool classItselfConformsLocked(Class cls, Protocol* proto) {
    for (Protocol* p : Access::data(cls).protocols) {
        if (protocolConformsLocked(p, proto)) {
            return true;
        }
    }
    return false;
}

} // namespace

BOOL protocol_conformsToProtocol(Protocol* proto, Protocol* other) {
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    return protocolConformsLocked(proto, other);
}

// Tries to find, then to make, then to find again, so callers don't have to care whether the
// protocol exists. A null or empty name falls through all three and gives null.
Protocol* objc_getOrMakeProtocol(const char* name) {
    if (Protocol* existing = objc_getProtocol(name)) {
        return existing;
    }
    if (Protocol* fresh = objc_allocateProtocol(name)) {
        objc_registerProtocol(fresh);
        return fresh;
    }
    return objc_getProtocol(name); // made by another thread meanwhile
}

BOOL class_addProtocol(Class cls, Protocol* proto) {
    if (!cls || !proto) {
        return NO;
    }
    std::unique_lock<std::shared_mutex> lock(registry().mutex);
    auto& list = Access::data(cls).protocols;
    // Also refuses a protocol already reached through another adopted one. A superclass's
    // conformance isn't considered, so a subclass may adopt the same protocol again.
    if (classItselfConformsLocked(cls, proto)) {
        return NO;
    }
    list.push_back(proto);
    return YES;
}

BOOL class_conformsToProtocol(Class cls, Protocol* proto) {
    if (!cls || !proto) {
        return NO;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    return classItselfConformsLocked(cls, proto);
}

BOOL class_conformsToProtocolInHierarchy(Class cls, Protocol* proto) {
    if (!cls || !proto) {
        return NO;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    for (Class c = cls; c; c = Access::data(c).superclass) {
        if (classItselfConformsLocked(c, proto)) {
            return YES;
        }
    }
    return NO;
}

// Ivars

BOOL class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t alignmentLog2,
                   const char* types) {
    // The limit of 4 means an alignment of at most 16 bytes, the same step that
    // class_createInstance uses to place the extra bytes.
    if (!cls || !name || alignmentLog2 > 4) {
        return NO;
    }
    std::unique_lock<std::shared_mutex> lock(registry().mutex);
    auto& data = Access::data(cls);
    // Instances and subclasses take their layout from this class, so it may grow only before
    // registration.
    if (data.registered || data.isMeta) {
        return NO;
    }
    for (Class c = cls; c; c = Access::data(c).superclass) {
        for (auto& ivar : Access::data(c).ivars) {
            // The name must be unused in the whole superclass chain, since
            // class_getInstanceVariable finds by name and a second one would hide the first.
            if (ivar->name == name) {
                return NO;
            }
        }
    }
    const std::size_t alignment = std::size_t{1} << alignmentLog2;
    // Rounds up to the next multiple of the alignment. With 9 bytes in use and alignmentLog2 3, (9
    // + 7) & ~7 gives offset 16; an 8-byte ivar then brings ivarSize to 24.
    std::size_t offset = (data.ivarSize + alignment - 1) & ~(alignment - 1);
    auto ivar = std::make_unique<objc_ivar>();
    ivar->name = name;
    ivar->types = types ? types : "";
    ivar->size = size;
    ivar->offset = offset;
    data.ivarSize = offset + size;
    data.ivars.push_back(std::move(ivar));
    return YES;
}

Ivar class_getInstanceVariable(Class cls, const char* name) {
    if (!cls || !name) {
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> lock(registry().mutex);
    for (Class c = cls; c; c = Access::data(c).superclass) {
        for (auto& ivar : Access::data(c).ivars) {
            if (ivar->name == name) {
                return ivar.get();
            }
        }
    }
    return nullptr;
}

const char* ivar_getName(Ivar ivar) {
    return ivar ? ivar->name.c_str() : nullptr;
}

const char* ivar_getTypeEncoding(Ivar ivar) {
    return ivar ? ivar->types.c_str() : nullptr;
}

std::ptrdiff_t ivar_getOffset(Ivar ivar) {
    // Zero is also the offset of a first ivar, so the result alone doesn't tell a null ivar from a
    // real one.
    return ivar ? static_cast<std::ptrdiff_t>(ivar->offset) : 0;
}

void* object_getIvarAddress(id obj, Ivar ivar) {
    if (!obj || !ivar) {
        return nullptr;
    }
    auto& storage = Access::ivars(obj);
    // Only the bounds are tested, so the ivar must come from the object's own class or one of its
    // superclasses for the address to mean anything. Objects without ivars have no block and give
    // null.
    if (!storage || ivar->offset + ivar->size > Access::ivarSize(obj)) {
        return nullptr; // not an ivar of this object's class
    }
    return storage.get() + ivar->offset;
}

id object_getIvar(id obj, Ivar ivar) {
    void* address = object_getIvarAddress(obj, ivar);
    // An ivar smaller than a pointer can't hold an object, and reading one would run into its
    // neighbour. When the address is non-null, ivar is too.
    if (!address || ivar->size < sizeof(id)) {
        return nullptr;
    }
    id value = nullptr;
    std::memcpy(&value, address, sizeof(id));
    return value;
}

// Stores the bare pointer: the new value isn't retained and the old one isn't released, so
// ownership is the caller's business.
void object_setIvar(id obj, Ivar ivar, id value) {
    void* address = object_getIvarAddress(obj, ivar);
    if (address && ivar->size >= sizeof(id)) {
        std::memcpy(address, &value, sizeof(id));
    }
}

void* object_getIndexedIvars(id obj) {
    if (!obj || !Access::ivars(obj)) {
        return nullptr;
    }
    std::size_t base = 0;
    {
        std::shared_lock<std::shared_mutex> lock(registry().mutex);
        // Must round exactly as class_createInstance does. With 20 bytes of ivars the extra bytes
        // begin at 32; an instance made with 8 of them has a block of 40, so 32 is inside it.
        // Without extra bytes the block is 20 long and the test below returns null.
        base = (Access::data(obj->isa).ivarSize + 15) & ~std::size_t{15};
    }
    if (base >= Access::ivarSize(obj)) {
        return nullptr;
    }
    return Access::ivars(obj).get() + base;
}

// Instances

void class_setInstanceFactory(Class cls, InstanceFactory factory, InstanceChecker checker) {
    if (!cls) {
        return;
    }
    std::unique_lock<std::shared_mutex> lock(registry().mutex);
    Access::data(cls).factory = factory;
    Access::data(cls).checker = checker;
}

// Returns an object owned by the caller, or null for a null class, a metaclass, a factory that
// returns null or an object a checker refuses. Ivars start zeroed.
id class_createInstance(Class cls, std::size_t extraBytes) {
    if (!cls) {
        return nullptr;
    }
    InstanceFactory factory = nullptr;
    std::vector<InstanceChecker> checkers;
    std::size_t ivarSize = 0;
    {
        std::shared_lock<std::shared_mutex> lock(registry().mutex);
        auto& data = Access::data(cls);
        if (data.isMeta) {
            return nullptr;
        }
        ivarSize = data.ivarSize;
        for (Class c = cls; c; c = Access::data(c).superclass) {
            auto& d = Access::data(c);
            // The nearest factory in the chain makes the object, but every checker in the chain is
            // kept, because the object must also suit the superclasses whose methods will run on
            // it.
            if (!factory && d.factory) {
                factory = d.factory;
            }
            if (d.checker) {
                checkers.push_back(d.checker);
            }
        }
    }
    // Called after the lock is released, so a factory is free to use runtime functions that take
    // the registry mutex.
    id obj = factory ? factory() : new objc_object(); // the reference count owns it
    if (!obj) {
        return nullptr;
    }
    for (InstanceChecker check : checkers) {
        if (!check(obj)) {
            std::fprintf(stderr,
                         "objc: the instance factory of %s makes objects of the wrong type\n",
                         class_getName(cls));
            // Deleted directly and not released: its isa isn't set to cls yet, so no dealloc
            // method of this class should run.
            delete obj;
            return nullptr;
        }
    }
    obj->isa = cls;
    std::size_t total = ivarSize;
    if (extraBytes) {
        total = ((ivarSize + 15) & ~std::size_t{15}) + extraBytes;
    }
    if (total) {
        Access::ivars(obj) = std::make_unique<std::byte[]>(total); // zeroed
        Access::ivarSize(obj) = total;
    }
    return obj;
}

Class object_getClass(id obj) {
    return obj ? obj->isa : nullptr;
}

const char* object_getClassName(id obj) {
    return class_getName(object_getClass(obj));
}

BOOL object_isKindOfClass(id obj, Class cls) {
    // A class object is an instance of its metaclass, so passing one as obj tests the metaclass
    // chain.
    return obj && class_isSubclassOf(object_getClass(obj), cls);
}

// Reference counting

id objc_retain(id obj) {
    if (obj && !Access::immortal(obj)) {
        // Relaxed order is enough for an increment, as the caller already holds a reference that
        // keeps the object alive.
        Access::count(obj).fetch_add(1, std::memory_order_relaxed);
    }
    return obj;
}

// For callers that hold no reference, such as WeakSlot::loadRetained. They must make sure that the
// memory itself stays valid during the call. True means the caller now owns one reference; for an
// immortal object there is nothing to count.
bool objc_tryRetain(id obj) {
    if (!obj) {
        return false;
    }
    if (Access::immortal(obj)) {
        return true;
    }
    if (Access::deallocating(obj).load(std::memory_order_acquire)) {
        return false;
    }
    auto& count = Access::count(obj);
    std::uint32_t current = count.load(std::memory_order_relaxed);
    // Adds one only to a count that isn't zero. If the last release takes it from 1 to 0 in
    // between, the exchange fails, current is reloaded as 0 and the loop ends with false; a plain
    // increment would revive a dying object.
    while (current != 0) {
        if (count.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

void objc_release(id obj) {
    if (!obj || Access::immortal(obj)) {
        return;
    }
    // fetch_sub returns the value before the decrement, so 1 means this call dropped the last
    // reference.
    if (Access::count(obj).fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (Access::deallocating(obj).exchange(true, std::memory_order_acq_rel)) {
        return; // a retain and release during dealloc
    }
    static SEL deallocSel = sel_registerName("dealloc");
    bool hasDealloc = false;
    {
        std::shared_lock<std::shared_mutex> lock(registry().mutex);
        // Only the search is done under the lock. The method is called after it is released, since
        // a dealloc may itself need the registry.
        hasDealloc = obj->isa && findMethodLocked(obj->isa, deallocSel) != nullptr;
    }
    if (hasDealloc) {
        using Fn = void (*)(id, SEL);
        // A dealloc method takes over completely: nothing here disposes of the object afterwards,
        // so that method has to lead to object_dispose.
        reinterpret_cast<Fn>(class_getMethodImplementation(obj->isa, deallocSel))(obj, deallocSel);
    } else {
        object_dispose(obj);
    }
}

std::uint32_t objc_retainCount(id obj) {
    if (!obj) {
        return 0;
    }
    if (Access::immortal(obj)) {
        // Stands for an object that isn't counted; it is no real count.
        return UINT32_MAX;
    }
    return Access::count(obj).load(std::memory_order_relaxed);
}

BOOL object_isDeallocating(id obj) {
    return obj && Access::deallocating(obj).load(std::memory_order_acquire);
}

// Ends an object's life whatever its count. The order matters: the side table is detached, weak
// references are emptied, then associated values and C++ values go, and the object's memory goes
// last.
void object_dispose(id obj) {
    if (!obj || Access::immortal(obj)) {
        return;
    }
    Access::deallocating(obj).store(true, std::memory_order_release);
    ObjectSide* side = Access::side(obj).exchange(nullptr, std::memory_order_acq_rel);
    if (side) {
        std::vector<detail::Association> associations;
        std::vector<std::pair<const void*, std::shared_ptr<void>>> cxxValues;
        std::shared_ptr<WeakAnchor> anchor;
        {
            std::lock_guard<std::mutex> lock(side->mutex);
            // The contents are moved to locals under the lock and let go after it, because
            // releasing them can run code that uses associations again.
            associations.swap(side->associations);
            cxxValues.swap(side->cxxValues);
            anchor = std::move(side->anchor);
        }
        if (anchor) {
            // Waits for a loadRetained in progress on this anchor, which may still be looking at
            // the object. After this block no weak reference can reach it, so the object can be
            // deleted below.
            std::lock_guard<std::mutex> lock(anchor->mutex);
            anchor->obj = nullptr;
        }
        releaseAssociations(associations);
        cxxValues.clear();
        delete side;
    }
    delete obj; // the end of the reference count that owned it
}

// Autorelease pools

void* objc_autoreleasePoolPush() {
    // Remembers how many objects are waiting, which is where the matching pop stops.
    tPools.marks.push_back(tPools.objects.size());
    return reinterpret_cast<void*>(tPools.marks.size()); // 1-based depth
}

void objc_autoreleasePoolPop(void* token) {
    auto depth = reinterpret_cast<std::uintptr_t>(token);
    // Depth 0 is the null token. A depth beyond the open pools means that the pool, or one around
    // it, has been popped.
    if (depth == 0 || depth > tPools.marks.size()) {
        return; // not a pool of this thread (or popped already)
    }
    // Copied, not referenced: a dealloc run by the loop may push pools of its own and make the
    // vector reallocate.
    const std::size_t mark = tPools.marks[depth - 1];
    while (tPools.objects.size() > mark) {
        id obj = tPools.objects.back();
        tPools.objects.pop_back();
        objc_release(obj); // may autorelease more into this pool: released in this loop
    }
    // Also closes pools nested inside this one. With marks 0 and 3, popping token 1 releases
    // everything down to 0 and leaves no pool open. It comes after the loop so that objects
    // autoreleased meanwhile still find a pool.
    tPools.marks.resize(depth - 1);
}

id objc_autorelease(id obj) {
    if (!obj || Access::immortal(obj)) {
        return obj;
    }
    // With no pool open nothing would ever release the object, so it goes to the lasting list and
    // its reference is kept.
    if (tPools.marks.empty()) {
        std::lock_guard<std::mutex> lock(gLeakMutex);
        gLeakedWithoutPool->push_back(obj);
        return obj;
    }
    tPools.objects.push_back(obj);
    return obj;
}

// Associations

void objc_setAssociatedObject(id obj, const void* key, id value, objc_AssociationPolicy policy) {
    if (!obj || Access::immortal(obj)) {
        return;
    }
    if (value && policy != OBJC_ASSOCIATION_ASSIGN) {
        // Retained before the old value is released, so setting the same object again can't drop
        // its last reference in between.
        objc_retain(value); // copy policies retain too: no copying objects here
    }
    id old = nullptr;
    objc_AssociationPolicy oldPolicy = OBJC_ASSOCIATION_ASSIGN;
    ObjectSide* side = sideOf(obj, true);
    {
        std::lock_guard<std::mutex> lock(side->mutex);
        auto& list = side->associations;
        auto it = std::find_if(list.begin(), list.end(),
                               [key](const detail::Association& a) { return a.key == key; });
        if (it != list.end()) {
            old = it->value;
            oldPolicy = it->policy;
            if (value) {
                it->value = value;
                it->policy = policy;
            } else {
                list.erase(it);
            }
        } else if (value) {
            list.push_back({key, value, policy});
        }
    }
    if (old && oldPolicy != OBJC_ASSOCIATION_ASSIGN) {
        // Runs outside the side table's lock: this may be the old value's last reference, and its
        // dealloc may touch the same object's associations.
        objc_release(old);
    }
}

id objc_getAssociatedObject(id obj, const void* key) {
    if (!obj) {
        return nullptr;
    }
    ObjectSide* side = sideOf(obj, false);
    if (!side) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(side->mutex);
    for (auto& a : side->associations) {
        if (a.key == key) {
            // Returned without a retain, so the pointer is good only while the association, or
            // another reference, keeps the value alive.
            return a.value;
        }
    }
    return nullptr;
}

void objc_removeAssociatedObjects(id obj) {
    if (!obj) {
        return;
    }
    ObjectSide* side = sideOf(obj, false);
    if (!side) {
        return;
    }
    std::vector<detail::Association> associations;
    {
        std::lock_guard<std::mutex> lock(side->mutex);
        // Takes associations only; C++ values and the weak anchor stay in the side table.
        associations.swap(side->associations);
    }
    releaseAssociations(associations);
}

// The counterpart of associations for values owned by shared_ptr; a null value removes the entry.
// object_dispose drops these after the associated objects.
void object_setCxxValue(id obj, const void* key, std::shared_ptr<void> value) {
    if (!obj || Access::immortal(obj)) {
        return;
    }
    std::shared_ptr<void> old;
    ObjectSide* side = sideOf(obj, true);
    {
        std::lock_guard<std::mutex> lock(side->mutex);
        auto& list = side->cxxValues;
        auto it = std::find_if(list.begin(), list.end(),
                               [key](const auto& entry) { return entry.first == key; });
        if (it != list.end()) {
            old = std::move(it->second);
            if (value) {
                it->second = std::move(value);
            } else {
                list.erase(it);
            }
        } else if (value) {
            list.emplace_back(key, std::move(value));
        }
    }
    // `old` is destroyed here, outside the lock.
}

std::shared_ptr<void> object_getCxxValue(id obj, const void* key) {
    if (!obj) {
        return nullptr;
    }
    ObjectSide* side = sideOf(obj, false);
    if (!side) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(side->mutex);
    for (auto& entry : side->cxxValues) {
        if (entry.first == key) {
            // Hands out a share of the ownership, so the value stays alive for the caller even if
            // another thread replaces it.
            return entry.second;
        }
    }
    return nullptr;
}

// Weak references

WeakSlot::WeakSlot(id obj) {
    if (!obj) {
        return;
    }
    if (Access::immortal(obj)) {
        // Immortal objects get an anchor without a side table. No dispose empties it, so such a
        // weak reference goes on giving the object.
        anchor_ = std::make_shared<WeakAnchor>();
        anchor_->obj = obj;
        return;
    }
    ObjectSide* side = sideOf(obj, true);
    std::lock_guard<std::mutex> lock(side->mutex);
    // Checked under the side table's lock, the one object_dispose takes to collect the anchor.
    if (Access::deallocating(obj).load(std::memory_order_acquire)) {
        return; // a weak reference to an object being deallocated is empty
    }
    if (!side->anchor) {
        side->anchor = std::make_shared<WeakAnchor>();
        side->anchor->obj = obj;
    }
    // All slots for one object share this anchor, so object_dispose empties them with a single
    // store.
    anchor_ = side->anchor;
}

id WeakSlot::loadRetained() const {
    if (!anchor_) {
        return nullptr;
    }
    // Held across objc_tryRetain on purpose: object_dispose needs the same mutex before it deletes
    // the object, so the memory can't vanish between reading obj and retaining it. A count already
    // at zero gives null.
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    id obj = anchor_->obj;
    if (obj && objc_tryRetain(obj)) {
        return obj;
    }
    return nullptr;
}

bool WeakSlot::expired() const {
    if (!anchor_) {
        return true;
    }
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    // True as soon as deallocation begins, before the anchor is emptied. A false answer can be out
    // of date at once, so code that needs the object should call loadRetained.
    return !anchor_->obj || object_isDeallocating(anchor_->obj);
}

void WeakSlot::reset() {
    // Gives up this slot's share of the anchor; other weak references to the object are
    // unaffected.
    anchor_.reset();
}

} // namespace kelvarine::objc
