/*
 * Keeps spawn attributes and file actions as plain data and turns them into the C library's own
 * objects at the moment of the spawn. The setters check their arguments and return an error number
 * without touching errno. The spawn replays the recorded actions in order, adds the closing of
 * high descriptors when the flag asks for it, and starts the child. Its outcome then goes into one
 * process-wide record guarded by a mutex.
 */
#include "platform/darwin/spawn.h"

#include <cerrno>
#include <mutex>

namespace kelvarine::darwin {
namespace {

std::mutex gSpawnRecordMutex;
SpawnRecord gLastSpawn;

void record(const char* path, const posix_spawnattr_t* attr, int result) {
    std::lock_guard lock(gSpawnRecordMutex);
    gLastSpawn.valid = true;
    gLastSpawn.path = path ? path : "";
    gLastSpawn.flags = attr ? attr->flags : 0;
    gLastSpawn.binaryPreferences = attr ? attr->binaryPreferences : std::vector<cpu_type_t>{};
    gLastSpawn.result = result;
}

// The C library's file actions, destroyed with the scope.
class NativeFileActions {
public:
    // ok_ keeps the destructor from destroying an object whose init failed.
    NativeFileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~NativeFileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&fa_);
        }
    }
    NativeFileActions(const NativeFileActions&) = delete;
    NativeFileActions& operator=(const NativeFileActions&) = delete;
    bool ok() const { return ok_; }
    ::posix_spawn_file_actions_t* get() { return &fa_; }

private:
    ::posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

} // namespace

int posix_spawnattr_init(posix_spawnattr_t* attr) {
    if (!attr) {
        return EINVAL;
    }
    *attr = posix_spawnattr_t{};
    return 0;
}

int posix_spawnattr_destroy(posix_spawnattr_t* attr) {
    if (!attr) {
        return EINVAL;
    }
    *attr = posix_spawnattr_t{};
    return 0;
}

int posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags) {
    if (!attr) {
        return EINVAL;
    }
    attr->flags = flags;
    return 0;
}

int posix_spawnattr_getflags(const posix_spawnattr_t* attr, short* flags) {
    if (!attr || !flags) {
        return EINVAL;
    }
    *flags = attr->flags;
    return 0;
}

int posix_spawnattr_setbinpref_np(posix_spawnattr_t* attr, size_t count, const cpu_type_t* pref,
                                  size_t* ocount) {
    if (!attr || (count > 0 && !pref)) {
        return EINVAL;
    }
    // With 6 entries given, the first 4 are kept and *ocount becomes 4. A count of 0 clears the
    // list, and pref may then be null.
    size_t n = count < kMaxBinaryPreferences ? count : kMaxBinaryPreferences;
    attr->binaryPreferences.assign(pref, pref + n);
    if (ocount) {
        *ocount = n;
    }
    return 0;
}

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) {
    if (!actions) {
        return EINVAL;
    }
    actions->actions.clear();
    return 0;
}

int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions) {
    if (!actions) {
        return EINVAL;
    }
    actions->actions.clear();
    return 0;
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newFd) {
    if (!actions) {
        return EINVAL;
    }
    if (fd < 0 || newFd < 0) {
        return EBADF;
    }
    actions->actions.push_back({posix_spawn_file_actions_t::Kind::Dup2, fd, newFd});
    return 0;
}

int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t* actions, int fd) {
    if (!actions) {
        return EINVAL;
    }
    if (fd < 0) {
        return EBADF;
    }
    // A close has no target descriptor, so newFd is filled with -1 and not read at spawn time.
    actions->actions.push_back({posix_spawn_file_actions_t::Kind::Close, fd, -1});
    return 0;
}

int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd) {
    // dup2 onto itself clears close-on-exec in the child.
    return posix_spawn_file_actions_adddup2(actions, fd, fd);
}

// The leading :: selects the C library's functions, since this namespace declares the same names.
// The first step that fails sets rc and skips the rest, so no child is started from a partial list
// of actions.
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    NativeFileActions native;
    int rc = native.ok() ? 0 : ENOMEM;
    if (rc == 0 && actions) {
        for (const auto& a : actions->actions) {
            rc = a.kind == posix_spawn_file_actions_t::Kind::Dup2
                     ? ::posix_spawn_file_actions_adddup2(native.get(), a.fd, a.newFd)
                     : ::posix_spawn_file_actions_addclose(native.get(), a.fd);
            if (rc != 0) {
                break;
            }
        }
    }
    // This must follow the recorded actions: to place descriptor 9 on 3, the dup2 has to run while
    // 9 is still open, after which 9 is closed with everything else from 5 up.
    if (rc == 0 && attr && (attr->flags & POSIX_SPAWN_CLOEXEC_DEFAULT)) {
        rc = ::posix_spawn_file_actions_addclosefrom_np(native.get(), kSpawnCloseFromFd);
    }
    if (rc == 0) {
        // The other Darwin flags have no use here; the C library's attributes stay default.
        rc = ::posix_spawn(pid, path, native.get(), nullptr, argv, envp);
    }
    // Failures are recorded too, including those that stop before the C library's spawn is
    // reached.
    record(path, attr, rc);
    return rc;
}

SpawnRecord lastSpawnRecord() {
    // The copy is made under the lock, so a spawn on another thread cannot change it halfway.
    std::lock_guard lock(gSpawnRecordMutex);
    return gLastSpawn;
}

} // namespace kelvarine::darwin
