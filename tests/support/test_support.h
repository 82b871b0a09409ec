// Helpers shared by the tests: temporary folders, running a program or a function as a child
// process, scoped environment variables and the paths of built bundles and fixtures.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvarine::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

private:
    std::string path_;
};

struct ProcessResult {
    int exitStatus = -1; // WEXITSTATUS, or -1 when the child did not exit normally
    int termSignal = 0;  // the signal that ended the child, 0 when it exited
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::map<std::string, std::string> setEnv; // added to (or replacing in) the environment
    std::vector<std::string> unsetEnv;
    std::string stdinText;
    std::chrono::milliseconds timeout{60000}; // killed with SIGKILL after this
};

// Runs argv[0] with argv, capturing standard output and error.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs body in a forked child process and returns the child's exit status (200 when it did not
// exit normally). body's return value is the exit status.
int runInChild(const std::function<int()>& body);

// Sets (or, for a null value, unsets) an environment variable for one scope; the old value is
// restored at its end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Things that can stand where a bundle should hold a readable file (Info.plist, a manifest):
// readers must refuse each at once, without blocking or reading it whole.
enum class HostileFile { Folder, Fifo, LinkToDevZero, Oversized };
inline constexpr HostileFile kHostileFiles[] = {HostileFile::Folder, HostileFile::Fifo,
                                                HostileFile::LinkToDevZero, HostileFile::Oversized};
const char* describe(HostileFile kind);
// Puts one at path (its folder made first); Oversized is a sparse file of oversizedBytes.
void makeHostileFile(const std::string& path, HostileFile kind, std::size_t oversizedBytes);

// Makes this process the reaper of orphaned descendants (for the rest of its life), so that a
// process that a child left behind shows up in leftoverProcesses() instead of escaping to init.
void adoptOrphans();
// Children of this process that are still running (exited ones are reaped on the way): what a
// test that has reaped everything it started must find empty.
std::vector<int> leftoverProcesses();
// Shared-memory regions in /dev/shm whose names carry this process's id (a plug-in side's
// regions): empty once every host link it made is stopped.
std::vector<std::string> leftoverShmRegions();

std::string readFileText(const std::string& path);
void writeFileText(const std::string& path, const std::string& text);
void makeDirs(const std::string& path);

// The built KelvarineHost executable inside its application bundle.
std::string hostExecutablePath();
// A built fixture bundle, e.g. fixturePath("KLGainFx.vst3").
std::string fixturePath(const std::string& name);

} // namespace kelvarine::test
