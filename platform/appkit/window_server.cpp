// The window server's list: this process's windows from memory, other processes' from the
// lists they publish into the session folder.
#include "platform/appkit/window_server.h"

#include "platform/appkit/ns_window.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarine::cocoa {

namespace {

// Shares window lists between processes through small text files. windowServerPublish writes this
// process's windows to a file named after its pid, in the folder given by an environment variable.
// windowServerList starts with this process's windows from memory, then parses the files of other
// living processes. Without that variable nothing is published and only this process's own windows
// are listed.
constexpr char kListSuffix[] = ".windows";
// A larger file is ignored whole, so its process shows no windows.
constexpr std::size_t kMaxListBytes = 64 * 1024;

// On screen means on the window server's front-to-back list (which the window changes
// before its own flags).
std::vector<WindowServerEntry> ownEntries() {
    const std::vector<NSWindow*> onScreen = NSWindow::orderedWindows();
    std::vector<WindowServerEntry> out;
    // Entries follow creation order, not front-to-back order.
    for (NSWindow* w : NSWindow::allWindows()) {
        const bool shown = std::find(onScreen.begin(), onScreen.end(), w) != onScreen.end();
        out.push_back({::getpid(), w->windowNumber(), w->level(), w->frame(), shown, w->title()});
    }
    return out;
}

// "number level onScreen x y width height title" per line; the title runs to the line's end.
std::string format(const std::vector<WindowServerEntry>& entries) {
    std::string text;
    char line[256];
    for (const auto& e : entries) {
        // Seventeen significant digits bring each double back exactly. The title is appended
        // separately, so its length isn't bound by the buffer.
        std::snprintf(line, sizeof line, "%ld %ld %d %.17g %.17g %.17g %.17g ", e.number, e.level,
                      e.onScreen ? 1 : 0, e.bounds.origin.x, e.bounds.origin.y, e.bounds.size.width,
                      e.bounds.size.height);
        text += line;
        std::string title = e.title;
        // A newline inside a title would otherwise start a new record.
        std::replace(title.begin(), title.end(), '\n', ' ');
        text += title;
        text += '\n';
    }
    return text;
}

std::vector<WindowServerEntry> parse(pid_t pid, std::string_view text) {
    std::vector<WindowServerEntry> out;
    // The cap applies to each file and counts parsed windows, not skipped lines.
    while (!text.empty() && out.size() < kWindowServerMaxWindows) {
        // A last line without a newline gives npos, which is clamped to the remaining length.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string line(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        WindowServerEntry e;
        e.ownerPid = pid;
        int onScreen = 0;
        int used = 0;
        // The count from %n isn't part of sscanf's result, so 7 means every number was read. For
        // "7 0 1 0 0 400 300 Notes" used is 18, where the title starts. The blank before %n also
        // swallows spaces that lead the title.
        if (std::sscanf(line.c_str(), "%ld %ld %d %lf %lf %lf %lf %n", &e.number, &e.level,
                        &onScreen, &e.bounds.origin.x, &e.bounds.origin.y, &e.bounds.size.width,
                        &e.bounds.size.height, &used) < 7) {
            continue;
        }
        e.onScreen = onScreen != 0;
        e.title = line.substr(static_cast<std::size_t>(used));
        out.push_back(std::move(e));
    }
    return out;
}

// A regular file of bounded size, read without blocking; empty otherwise.
std::string readList(const std::string& path) {
    // Non-blocking mode keeps a FIFO in the folder from hanging the open, and a symbolic link is
    // refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    struct stat st {};
    // Checks the opened descriptor, so the test and the read concern the same file even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= kMaxListBytes) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return text;
}

bool processLives(pid_t pid) {
    // Signal 0 only tests for existence, and EPERM means the process exists under another user.
    // Zero and negative pids are refused because kill treats them as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

std::vector<WindowServerEntry> windowServerList() {
    std::vector<WindowServerEntry> out = ownEntries();
    const char* dir = std::getenv(kWindowServerDirEnv);
    if (!dir || !*dir) {
        return out;
    }
    DIR* folder = ::opendir(dir);
    if (!folder) {
        return out;
    }
    while (dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        // The length test keeps the subtraction from wrapping. Names with a leading dot include
        // the temporary files of windowServerPublish.
        if (name.size() <= std::strlen(kListSuffix) || name.front() == '.' ||
            name.substr(name.size() - std::strlen(kListSuffix)) != kListSuffix) {
            continue;
        }
        // Takes the leading digits, so "123.windows" gives 123; a name without any gives 0, which
        // processLives rejects.
        const pid_t pid = static_cast<pid_t>(std::atol(std::string(name).c_str()));
        // This process's windows are already in the list from memory, and reading its file would
        // duplicate them. A file left by a dead process is passed over.
        if (pid == ::getpid() || !processLives(pid)) {
            continue;
        }
        for (auto& e : parse(pid, readList(std::string(dir) + "/" + std::string(name)))) {
            out.push_back(std::move(e));
        }
    }
    ::closedir(folder);
    return out;
}

std::vector<WindowServerEntry> windowServerList(pid_t ownerPid) {
    std::vector<WindowServerEntry> all = windowServerList();
    std::erase_if(all, [ownerPid](const WindowServerEntry& e) { return e.ownerPid != ownerPid; });
    return all;
}

void windowServerPublish() {
    const char* dir = std::getenv(kWindowServerDirEnv);
    if (!dir || !*dir) {
        return;
    }
    const std::string base = std::string(dir) + "/" + std::to_string(::getpid());
    // Written in the same folder so that rename can replace the published list in one step:
    // readers find either the old list or the new one, never a partial one.
    const std::string tmp = std::string(dir) + "/." + std::to_string(::getpid()) + ".tmp";
    const std::string text = format(ownEntries());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    // A short write counts as failure; the temporary file is then removed and the previously
    // published list stays in place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), (base + kListSuffix).c_str()) != 0) {
        ::unlink(tmp.c_str());
    }
}

} // namespace kelvarine::cocoa
