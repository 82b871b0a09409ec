// The stand-in DAW's VST 2 side.
#include "tests/daw/vst2_daw_plugin.h"

#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"
#include "platform/dispatch/main_queue.h"
#include "platform/vst2/entry.h"

#include <cstring>
#include <dlfcn.h>

namespace kelvarine::daw {
namespace {

// The plug-in whose entry point runs now (its host calls come before the record exists).
thread_local Vst2DawPlugin* tLoading = nullptr;

// Returns an empty string when the path is no bundle or the bundle names no executable. Each
// Create or Copy result is held by a CFRef, so the early returns release what was made so far.
std::string executableOf(const std::string& bundlePath) {
    cf::CFRef<CFStringRef> path(cf::makeString(bundlePath));
    cf::CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true));
    cf::CFRef<CFBundleRef> bundle(CFBundleCreate(nullptr, url.get()));
    if (!bundle) {
        return {};
    }
    cf::CFRef<CFURLRef> exe(CFBundleCopyExecutableURL(bundle.get()));
    if (!exe) {
        return {};
    }
    cf::CFRef<CFStringRef> exePath(CFURLCopyFileSystemPath(exe.get(), kCFURLPOSIXPathStyle));
    return cf::toStdString(exePath.get());
}

} // namespace

std::unique_ptr<Vst2DawPlugin> Vst2DawPlugin::load(const std::string& bundlePath,
                                                   std::string& errorText, double sampleRate,
                                                   VstInt32 blockSize) {
    const std::string exe = executableOf(bundlePath);
    if (exe.empty()) {
        errorText = "no executable in " + bundlePath;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of in the middle of a
    // later call. RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
    void* handle = ::dlopen(exe.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message once read, so it is called once and the result kept.
        const char* e = ::dlerror();
        errorText = e ? e : "dlopen failed";
        return nullptr;
    }
    const vst2::EntryPoint entry = vst2::findEntryPoint(handle);
    if (!entry) {
        errorText = "no VST 2 entry point in " + exe;
        return nullptr;
    }
    // The object has to exist before the entry point runs, because the plug-in may already ask for
    // the version, rate or block size from inside it.
    std::unique_ptr<Vst2DawPlugin> plugin(new Vst2DawPlugin());
    plugin->sampleRate = sampleRate;
    plugin->blockSize = blockSize;
    // The record cannot point to this object until the entry point has returned it, so calls made
    // on this thread in the meantime find the object here.
    tLoading = plugin.get();
    AEffect* effect = entry.proc(&hostCallback);
    tLoading = nullptr;
    // On this path effect_ is still null, so destroying the object sends nothing to the plug-in.
    if (!effect || effect->magic != kEffectMagic) {
        errorText = "the entry point returned no effect";
        return nullptr;
    }
    // resvd1 is a field the interface leaves to the host. From here on hostCallback finds this
    // object through the record, on whichever thread the plug-in calls.
    effect->resvd1 = reinterpret_cast<VstIntPtr>(plugin.get());
    plugin->effect_ = effect;
    return plugin;
}

Vst2DawPlugin::~Vst2DawPlugin() {
    if (effect_ && !closed_) {
        close();
    }
}

VstIntPtr Vst2DawPlugin::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                      VstIntPtr value, void* ptr, float opt) {
    // A call with a null record, or one whose resvd1 is not filled in yet, falls back to the
    // plug-in loading on this thread. With neither, the answer is 0.
    Vst2DawPlugin* self =
        effect && effect->resvd1 ? reinterpret_cast<Vst2DawPlugin*>(effect->resvd1) : tLoading;
    return self ? self->answer(opcode, index, value, ptr, opt) : 0;
}

VstIntPtr Vst2DawPlugin::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                float opt) {
    const bool onMain = dispatch::isMainThread();
    if (record) {
        Vst2HostCall call{opcode, index, value, opt, std::this_thread::get_id(), onMain};
        // The string is copied because the plug-in's pointer need only be good for the length of
        // this call.
        if (opcode == audioMasterCanDo && ptr) {
            call.text = static_cast<const char*>(ptr);
        }
        // Still null while the entry point runs, so calls from there keep an initialDelay of 0.
        if (effect_) {
            call.initialDelay = effect_->initialDelay;
        }
        // The plug-in may call from its audio and main threads at once. The entry is built before
        // the lock, which covers only the append.
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        // The plug-in gets a pointer to the member itself, so changes a test makes to timeInfo
        // show at the next request. The filter mask in value is not looked at.
        return supplyTime ? reinterpret_cast<VstIntPtr>(&timeInfo) : 0;
    case audioMasterProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        if (!events || !record) {
            return 1;
        }
        Vst2MidiOutput out;
        out.thread = std::this_thread::get_id();
        for (VstInt32 i = 0; i < events->numEvents; ++i) {
            const VstEvent* ev = events->events[i];
            // Events of other types are left out, but the call still adds an entry, possibly with
            // no events, which keeps one entry per call.
            if (ev && ev->type == kVstMidiType) {
                VstMidiEvent m;
                // Copied by value, since the plug-in may reuse its event memory after the call
                // returns.
                std::memcpy(&m, ev, sizeof m);
                out.events.push_back(m);
            }
        }
        std::lock_guard lock(mutex_);
        midiOutput_.push_back(std::move(out));
        return 1;
    }
    case audioMasterGetSampleRate:
        return VstIntPtr(sampleRate);
    case audioMasterGetBlockSize:
        return blockSize;
    case audioMasterGetCurrentProcessLevel:
        // Calls from another thread than the main thread are the audio thread's.
        return onMain ? kVstProcessLevelUser : kVstProcessLevelRealtime;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (ptr) {
            // The plug-in's buffer must hold the longer text, 19 bytes with its terminator.
            std::strcpy(static_cast<char*>(ptr), opcode == audioMasterGetVendorString
                                                     ? "Kelvarine Tests"
                                                     : "Kelvarine Test DAW");
        }
        return 1;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    case audioMasterCanDo:
        if (!ptr) {
            return 0;
        }
        for (const char* can : kVst2DawCanDo) {
            if (std::strcmp(static_cast<const char*>(ptr), can) == 0) {
                return 1;
            }
        }
        return 0;
    case audioMasterSizeWindow:
        // The DAW fits its editor area to the plug-in's new size (on its main thread).
        if (window && onMain) {
            window->resizeEditorArea(double(index), double(value));
        }
        return 1;
    case audioMasterIOChanged:
    case audioMasterUpdateDisplay:
    case audioMasterWantMidi:
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return 1;
    default:
        return 0;
    }
}

VstIntPtr Vst2DawPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    // Needs a live record: close sets effect_ to null, so nothing may be dispatched after it.
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string Vst2DawPlugin::text(VstInt32 opcode, size_t room, VstInt32 index) {
    // Room beyond the interface's size shows what a plug-in writes past it.
    std::vector<char> buf(room + 64, 0);
    dispatch(opcode, index, 0, buf.data());
    // A room of 32 gives a buffer of 96 bytes. strnlen stops at its end, so a text the plug-in
    // left without a terminator inside it is still read within bounds.
    return std::string(buf.data(), strnlen(buf.data(), buf.size()));
}

void Vst2DawPlugin::open(double rate, VstInt32 block) {
    // Set before effOpen so that a plug-in asking for them from inside any of these calls gets the
    // new values.
    sampleRate = rate;
    blockSize = block;
    dispatch(effOpen);
    // The rate travels in opt and the block size in value. Both go before effMainsChanged, where
    // plug-ins commonly prepare their buffers for them.
    dispatch(effSetSampleRate, 0, 0, nullptr, float(rate));
    dispatch(effSetBlockSize, 0, block);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    open_ = true;
}

void Vst2DawPlugin::close() {
    if (closed_) {
        return;
    }
    // A plug-in that was loaded but never opened was not switched on, so it gets effClose alone.
    if (open_) {
        dispatch(effStopProcess);
        dispatch(effMainsChanged, 0, 0);
    }
    dispatch(effClose);
    // Set after effClose, during which the plug-in can still call the host. The record is gone
    // once effClose returns, so the pointer is dropped, and a second close or the destructor does
    // nothing.
    closed_ = true;
    effect_ = nullptr;
}

std::vector<uint8_t> Vst2DawPlugin::getChunk(bool preset) {
    void* data = nullptr;
    // The plug-in keeps ownership of the memory it points data at, so the bytes are copied out at
    // once. A size of zero or less, or a null pointer, gives an empty chunk.
    const VstIntPtr size = dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) {
        return {};
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

VstIntPtr Vst2DawPlugin::setChunk(const std::vector<uint8_t>& bytes, bool preset) {
    // The dispatcher takes a plain void pointer, hence the cast; the plug-in is expected only to
    // read. Its answer is passed back unchanged.
    return dispatch(effSetChunk, preset ? 1 : 0, VstIntPtr(bytes.size()),
                    const_cast<uint8_t*>(bytes.data()));
}

void Vst2DawPlugin::layOutBuffers(VstInt32 frames, VstInt32 extraOutputs) {
    // A negative count becomes 0 here; cast straight to size_t it would ask for a huge number of
    // channels.
    const size_t ins = size_t(std::max(effect_->numInputs, 0));
    const size_t outs = size_t(std::max(effect_->numOutputs, 0) + extraOutputs);
    // assign replaces the samples with zeros, so laying out again also wipes what earlier blocks
    // left.
    inputs.assign(ins, std::vector<float>(size_t(frames)));
    outputs.assign(outs, std::vector<float>(size_t(frames)));
    inputs64.assign(ins, std::vector<double>(size_t(frames)));
    outputs64.assign(outs, std::vector<double>(size_t(frames)));
}

void Vst2DawPlugin::queueMidi(VstInt32 deltaFrames, uint8_t status, uint8_t data1, uint8_t data2) {
    VstMidiEvent m{};
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = deltaFrames;
    m.midiData[0] = char(status);
    m.midiData[1] = char(data1);
    m.midiData[2] = char(data2);
    // Events go out in the order they were queued, with no sorting by deltaFrames, so the caller
    // queues them in time order.
    midi_.push_back(m);
}

void Vst2DawPlugin::sendQueuedMidi() {
    if (midi_.empty()) {
        return;
    }
    // VstEvents already holds two slots, so this leaves room for two more than needed. With 5
    // events there is space for 7 pointers.
    eventStorage_.assign(sizeof(VstEvents) + midi_.size() * sizeof(VstEvent*), 0);
    auto* list = reinterpret_cast<VstEvents*>(eventStorage_.data());
    list->numEvents = VstInt32(midi_.size());
    VstEvent** slots = list->events; // the array runs on past its two declared slots
    for (size_t i = 0; i < midi_.size(); ++i) {
        // These point into midi_, which must not grow or be cleared until the dispatch has
        // returned.
        slots[i] = reinterpret_cast<VstEvent*>(&midi_[i]);
    }
    dispatch(effProcessEvents, 0, 0, list);
    midi_.clear();
}

namespace {

// The channel pointers of buffers (the array keeps its size while the buffers keep theirs).
template <class T> T** pointersOf(std::vector<std::vector<T>>& buffers, std::vector<T*>& out) {
    // Allocates only when the channel count grows. The pointers are still refreshed for every
    // block, because laying out the buffers again can move the samples.
    out.resize(buffers.size());
    for (size_t c = 0; c < buffers.size(); ++c) {
        out[c] = buffers[c].data();
    }
    // A plug-in without inputs gets a null array.
    return out.empty() ? nullptr : out.data();
}

} // namespace

void Vst2DawPlugin::process(VstInt32 frames, bool accumulate) {
    // Sent first because deltaFrames counts from the start of the block that follows.
    sendQueuedMidi();
    float** in = pointersOf(inputs, in32_);
    float** out = pointersOf(outputs, out32_);
    // The accumulating entry adds to what the outputs hold, and nothing clears them here. In both
    // cases frames must not exceed the length the buffers were laid out with.
    if (accumulate) {
        effect_->process(effect_, in, out, frames);
    } else {
        effect_->processReplacing(effect_, in, out, frames);
    }
}

void Vst2DawPlugin::process64(VstInt32 frames) {
    sendQueuedMidi();
    double** in = pointersOf(inputs64, in64_);
    double** out = pointersOf(outputs64, out64_);
    // The 64-bit entry is optional. Without it outputs64 keeps its contents, though the queued
    // MIDI has already been delivered.
    if (effect_->processDoubleReplacing) {
        effect_->processDoubleReplacing(effect_, in, out, frames);
    }
}

ERect Vst2DawPlugin::editorRect() {
    ERect* rect = nullptr;
    dispatch(effEditGetRect, 0, 0, &rect);
    // The rectangle belongs to the plug-in, so it is copied. A plug-in that gives none yields an
    // all-zero rectangle.
    return rect ? *rect : ERect{};
}

bool Vst2DawPlugin::openEditor(DawWindow& w) {
    // Set before effEditOpen so that a size request made while the editor opens reaches the
    // window. The window has to outlive the editor, as only a pointer is kept.
    window = &w;
    const ERect rect = editorRect();
    // An empty or inverted rectangle leaves the editor area at its present size.
    if (rect.right > rect.left && rect.bottom > rect.top) {
        w.resizeEditorArea(rect.right - rect.left, rect.bottom - rect.top);
    }
    return dispatch(effEditOpen, 0, 0, w.parentView()) != 0;
}

void Vst2DawPlugin::closeEditor() {
    dispatch(effEditClose);
    // Cleared after effEditClose, so size requests made during the closing still find the window.
    window = nullptr;
}

void Vst2DawPlugin::idle() {
    dispatch(effEditIdle);
}

std::vector<Vst2HostCall> Vst2DawPlugin::calls() const {
    // Returns a copy made under the lock, so a test can walk it while the plug-in goes on calling.
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Vst2HostCall> Vst2DawPlugin::callsOf(VstInt32 opcode) const {
    std::lock_guard lock(mutex_);
    std::vector<Vst2HostCall> out;
    for (const auto& c : calls_) {
        if (c.opcode == opcode) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<Vst2MidiOutput> Vst2DawPlugin::midiOutput() const {
    std::lock_guard lock(mutex_);
    return midiOutput_;
}

size_t Vst2DawPlugin::midiOutputEventCount() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& out : midiOutput_) {
        n += out.events.size();
    }
    return n;
}

void Vst2DawPlugin::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    midiOutput_.clear();
}

size_t Vst2DawPlugin::callCount(VstInt32 opcode) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) {
        // The comparison adds 1 for a match and 0 otherwise, which counts without copying the
        // entries as callsOf does.
        n += c.opcode == opcode;
    }
    return n;
}

} // namespace kelvarine::daw
