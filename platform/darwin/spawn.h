// Darwin's spawn attributes on Linux: the preferred binary architecture (recorded, no effect)
// and POSIX_SPAWN_CLOEXEC_DEFAULT (every descriptor above 4 closed in the child), with the
// platform's own names so that calling code reads like platform code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarine::darwin {

using cpu_type_t = int32_t;
inline constexpr cpu_type_t CPU_ARCH_ABI64 = 0x01000000;
inline constexpr cpu_type_t CPU_TYPE_X86 = 7;
inline constexpr cpu_type_t CPU_TYPE_X86_64 = CPU_TYPE_X86 | CPU_ARCH_ABI64; // 0x1000007
inline constexpr cpu_type_t CPU_TYPE_ARM64 = 12 | CPU_ARCH_ABI64;

// Darwin spawn flag: descriptors not named by a file action are closed in the child. Here the
// child keeps 0 to 4 (what the file actions arrange) and loses every descriptor from 5 up.
inline constexpr short POSIX_SPAWN_CLOEXEC_DEFAULT = 0x4000;
// The lowest descriptor POSIX_SPAWN_CLOEXEC_DEFAULT closes.
inline constexpr int kSpawnCloseFromFd = 5;
// Darwin keeps at most this many preferred architectures.
inline constexpr size_t kMaxBinaryPreferences = 4;

struct posix_spawnattr_t {
    short flags = 0;
    std::vector<cpu_type_t> binaryPreferences;
};

// Recorded file actions, turned into the C library's actions at spawn time.
struct posix_spawn_file_actions_t {
    enum class Kind { Dup2, Close };
    struct Action {
        Kind kind;
        int fd;
        int newFd;
    };
    std::vector<Action> actions;
};

int posix_spawnattr_init(posix_spawnattr_t* attr);
int posix_spawnattr_destroy(posix_spawnattr_t* attr);
int posix_spawnattr_setflags(posix_spawnattr_t* attr, short flags);
int posix_spawnattr_getflags(const posix_spawnattr_t* attr, short* flags);
// Keeps up to kMaxBinaryPreferences entries; *ocount (when given) receives how many.
int posix_spawnattr_setbinpref_np(posix_spawnattr_t* attr, size_t count, const cpu_type_t* pref,
                                  size_t* ocount);

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions);
int posix_spawn_file_actions_destroy(posix_spawn_file_actions_t* actions);
int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int fd, int newFd);
int posix_spawn_file_actions_addclose(posix_spawn_file_actions_t* actions, int fd);
// The child inherits fd as it is, even when it is close-on-exec in the parent.
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd);

// posix_spawn(3) with the Darwin attributes above. Returns 0 and the child's id, or an error
// number. With POSIX_SPAWN_CLOEXEC_DEFAULT the closing of descriptors 5 and up is the last
// action in the child.
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);

// Test-facing: what the last posix_spawn of this process asked for.
struct SpawnRecord {
    bool valid = false; // a spawn was attempted
    std::string path;
    short flags = 0;
    std::vector<cpu_type_t> binaryPreferences;
    int result = 0; // the spawn's return value
};
SpawnRecord lastSpawnRecord();

} // namespace kelvarine::darwin
