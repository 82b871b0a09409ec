// The stand-in DAW's Audio Unit side.
#include "tests/daw/au_daw_unit.h"

#include "platform/appkit/appkit.h"
#include "platform/corefoundation/core_foundation.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/cocoa_bundle.h"

#include <algorithm>
#include <cstring>

namespace kelvarine::daw {

using namespace cocoa;

// Plays the DAW for one Audio Unit: opens it, gives it formats and callbacks, renders it and notes
// what it reports. The order of calls is open, setUp, initialize, layOutBuffers, render. During a
// render the unit calls back into inputCallback, which copies from inputs, and the sound arrives
// in outputs. The static callbacks find their object through the user pointer, so it must stay at
// its address while the unit can call it. Property and parameter notes may arrive on other threads
// than the reader's and share notesMtx_.
std::unique_ptr<AuDawUnit> AuDawUnit::open(const std::string& bundlePath,
                                           const AudioComponentDescription& desc,
                                           std::string& errorText) {
    std::vector<AudioComponent> components = au::registerBundleComponents(bundlePath, errorText);
    AudioComponent chosen = nullptr;
    for (AudioComponent c : components) {
        AudioComponentDescription d{};
        AudioComponentGetDescription(c, &d);
        // A zero field of the description matches any component, so {0, subtype, 0} selects by
        // subtype alone and an empty description takes the first component. The first match wins.
        if ((!desc.componentType || d.componentType == desc.componentType) &&
            (!desc.componentSubType || d.componentSubType == desc.componentSubType) &&
            (!desc.componentManufacturer ||
             d.componentManufacturer == desc.componentManufacturer)) {
            chosen = c;
            break;
        }
    }
    if (!chosen) {
        // A reason already given by the registration is kept, as it says more than the general
        // text.
        if (errorText.empty()) {
            errorText = "no matching component in " + bundlePath;
        }
        return nullptr;
    }
    std::unique_ptr<AuDawUnit> unit(new AuDawUnit());
    const OSStatus st = AudioComponentInstanceNew(chosen, &unit->unit_);
    if (st != noErr || !unit->unit_) {
        errorText = "AudioComponentInstanceNew failed: " + std::to_string(st);
        return nullptr;
    }
    return unit;
}

// Everything that needs the instance is undone before it is disposed: the editor first, then the
// listeners and the render notification, with uninitialize only if initialize succeeded.
AuDawUnit::~AuDawUnit() {
    closeEditor();
    if (eventListener_) {
        AUListenerDispose(eventListener_);
    }
    if (renderNotifyAdded_) {
        AudioUnitRemoveRenderNotify(unit_, &renderNotify, this);
    }
    if (initialized_) {
        AudioUnitUninitialize(unit_);
    }
    // A property listener is removed by the same id, function and user pointer that listen()
    // registered it with.
    for (AudioUnitPropertyID id : listened_) {
        AudioUnitRemovePropertyListenerWithUserData(unit_, id, &propertyListener, this);
    }
    AudioComponentInstanceDispose(unit_);
}

// A unit that fails the query counts as having no input, the same as one that reports zero
// elements.
bool AuDawUnit::hasInputBus() {
    UInt32 count = 0;
    return get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Input) == noErr && count > 0;
}

// Call this before initialize, since units commonly refuse a new format or slice size once they
// are initialized. The result reports the stream formats; the input side is skipped for a unit
// without an input bus.
OSStatus AuDawUnit::setUp(double sampleRate, UInt32 maxFrames, UInt32 inputChannels,
                          UInt32 outputChannels) {
    OSStatus st = noErr;
    if (hasInputBus()) {
        st = set(kAudioUnitProperty_StreamFormat,
                 au::floatNonInterleavedFormat(sampleRate, inputChannels), kAudioUnitScope_Input);
        if (st != noErr) {
            return st;
        }
        // From here on the unit pulls its input: a render calls inputCallback with this object as
        // refCon.
        AURenderCallbackStruct cb{&inputCallback, this};
        set(kAudioUnitProperty_SetRenderCallback, cb, kAudioUnitScope_Input);
    }
    st = set(kAudioUnitProperty_StreamFormat,
             au::floatNonInterleavedFormat(sampleRate, outputChannels), kAudioUnitScope_Output);
    if (st != noErr) {
        return st;
    }
    set(kAudioUnitProperty_MaximumFramesPerSlice, maxFrames);
    // hostCallbacks is looked at here and nowhere later, so it must be set before setUp to have an
    // effect.
    if (hostCallbacks) {
        HostCallbackInfo info{};
        info.hostUserData = this;
        info.beatAndTempoProc = &beatAndTempo;
        info.musicalTimeLocationProc = &musicalTimeLocation;
        info.transportStateProc2 = &transportState2;
        set(kAudioUnitProperty_HostCallbacks, info);
    }
    return noErr;
}

OSStatus AuDawUnit::initialize() {
    const OSStatus st = AudioUnitInitialize(unit_);
    // Tells the destructor whether there is something to uninitialize.
    initialized_ = st == noErr;
    return st;
}

OSStatus AuDawUnit::uninitialize() {
    // Cleared whatever the call returns, so the destructor does not uninitialize a second time.
    initialized_ = false;
    return AudioUnitUninitialize(unit_);
}

// Replaces the old buffers with zeroed ones. Lay out at least as many frames as a later render
// asks for: renderBus announces frames * 4 bytes per channel without comparing that to the
// vector's size.
void AuDawUnit::layOutBuffers(UInt32 frames, UInt32 inputChannels, UInt32 outputChannels) {
    inputs.assign(inputChannels, std::vector<float>(frames));
    outputs.assign(outputChannels, std::vector<float>(frames));
}

// Runs inside AudioUnitRender, when the unit asks for its input. Buffers are matched to inputs by
// index, one channel each.
OSStatus AuDawUnit::inputCallback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                  UInt32, UInt32 frames, AudioBufferList* data) {
    auto* self = static_cast<AuDawUnit*>(refCon);
    ++self->pulls_;
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        float* dst = static_cast<float*>(data->mBuffers[c].mData);
        // A buffer without memory has nowhere to copy to; the pull has been counted all the same.
        if (!dst) {
            continue;
        }
        // The copy is bounded by what was laid out: if the unit asks for 512 frames and the
        // channel holds 256, 256 * 4 = 1024 bytes are read.
        if (c < self->inputs.size()) {
            std::memcpy(dst, self->inputs[c].data(),
                        std::min<size_t>(frames, self->inputs[c].size()) * 4);
        } else {
            // Channels the test did not lay out are silent instead of holding whatever was in the
            // unit's buffer.
            std::memset(dst, 0, frames * 4);
        }
    }
    return noErr;
}

OSStatus AuDawUnit::render(UInt32 frames, Float64 sampleTime, bool nullBuffers) {
    return renderBus(0, frames, sampleTime, outputs, nullBuffers);
}

// Builds a buffer list over the vectors in `into`, one per channel, and renders into it. With
// nullBuffers the list carries null pointers, which asks the unit to provide its own memory;
// `into` is then not handed over, and the pointers the unit fills in stay in listStorage_ until
// the next render.
OSStatus AuDawUnit::renderBus(UInt32 bus, UInt32 frames, Float64 sampleTime,
                              std::vector<std::vector<float>>& into, bool nullBuffers) {
    const size_t n = into.size();
    // AudioBufferList declares a single buffer at its end, so the real size is the offset of that
    // array plus one AudioBuffer per channel. At least one is reserved, so that the struct is
    // complete even with no channels.
    listStorage_.assign(
        offsetof(AudioBufferList, mBuffers) + std::max<size_t>(n, 1) * sizeof(AudioBuffer), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage_.data());
    list->mNumberBuffers = UInt32(n);
    for (size_t c = 0; c < n; ++c) {
        list->mBuffers[c].mNumberChannels = 1;
        // Non-interleaved floats of 4 bytes: 512 frames make 2048 bytes per buffer.
        list->mBuffers[c].mDataByteSize = frames * 4;
        list->mBuffers[c].mData = nullBuffers ? nullptr : into[c].data();
    }
    AudioTimeStamp time{};
    time.mSampleTime = sampleTime;
    time.mFlags = kAudioTimeStampSampleTimeValid;
    // Stored before the render, because the unit may ask transportState2 for the position while it
    // renders.
    sampleTime_ = sampleTime;
    // The unit may change the flags, so it gets a copy: renderFlags stays as the test set it and
    // the changed value goes to lastFlags_.
    AudioUnitRenderActionFlags flags = renderFlags;
    const OSStatus st = AudioUnitRender(unit_, &flags, &time, bus, frames, list);
    lastFlags_ = flags;
    return st;
}

OSStatus AuDawUnit::midi(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    return MusicDeviceMIDIEvent(unit_, status, data1, data2, offset);
}

// By Audio Unit convention the host owns the property list it reads here, hence the CFRef. On
// failure the result is empty and the status, if asked for, says why.
cf::CFRef<CFPropertyListRef> AuDawUnit::classInfo(OSStatus* status) {
    CFPropertyListRef plist = nullptr;
    const OSStatus st = get(kAudioUnitProperty_ClassInfo, plist);
    if (status) {
        *status = st;
    }
    return cf::CFRef<CFPropertyListRef>(st == noErr ? plist : nullptr);
}

OSStatus AuDawUnit::setClassInfo(CFPropertyListRef plist) {
    return set(kAudioUnitProperty_ClassInfo, plist);
}

void AuDawUnit::propertyListener(void* refCon, AudioUnit, AudioUnitPropertyID id,
                                 AudioUnitScope scope, AudioUnitElement element) {
    auto* self = static_cast<AuDawUnit*>(refCon);
    std::lock_guard lock(self->notesMtx_);
    // The thread is looked up here, on the caller's own thread, so a test can tell later where the
    // notification came from.
    self->notes_.push_back({id, scope, element, dispatch::isMainThread()});
}

// Creates a listener that delivers to the main queue, then registers value changes and both
// gesture events for the parameters in the unit's global list. Calling it again replaces the
// former listener, but notes already collected stay.
OSStatus AuDawUnit::listenToParameters() {
    if (eventListener_) {
        AUListenerDispose(eventListener_);
        eventListener_ = nullptr;
    }
    // The block shares ownership of the note list but reaches the mutex by plain pointer, so this
    // object must be alive whenever the block runs.
    std::shared_ptr<std::vector<AuParameterNote>> notes = parameterNotes_;
    std::mutex* mutex = &notesMtx_;
    // Events go through the main queue, so a note appears only after that queue has been served.
    OSStatus st = AUEventListenerCreateWithDispatchQueue(
        &eventListener_, 0, 0, dispatch::dispatch_get_main_queue(),
        [notes, mutex](void*, const AudioUnitEvent* event, UInt64, AudioUnitParameterValue value) {
            if (!event) {
                return;
            }
            std::lock_guard lock(*mutex);
            notes->push_back({event->mEventType, event->mArgument.mParameter.mParameterID, value});
        });
    if (st != noErr) {
        return st;
    }
    // Stays 0 if the query fails; the id list is then empty and nothing is registered.
    UInt32 size = 0;
    Boolean writable = false;
    AudioUnitGetPropertyInfo(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                             &size, &writable);
    // The size is in bytes: 12 bytes of 4-byte ids make 3 parameters.
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    size = UInt32(ids.size() * sizeof(AudioUnitParameterID));
    if (!ids.empty()) {
        AudioUnitGetProperty(unit_, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                             ids.data(), &size);
    }
    // The second call may return fewer bytes than announced, so the list is cut to what really
    // came.
    ids.resize(size / sizeof(AudioUnitParameterID));
    for (AudioUnitParameterID id : ids) {
        // Three registrations per parameter, so 5 parameters make 15. The first failure ends the
        // loop and leaves the earlier ones in place.
        for (AudioUnitEventType type :
             {kAudioUnitEvent_ParameterValueChange, kAudioUnitEvent_BeginParameterChangeGesture,
              kAudioUnitEvent_EndParameterChangeGesture}) {
            AudioUnitEvent event{};
            event.mEventType = type;
            event.mArgument.mParameter = {unit_, id, kAudioUnitScope_Global, 0};
            st = AUEventListenerAddEventType(eventListener_, this, &event);
            if (st != noErr) {
                return st;
            }
        }
    }
    return noErr;
}

// Returns a copy made under the lock, so the caller can walk it while new notes arrive.
std::vector<AuParameterNote> AuDawUnit::parameterNotes() const {
    std::lock_guard lock(notesMtx_);
    return *parameterNotes_;
}

void AuDawUnit::clearNotes() {
    std::lock_guard lock(notesMtx_);
    notes_.clear();
    // Emptied in place: a new vector would part this object from the one the listener block writes
    // to.
    parameterNotes_->clear();
}

// Counts the calls around a render by their phase. Null flags count as unmarked, and a call with
// both bits set would count as pre-render.
OSStatus AuDawUnit::renderNotify(void* refCon, AudioUnitRenderActionFlags* flags,
                                 const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    auto* self = static_cast<AuDawUnit*>(refCon);
    const AudioUnitRenderActionFlags f = flags ? *flags : 0;
    if (f & kAudioUnitRenderAction_PreRender) {
        ++self->renderNotes.preRender;
    } else if (f & kAudioUnitRenderAction_PostRender) {
        ++self->renderNotes.postRender;
    } else {
        ++self->renderNotes.unmarked;
    }
    return noErr;
}

OSStatus AuDawUnit::addRenderNotify() {
    const OSStatus st = AudioUnitAddRenderNotify(unit_, &renderNotify, this);
    // Once set it stays set: a later failed attempt must not make the destructor forget the
    // earlier registration.
    renderNotifyAdded_ = renderNotifyAdded_ || st == noErr;
    return st;
}

// The ids are kept so that the destructor can remove the listeners again.
void AuDawUnit::listen(const std::vector<AudioUnitPropertyID>& properties) {
    for (AudioUnitPropertyID id : properties) {
        AudioUnitAddPropertyListener(unit_, id, &propertyListener, this);
        listened_.push_back(id);
    }
}

std::vector<AuPropertyNote> AuDawUnit::notes() const {
    std::lock_guard lock(notesMtx_);
    return notes_;
}

size_t AuDawUnit::noteCount(AudioUnitPropertyID property) const {
    std::lock_guard lock(notesMtx_);
    return size_t(std::count_if(notes_.begin(), notes_.end(),
                                [&](const AuPropertyNote& n) { return n.property == property; }));
}

// The unit may pass null for values it does not want, so each pointer is checked; the two
// callbacks below do the same.
OSStatus AuDawUnit::beatAndTempo(void* user, Float64* beat, Float64* tempo) {
    auto* self = static_cast<AuDawUnit*>(user);
    if (beat) {
        *beat = self->beat;
    }
    if (tempo) {
        *tempo = self->tempo;
    }
    return noErr;
}

OSStatus AuDawUnit::musicalTimeLocation(void* user, UInt32* delta, Float32* numerator,
                                        UInt32* denominator, Float64* downBeat) {
    auto* self = static_cast<AuDawUnit*>(user);
    if (delta) {
        *delta = self->deltaToNextBeat;
    }
    if (numerator) {
        *numerator = self->timeSigNumerator;
    }
    if (denominator) {
        *denominator = self->timeSigDenominator;
    }
    if (downBeat) {
        *downBeat = self->downBeat;
    }
    return noErr;
}

// The sample position is the time given to the latest renderBus call; the other values are
// whatever the test has set on the object.
OSStatus AuDawUnit::transportState2(void* user, Boolean* playing, Boolean* recording,
                                    Boolean* changed, Float64* sample, Boolean* cycling,
                                    Float64* cycleStart, Float64* cycleEnd) {
    auto* self = static_cast<AuDawUnit*>(user);
    if (playing) {
        *playing = self->playing;
    }
    if (recording) {
        *recording = self->recording;
    }
    if (changed) {
        *changed = self->transportChanged;
    }
    if (sample) {
        *sample = self->sampleTime_;
    }
    if (cycling) {
        *cycling = self->cycling;
    }
    if (cycleStart) {
        *cycleStart = self->cycleStart;
    }
    if (cycleEnd) {
        *cycleEnd = self->cycleEnd;
    }
    return noErr;
}

// Asks the unit for its view bundle and class, has the class make a view and places it in the
// window. A false result means that no view was placed. The window must outlive the editor, as the
// observer added at the end points to it.
bool AuDawUnit::openEditor(DawWindow& window) {
    // Objects autoreleased by the Cocoa calls below go when this scope ends, which is why the view
    // is retained in view_ before the return.
    AutoreleaseScope pool;
    AudioUnitCocoaViewInfo info{};
    UInt32 size = sizeof info;
    if (AudioUnitGetProperty(unit_, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info,
                             &size) != noErr ||
        size < sizeof info) {
        return false;
    }
    // The host has to release both references, so they are put into CFRefs before the first return
    // that could follow.
    cf::CFRef<CFURLRef> location(info.mCocoaAUViewBundleLocation);
    cf::CFRef<CFStringRef> className(info.mCocoaAUViewClass[0]);
    // The class of that name from the view bundle itself (several bundles may hold one name).
    const std::string name = cf::toStdString(className.get());
    NSBundle* viewBundle = NSBundle::bundleWithURL(location.get());
    objc::Class cls = viewBundle ? viewBundle->classNamed(name.c_str()) : nullptr;
    if (!cls) {
        return false;
    }
    auto factory = objc::newInstance(cls);
    // The size passed is a wish; the window is then fitted to the size the view really has.
    objc::id view = objc::msgSend<objc::id>(factory, "uiViewForAudioUnit:withSize:", unit_,
                                            NSMakeSize(window.editorArea()->frame().size.width,
                                                       window.editorArea()->frame().size.height));
    auto* nsView = dynamic_cast<NSView*>(view);
    if (!nsView) {
        return false;
    }
    view_ = objc::Ref<NSView>::retain(nsView);
    window.resizeEditorArea(nsView->frame().size.width, nsView->frame().size.height);
    window.editorArea()->addSubview(nsView);
    DawWindow* w = &window;
    viewObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSViewFrameDidChangeNotification, nsView, nullptr, [w](NSNotification* note) {
            auto* v = dynamic_cast<NSView*>(note->object());
            // A view that has been moved out of the editor area no longer resizes this window.
            if (v && v->superview() == w->editorArea()) {
                w->resizeEditorArea(v->frame().size.width, v->frame().size.height);
            }
        });
    return true;
}

// The observer goes before the view, so nothing that happens during removal can still resize the
// window. Does nothing when no editor is open, so the destructor can call it after a test has
// closed the editor itself.
void AuDawUnit::closeEditor() {
    if (viewObserver_) {
        NSNotificationCenter::defaultCenter()->removeObserver(viewObserver_.get());
        viewObserver_.reset();
    }
    if (view_) {
        view_->removeFromSuperview();
        view_.reset();
    }
}

} // namespace kelvarine::daw
