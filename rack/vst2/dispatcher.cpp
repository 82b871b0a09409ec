// BridgeRackVst2Plugin's dispatcher: the table of the DAW's opcodes, each handed to the role
// that answers it (session.cpp the life and identity, setup.cpp the set-up, state.cpp the chunk
// and program, editor.cpp the editor, audio.cpp the MIDI queue). Opcodes not listed answer 0.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include "plugins/common/host_notices.h"

namespace kelvarine {
namespace {

constexpr VstInt32 kRackMidiChannels = 16;

} // namespace

// The DAW's main thread (effProcessEvents usually from its audio thread).
VstIntPtr BridgeRackVst2Plugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                         void* ptr, float opt) {
    (void)index;
    if (opcode != effProcessEvents) {
        serviceMainQueue();
    }
    switch (opcode) {
    // life and identity
    case effClose:
        close();
        return 0;
    case effGetPlugCategory:
        return category();
    case effGetEffectName:
        return copyVst2Text(role_.name, ptr, kVstMaxEffectNameLen);
    case effGetVendorString:
        return copyVst2Text(kVendor, ptr, kVstMaxVendorStrLen);
    case effGetProductString:
        return copyVst2Text(role_.name, ptr, kVstMaxProductStrLen);
    case effGetVendorVersion:
        return kVersion;
    case effGetVstVersion:
        return kVstVersion;
    case effCanDo:
        return canDo(static_cast<const char*>(ptr));
    case effGetNumMidiInputChannels:
        return kRackMidiChannels;
    // set-up
    case effSetSampleRate:
        return setSampleRate(opt);
    case effSetBlockSize:
        return setBlockSize(value);
    case effMainsChanged:
        return setProcessing(value != 0);
    case effStartProcess:
    case effStopProcess:
        return setProcessing(opcode == effStartProcess);
    case effSetBypass:
        return setBypass(value != 0);
    case effGetTailSize:
        return tailSamples();
    // state and program
    case effGetChunk:
        return getChunk(static_cast<void**>(ptr));
    case effSetChunk:
        return setChunk(ptr, value);
    case effGetProgramName:
    case effGetProgramNameIndexed:
        return getProgramName(ptr);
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
        return 0;
    }
}

} // namespace kelvarine
