// Helpers for the Audio Unit layer tests: fixture components by description, owned instances,
// buffer lists and a render-callback signal source.
#pragma once

#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_ref.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvarine::test::au {

namespace fx = kelvarine::fixture::au;

// Registers the bundle's components (once per process; registering again gives the same
// components) and returns the one with the given description.
inline AudioComponent fixtureComponent(const std::string& bundle, OSType type, OSType subtype,
                                       OSType manufacturer = fx::kManufacturer) {
    std::string error;
    const auto components = kelvarine::au::registerBundleComponents(fixturePath(bundle), error);
    // Not fatal, as the function has to return a value. An empty list falls through to the failure
    // at the end.
    EXPECT_FALSE(components.empty()) << error;
    AudioComponentDescription want{type, subtype, manufacturer, 0, 0};
    for (AudioComponent c : components) {
        AudioComponentDescription d{};
        AudioComponentGetDescription(c, &d);
        // Compares type, subtype and manufacturer only; the flags of a component play no part.
        if (d.componentType == type && d.componentSubType == subtype &&
            d.componentManufacturer == manufacturer) {
            return c;
        }
    }
    // Marks the running test as failed before null is returned, with the description that was
    // looked for.
    ADD_FAILURE() << "no component " << type << "/" << subtype << " in " << bundle;
    (void)want;
    return nullptr;
}

inline AudioComponent effectComponent() {
    return fixtureComponent(fx::kEffectBundle, fx::kEffectType, fx::kEffectSubtype);
}
inline AudioComponent synthComponent() {
    return fixtureComponent(fx::kSynthBundle, fx::kSynthType, fx::kSynthSubtype);
}

// An instance disposed when the owner goes.
class Unit {
public:
    // Keeps the result instead of asserting, so that a test decides with status() how to treat a
    // failed creation.
    explicit Unit(AudioComponent c) { status_ = AudioComponentInstanceNew(c, &unit_); }
    ~Unit() {
        // Still null when creation gave no instance, and then there is nothing to dispose.
        if (unit_ != nullptr) {
            AudioComponentInstanceDispose(unit_);
        }
    }
    // A copy would hold the same instance and dispose it a second time.
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    // The handle stays owned by this object and is valid only as long as it lives.
    AudioUnit get() const { return unit_; }
    OSStatus status() const { return status_; }

    // T has to be the data type of the property, since its size is offered as the capacity. The
    // size that comes back is dropped, so data of variable length is read with
    // AudioUnitGetProperty directly.
    template <typename T>
    OSStatus get(AudioUnitPropertyID id, T& out, AudioUnitScope scope = kAudioUnitScope_Global,
                 AudioUnitElement elem = 0) const {
        UInt32 size = sizeof(T);
        return AudioUnitGetProperty(unit_, id, scope, elem, &out, &size);
    }
    // Hands over the bytes of value as they are, so T has to be the data type of the property, for
    // example Float64 for the sample rate.
    template <typename T>
    OSStatus set(AudioUnitPropertyID id, const T& value,
                 AudioUnitScope scope = kAudioUnitScope_Global, AudioUnitElement elem = 0) const {
        return AudioUnitSetProperty(unit_, id, scope, elem, &value, sizeof(T));
    }
    float param(AudioUnitParameterID id) const {
        // Returned when the read fails, so a comparison in the calling test is likely to fail as
        // well as the check here.
        AudioUnitParameterValue v = -12345;
        EXPECT_EQ(AudioUnitGetParameter(unit_, id, kAudioUnitScope_Global, 0, &v), noErr);
        return v;
    }

private:
    AudioUnit unit_ = nullptr;
    OSStatus status_ = noErr;
};

// A buffer list of `channels` mono float buffers of `frames` frames (own memory).
class Buffers {
public:
    // AudioBufferList declares room for one buffer, so a longer list needs memory computed by
    // hand: the offset of mBuffers plus one AudioBuffer per channel. With 0 channels there is
    // still room for one, which keeps the full declared struct inside the memory.
    Buffers(UInt32 channels, UInt32 frames)
        : memory_(offsetof(AudioBufferList, mBuffers) +
                  sizeof(AudioBuffer) * (channels ? channels : 1)),
          samples_(channels, std::vector<float>(frames, 0.0f)) {
        list()->mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c) {
            // Each buffer carries one channel, and its size is in bytes: 128 frames give 512. The
            // pointer goes into samples_, whose vectors must not be resized while the list is in
            // use.
            list()->mBuffers[c] =
                AudioBuffer{1, UInt32(frames * sizeof(float)), samples_[c].data()};
        }
    }
    // A view onto the raw bytes, not a copy, so changes made by a render are seen here.
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(memory_.data()); }
    // The memory owned by this object, even after a render has put another pointer into the list.
    std::vector<float>& channel(UInt32 c) { return samples_[c]; }

private:
    std::vector<unsigned char> memory_;
    std::vector<std::vector<float>> samples_;
};

// A render-callback source: channel c, frame i of the block starting at sample time t holds
// (c + 1) * 0.01 * ((t + i) % 50 + 1). Counts its calls and can answer silence or an error.
struct SignalSource {
    int calls = 0;
    // The starting value marks a source that has not been asked yet.
    UInt32 lastBus = 99;
    bool silent = false;
    // Checked before silent, and the failing call still counts.
    OSStatus failWith = noErr;

    // Repeats every 50 samples and depends only on channel and time, so a test can compute any
    // expected sample. Channel 1 at time 52 gives 2 * 0.01 * (2 + 1) = 0.06. From time 0 on it is
    // never 0, which keeps it apart from silence.
    static float sample(UInt32 channel, double t) {
        return float((channel + 1) * 0.01 * (double(long(t) % 50) + 1.0));
    }

    // Static to fit the callback type; refCon is the source that callback() put there.
    static OSStatus render(void* refCon, AudioUnitRenderActionFlags* flags,
                           const AudioTimeStamp* ts, UInt32 bus, UInt32 frames,
                           AudioBufferList* data) {
        auto* self = static_cast<SignalSource*>(refCon);
        ++self->calls;
        self->lastBus = bus;
        if (self->failWith != noErr) {
            return self->failWith;
        }
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            for (UInt32 i = 0; i < frames; ++i) {
                // The position comes from the time stamp, so consecutive blocks join without a
                // jump.
                out[i] = self->silent ? 0.0f : sample(c, ts->mSampleTime + i);
            }
        }
        if (self->silent) {
            *flags |= kAudioUnitRenderAction_OutputIsSilence;
        }
        return noErr;
    }

    // Hands out the address of this object, so the source has to stay alive and in place while the
    // unit may call it.
    AURenderCallbackStruct callback() { return AURenderCallbackStruct{render, this}; }
};

// Only the sample time is marked valid; the other fields stay zero.
inline AudioTimeStamp timeStamp(double sample) {
    AudioTimeStamp ts{};
    ts.mSampleTime = sample;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    return ts;
}

inline AudioStreamBasicDescription floatFormat(double rate, UInt32 channels) {
    return kelvarine::au::floatNonInterleavedFormat(rate, channels);
}

} // namespace kelvarine::test::au
