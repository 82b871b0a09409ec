#include "host/vst3/scanner.h"

#include "core/class_id.h"
#include "host/vst3/hosting/module.h"
#include "host/vst3/hosting/module_info.h"
#include "platform/foundation/cocoa_autorelease.h"
#include "platform/foundation/json.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kelvarine {
namespace {

using Json = nlohmann::json;

// While it lives, whatever the process writes to standard output (descriptor 1, and the C
// library's stdout buffered into it) goes to standard error; the original standard output is
// kept on a descriptor of its own for the report.
class StdoutToStderr {
public:
    StdoutToStderr() {
        std::fflush(stdout);
        saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            ::close(saved_);
            saved_ = -1;
        }
    }
    ~StdoutToStderr() { restore(); }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

    // What is still buffered for stdout goes where it was written to (standard error), then
    // the text goes to the original standard output, and descriptor 1 is given back to it.
    void writeOriginal(const std::string& text) {
        std::fflush(stdout);
        const int fd = saved_ >= 0 ? saved_ : STDOUT_FILENO;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += std::size_t(n);
        }
        restore();
    }

private:
    void restore() {
        if (saved_ < 0) {
            return;
        }
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    int saved_ = -1;
};

// Invalid UTF-8 (in a plug-in's texts, a path or a loader message) becomes U+FFFD.
std::string serialise(const Json& report) {
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json classObject(const vst3::ClassInfo& info) {
    return Json{
        {"cid", toHex16(info.cid.data())},
        {"cidUidStr", info.cidString()},
        {"name", info.name},
        {"category", info.category},
        {"subCategories", info.subCategoriesString()},
        {"vendor", info.vendor},
        {"version", info.version},
        {"sdkVersion", info.sdkVersion},
        {"cardinality", info.cardinality},
        {"classFlags", info.classFlags},
    };
}

// The module information as the SDK's writer gives it, read back as JSON; null when the text
// is empty or not JSON.
Json moduleInfo(const vst3::Module& module) {
    const std::string text = vst3::writeModuleInfo(module);
    if (text.empty()) {
        return nullptr;
    }
    std::optional<Json> parsed = foundation::parseJson(text);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

} // namespace

int scanVst3Bundle(const std::string& bundlePath) {
    cocoa::AutoreleaseScope pool;
    StdoutToStderr redirect;
    std::string report;
    int status = 1;
    {
        std::string error;
        std::shared_ptr<vst3::Module> module = vst3::Module::load(bundlePath, error);
        if (!module) {
            report = serialise(Json{{"ok", false}, {"error", error}});
        } else {
            const vst3::PluginFactory& factory = module->factory();
            const vst3::FactoryInfo info = factory.info();
            Json classes = Json::array();
            for (const vst3::ClassInfo& entry : factory.classInfos()) {
                classes.push_back(classObject(entry));
            }
            report = serialise(Json{
                {"ok", true},
                {"format", "vst3"},
                {"path", bundlePath},
                {"vendor", info.vendor},
                {"url", info.url},
                {"email", info.email},
                {"classes", std::move(classes)},
                {"moduleinfo", moduleInfo(*module)},
            });
            status = 0;
        }
        // The module is released here, still with standard output sent to standard error.
    }
    redirect.writeOriginal(report);
    return status;
}

} // namespace kelvarine
