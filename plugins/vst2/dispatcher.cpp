// BridgeVst2Plugin's dispatcher: the table of the DAW's opcodes, each handed to the role that
// answers it (session.cpp the life and identity, setup.cpp the set-up, parameters.cpp the
// parameters, state.cpp the chunk and programs, editor.cpp the editor, audio.cpp the MIDI
// queue). Opcodes not listed answer 0.
#include "plugins/vst2/bridge_plugin.h"

namespace kelvarine {

// The DAW's main thread (effProcessEvents and a few queries may come from its audio thread).
VstIntPtr BridgeVst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                     float opt) {
    if (opcode != effClose) {
        serviceMainQueue();
        sendParamChangesWhileIdle();
    }
    switch (opcode) {
    // life and identity
    case effOpen:
        ensureHostStarted();
        return 0;
    case effClose:
        delete this;
        return 0;
    case effGetPlugCategory:
        return category();
    case effGetEffectName:
        return copyIdentityText(manifest_.pluginName, ptr, kVstMaxEffectNameLen);
    case effGetVendorString:
        return copyIdentityText(manifest_.vendor, ptr, kVstMaxVendorStrLen);
    case effGetProductString:
        return copyIdentityText(manifest_.pluginName, ptr, kVstMaxProductStrLen);
    case effGetVendorVersion:
        return manifest_.vst2Version;
    case effGetVstVersion:
        return kVstVersion;
    case effCanDo:
        return canDo(static_cast<const char*>(ptr));
    case effGetNumMidiInputChannels:
        return midiInputChannels();
    // set-up
    case effSetSampleRate:
        return setSampleRate(opt);
    case effSetBlockSize:
        return setBlockSize(value);
    case effSetProcessPrecision:
        return setProcessPrecision(value);
    case effMainsChanged:
        return setMains(value != 0);
    case effStartProcess:
    case effStopProcess:
        return setProcessing(opcode == effStartProcess);
    case effGetTailSize:
        return tailSamples_.load();
    // parameters
    case effGetParamName:
        return getParamName(index, ptr);
    case effGetParamLabel:
        return getParamText(Vst2ParamToStringRequest::kLabel, index, ptr);
    case effGetParamDisplay:
        return getParamText(0, index, ptr);
    case effCanBeAutomated:
        return canBeAutomated(index);
    case effString2Parameter:
        return setParamFromText(index, ptr);
    // state and programs
    case effGetChunk:
        return getChunk(index != 0, ptr);
    case effSetChunk:
        return setChunk(index != 0, ptr, value);
    case effSetProgram:
        return setProgram(value);
    case effBeginSetProgram:
        return beginSetProgram();
    case effEndSetProgram:
        return endSetProgram();
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        return setProgramName(ptr);
    case effGetProgramName:
        return getProgramName(-1, ptr);
    case effGetProgramNameIndexed:
        return getProgramName(index, ptr);
    // editor
    case effEditGetRect:
        return getEditorRect(ptr);
    case effEditOpen:
        return openEditor(ptr);
    case effEditClose:
        closeEditor();
        return 0;
    // audio
    case effProcessEvents:
        return queueMidi(ptr);
    default:
        return 0; // editor idle included: the host drives the hosted editor itself
    }
}

} // namespace kelvarine
