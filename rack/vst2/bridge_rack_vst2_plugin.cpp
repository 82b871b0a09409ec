// BridgeRackVst2Plugin's life and dispatcher: the record of its role, the rack session and
// view, and the table of the DAW's opcodes (the chunk in state.cpp, the MIDI queue and the
// blocks in audio.cpp). Main thread unless said.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include "core/host_launch.h"
#include "plugins/common/host_notices.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace kelvarine {
namespace {

constexpr VstInt32 kRackVersion = 1000;
constexpr VstInt32 kRackMidiChannels = 16;
constexpr char kVendor[] = "Kelvarine";
constexpr char kDefaultProgramName[] = "Default";

const char* const kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                              "bypass"};

// The editor rectangle of a view size (sides within 16 bits).
ERect rectOf(int32_t width, int32_t height) {
    // ERect lists top, left, bottom, right, so the height goes in before the width: a view 900
    // wide and 600 high becomes {0, 0, 600, 900}.
    return ERect{0, 0, VstInt16(clampedEditorSide(height)), VstInt16(clampedEditorSide(width))};
}

} // namespace

// The role is moved into role_ first and session_ then reads role_.isInstrument; this works
// because the class declares role_ before session_, so the two fields must keep that order.
BridgeRackVst2Plugin::BridgeRackVst2Plugin(RackRoleConfig role, audioMasterCallback host,
                                           std::string bundlePath)
    : Vst2Effect(host), role_(std::move(role)), session_(role_.isInstrument, bundlePath) {
    effect_.numPrograms = 1;
    effect_.numParams = 0;
    effect_.numInputs = role_.isInstrument ? 0 : 2;
    effect_.numOutputs = 2;
    effect_.flags = effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks |
                    (role_.isInstrument ? effFlagsIsSynth : 0);
    effect_.initialDelay = 0;
    effect_.uniqueID = role_.uniqueId;
    effect_.version = kRackVersion;
    accum_[0].assign(kMaxBlockFrames, 0.f);
    accum_[1].assign(kMaxBlockFrames, 0.f);
    view_ = std::make_unique<RackUIController>(session_,
                                               [this](int32_t w, int32_t h) { viewResized(w, h); });
    // Set only once view_ exists, since the second callback dereferences it. Sizes travel two
    // ways: the session's go to the view here, the view's own go to viewResized() and on to the
    // DAW.
    session_.setCallbacks(
        {}, [this](int32_t w, int32_t h) { view_->handleRemoteResize(w, h); },
        [this] { targetChanged(); });
    // What the DAW runs at, asked before anything loads: a plug-in loaded into the rack hears
    // it from its creation on (effSetSampleRate and effSetBlockSize replace it).
    const HostStartSetup daw = checkedStartSetup(double(callHost(audioMasterGetSampleRate)),
                                                 int64_t(callHost(audioMasterGetBlockSize)));
    // An answer of 0 or less leaves the field's default standing, 44100 here and 512 frames for
    // the block size below.
    if (daw.sampleRate > 0) {
        sampleRate_ = daw.sampleRate;
    }
    if (daw.maxBlockSize > 0) {
        blockSize_ = daw.maxBlockSize;
    }
    session_.setSampleRateAndBlockSize(sampleRate_, blockSize_, false);
}

BridgeRackVst2Plugin::~BridgeRackVst2Plugin() {
    // A refresh queued by setChunk() may run after this object is gone. It holds its own share of
    // the flag, so it can still read false there and leave the members alone.
    alive_->store(false);
    view_.reset(); // closes the view while the session still runs
}

void BridgeRackVst2Plugin::viewResized(int32_t width, int32_t height) {
    // The rectangle is kept current even with the editor closed; only the request to resize the
    // window depends on editorOpen_.
    rect_ = rectOf(width, height);
    if (editorOpen_) {
        callHost(audioMasterSizeWindow, width, height);
    }
}

void BridgeRackVst2Plugin::targetChanged() {
    // The new latency goes into the record before the notice, so a DAW that reads the record again
    // on hearing it finds the new value.
    effect_.initialDelay = session_.latencySamples();
    callHost(audioMasterIOChanged, 0, 0);
}

VstIntPtr BridgeRackVst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                         void* ptr, float opt) {
    (void)index;
    // effProcessEvents can arrive on any thread, the audio thread included, so it must not run
    // work meant for the main thread.
    if (opcode != effProcessEvents) {
        serviceMainQueue();
    }
    switch (opcode) {
    case effClose: {
        view_->close();
        session_.unloadTarget();
        // The object is deleted when this scope ends, after the view has closed and the target is
        // unloaded. No member may be touched from then on, here or in the caller.
        std::unique_ptr<BridgeRackVst2Plugin> end(this); // made by the entry point for the DAW
        return 0;
    }
    case effGetProgramName:
    case effGetProgramNameIndexed:
        if (!ptr) {
            return 0;
        }
        copyVst2Text(session_.isLoaded() ? session_.hostedName() : kDefaultProgramName, ptr,
                     kVstMaxProgNameLen);
        return 1;
    case effSetSampleRate:
        // A rate of 0, a negative one or NaN fails the test and gives 44100.
        sampleRate_ = opt > 0 ? double(opt) : 44100.0;
        session_.setSampleRateAndBlockSize(sampleRate_, blockSize_, false);
        return 0;
    case effSetBlockSize:
        if (value >= 1) {
            // Capped before narrowing: 4294967808 would otherwise wrap to 512. A value below 1
            // skips this, and the session is handed the last good size again.
            blockSize_ = int32_t(std::min<VstIntPtr>(value, INT32_MAX));
        }
        session_.setSampleRateAndBlockSize(sampleRate_, blockSize_, false);
        return 0;
    case effMainsChanged:
        session_.setActiveProcessing(value != 0);
        return 0;
    case effEditGetRect:
        // The DAW receives a pointer to this member, not a copy, so the rectangle has to outlive
        // the call and later size changes show through it.
        rect_ = rectOf(view_->width(), view_->height());
        if (ptr) {
            *static_cast<ERect**>(ptr) = &rect_;
        }
        return 1;
    case effEditOpen:
        if (!ptr) {
            return 0;
        }
        view_->open(ptr);
        // Set after open(), so a size the view reports while opening updates rect_ without asking
        // the DAW to resize.
        editorOpen_ = true;
        rect_ = rectOf(view_->width(), view_->height());
        return 1;
    case effEditClose:
        // Cleared before close(), so a size change reported during closing does not reach the DAW.
        editorOpen_ = false;
        view_->close();
        return 0;
    case effGetChunk:
        // The DAW gets a pointer into chunk_, which the plug-in owns and the next effGetChunk
        // replaces.
        return getChunk(static_cast<void**>(ptr));
    case effSetChunk:
        return setChunk(ptr, value);
    case effProcessEvents:
        if (!ptr) {
            return 0;
        }
        queueEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case effGetPlugCategory:
        return role_.isInstrument ? kPlugCategSynth : kPlugCategEffect;
    case effSetBypass:
        session_.setBypassed(value != 0);
        return 1;
    case effGetEffectName:
        if (!ptr) {
            return 0;
        }
        copyVst2Text(role_.name, ptr, kVstMaxEffectNameLen);
        return 1;
    case effGetProductString:
        if (!ptr) {
            return 0;
        }
        copyVst2Text(role_.name, ptr, kVstMaxProductStrLen);
        return 1;
    case effGetVendorString:
        if (!ptr) {
            return 0;
        }
        copyVst2Text(kVendor, ptr, kVstMaxVendorStrLen);
        return 1;
    case effGetVendorVersion:
        return kRackVersion;
    case effCanDo:
        if (!ptr) {
            return 0;
        }
        for (const char* can : kCanDo) {
            // The whole string must match, letter case included; an unknown one answers 0.
            if (std::strcmp(static_cast<const char*>(ptr), can) == 0) {
                return 1;
            }
        }
        return 0;
    case effGetTailSize:
        return samplesWithin(session_.tailSeconds(), sampleRate_.load());
    case effGetVstVersion:
        return kVstVersion;
    case effStartProcess:
        // Drives the same session switch as effMainsChanged, so whichever opcode came last
        // decides.
        session_.setActiveProcessing(true);
        return 0;
    case effStopProcess:
        session_.setActiveProcessing(false);
        return 0;
    case effGetNumMidiInputChannels:
        return kRackMidiChannels;
    default:
        return 0;
    }
}

} // namespace kelvarine
