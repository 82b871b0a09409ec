// Feeds arbitrary bytes to a control channel's reader through a real socket pair: the peer
// writes them and closes; the reader must dispatch what it can and end cleanly every time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/control_channel.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "platform/darwin/socket.h"

namespace {

using namespace kelvarine;

struct Harness {
    ControlChannel channel;
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;

    void run(const uint8_t* data, size_t size) {
        int fds[2];
        if (darwin::socketPairCloexec(fds) != 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = false;
        }
        channel.attach(fds[0]);
        channel.start(
            [this](uint32_t msg, uint32_t callId, std::vector<uint8_t> payload) {
                // Answer like a host would; the peer may be gone (no SIGPIPE).
                ViewSyncRectRequest rect;
                decodeRecord(payload, rect);
                channel.sendResponse(msg, callId, 0, encodeRecord(ViewSizeReply{1, 2, true}));
            },
            [](uint32_t id, std::vector<uint8_t> payload) {
                if (id == EVT_PERFORM_EDIT) {
                    PerformEditEvent e;
                    decodeRecord(payload, e);
                } else if (id == EVT_PROPERTY_CHANGED) {
                    PropertyChangedEvent e;
                    decodeRecord(payload, e);
                }
            },
            [this] {
                std::lock_guard<std::mutex> lock(mutex);
                ended = true;
                cv.notify_all();
            });
        if (size > 0) {
            darwin::sendAllNoSignal(fds[1], data, size);
        }
        ::close(fds[1]);
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return ended; });
        lock.unlock();
        channel.close();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    harness.run(data, size);
    return 0;
}
