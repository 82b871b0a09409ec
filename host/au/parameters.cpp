// The Audio Unit hosting session's parameter requests (main thread): the parameter list,
// values (a set answers the value the unit then holds), their texts and the value strings of
// indexed parameters.
#include "core/records/catalogue.h"
#include "host/au/properties.h"
#include "host/au/session.h"
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_ref.h"

#include <algorithm>
#include <vector>

namespace kelvarine {

// Builds one record for each id, in the unit's order, and leaves no parameter out: one whose info
// cannot be read still appears, with an empty name and zero limits, so that it can be addressed by
// its id.
AuParamList AuSession::parameterList() const {
    std::vector<AudioUnitParameterID> ids;
    readAuParameterList(unit, ids);
    AuParamList list;
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof(info);
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                 &info, &size) != noErr) {
            // A failed call may have written part of the structure. Clearing it also clears the
            // flags, so no half-written string pointer is read or released below.
            info = AudioUnitParameterInfo{};
        }
        // This one flag covers both strings of the structure, the name and the unit name, so each
        // must be released when it is set and neither when it is not.
        const bool release = (info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0;
        AuParamRecord param;
        param.id = id;
        if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0 &&
            info.cfNameString != nullptr) {
            param.name = cf::toStdString(info.cfNameString);
        } else {
            // The fixed name array need not end in a zero byte when it is full, so the length is
            // bounded by the array's size.
            param.name.assign(info.name, strnlen(info.name, sizeof(info.name)));
        }
        // A name handed over for the host to release is released once, used or not.
        if (release && info.cfNameString != nullptr) {
            CFRelease(info.cfNameString);
        }
        if (info.unitName != nullptr) {
            param.unitName = cf::toStdString(info.unitName);
            if (release) {
                CFRelease(info.unitName);
            }
        }
        // Starts from the default and is replaced only by a successful read, so a parameter that
        // cannot be read shows its default and not 0.
        AudioUnitParameterValue value = info.defaultValue;
        AudioUnitParameterValue current = 0;
        if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &current) == noErr) {
            value = current;
        }
        param.clumpId = info.clumpID;
        param.unit = info.unit;
        param.minValue = info.minValue;
        param.maxValue = info.maxValue;
        param.defaultValue = info.defaultValue;
        param.flags = info.flags;
        param.value = value;
        list.params.push_back(std::move(param));
    }
    return list;
}

AnswerTo<AuGetParamListRequest> AuSession::handle(const Received<AuGetParamListRequest>&) {
    return {0, parameterList()};
}

// The status answered is that of the set, while the value comes from a separate read afterwards.
// For a parameter with whole steps, a request for 2.4 may thus be answered with 2.
AnswerTo<SetParamRequest> AuSession::handle(const Received<SetParamRequest>& in) {
    const AudioUnitParameter parameter{unit, in.record.paramId, kAudioUnitScope_Global, 0};
    // The host's own listener is the sender: the change does not come back as an edit.
    const OSStatus status =
        AUParameterSet(eventListener, nullptr, &parameter, toParameterValue(in.record.value), 0);
    // What the unit made of it (it may snap it to its steps): the value the DAW reads back.
    AudioUnitParameterValue held = 0;
    // If the unit cannot be read back, the requested value is echoed, converted in the same way as
    // the one that was set.
    if (AudioUnitGetParameter(unit, in.record.paramId, kAudioUnitScope_Global, 0, &held) != noErr) {
        held = toParameterValue(in.record.value);
    }
    return {status, ValueReply{held}};
}

// The status goes out beside the value, and a caller has to look at it first: 0 may be a real
// value or just the start value of a failed read.
AnswerTo<GetParamRequest> AuSession::handle(const Received<GetParamRequest>& in) {
    AudioUnitParameterValue value = 0;
    const OSStatus status =
        AudioUnitGetParameter(unit, in.record.paramId, kAudioUnitScope_Global, 0, &value);
    return {status, ValueReply{value}};
}

AnswerTo<GetParamValuesRequest> AuSession::handle(const Received<GetParamValuesRequest>&) {
    if (unit == nullptr) {
        return {kAuNotHandledStatus, ParamValuesReply{}};
    }
    // The parameters of the list in its order; a value that cannot be read is the default, as
    // in the parameter list.
    std::vector<AudioUnitParameterID> ids;
    readAuParameterList(unit, ids);
    ParamValuesReply reply;
    // Each id yields exactly one entry, readable or not, so the reply has as many values as the
    // list has ids.
    reply.values.reserve(ids.size());
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterValue value = 0;
        if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value) != noErr) {
            // The info is fetched only when the value cannot be read, which spares a second
            // property call for each parameter in the usual case. If the info fails too, the value
            // is 0.
            AudioUnitParameterInfo info{};
            UInt32 size = sizeof(info);
            const bool haveInfo =
                AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                                     id, &info, &size) == noErr;
            value = haveInfo ? info.defaultValue : 0;
            // Only the default value is wanted here, but the call may also have handed over two
            // strings. They must be released even though they are not used, or each such read
            // would leak them.
            if (haveInfo && (info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0) {
                if (info.cfNameString != nullptr) {
                    CFRelease(info.cfNameString);
                }
                if (info.unitName != nullptr) {
                    CFRelease(info.unitName);
                }
            }
        }
        reply.values.push_back({id, value});
    }
    return {0, std::move(reply)};
}

AnswerTo<ParamToStringRequest> AuSession::handle(const Received<ParamToStringRequest>& in) {
    const AudioUnitParameterValue value = toParameterValue(in.record.value);
    // The structure holds a pointer to value, not a copy, so value must stay in place until the
    // property call has returned.
    AudioUnitParameterStringFromValue convert{in.record.paramId, &value, nullptr};
    UInt32 size = sizeof(convert);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue,
                                                 kAudioUnitScope_Global, 0, &convert, &size);
    // The string is taken over only on success, and the wrapper then releases it once. After a
    // failure the field is not used, whatever the unit left in it.
    cf::CFRef<CFStringRef> text(status == noErr ? convert.outString : nullptr);
    return {status, TextReply{cf::toStdString(text.get())}};
}

AnswerTo<StringToParamRequest> AuSession::handle(const Received<StringToParamRequest>& in) {
    // Must outlive the property call below, because the structure only borrows the string. The
    // wrapper releases it when the handler returns.
    cf::CFRef<CFStringRef> string(cf::makeString(in.record.text));
    AudioUnitParameterValueFromString convert{in.record.paramId, string.get(), 0};
    UInt32 size = sizeof(convert);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueFromString,
                                                 kAudioUnitScope_Global, 0, &convert, &size);
    // On failure the answer is 0.0 with the unit's status, so a text the unit cannot parse is told
    // apart from a real 0 by the status alone.
    return {status, ValueReply{status == noErr ? convert.outValue : 0.0}};
}

AnswerTo<AuGetValueStringsRequest> AuSession::handle(const Received<AuGetValueStringsRequest>& in) {
    int32_t status = 0;
    // The parameter id is passed where other properties take an element. The reply keeps the
    // array's order, which matters because a string's position is what ties it to a value of the
    // parameter.
    cf::CFRef<CFArrayRef> owned = copyAuArrayProperty(
        unit, kAudioUnitProperty_ParameterValueStrings, in.record.paramId, status);
    // Without an array the answer is just the status set by the call above, with no list of
    // strings.
    if (!owned) {
        return {status};
    }
    AuValueStrings reply;
    // Readers stop at kMaxNameListEntries.
    const CFIndex count = std::min<CFIndex>(CFArrayGetCount(owned.get()), kMaxNameListEntries);
    for (CFIndex i = 0; i < count; ++i) {
        reply.values.push_back(cf::toStdString(CFArrayGetValueAtIndex(owned.get(), i)));
    }
    return {status, std::move(reply)};
}

} // namespace kelvarine
