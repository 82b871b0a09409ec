/*
 * Turns a control-frame message word into the text of its catalogue constant. The word is first
 * stripped of its response bit, so one switch over the ids from core/messages.h serves requests,
 * responses and events. Nothing is stored or allocated, so calls need no order and may overlap on
 * several threads.
 */
#include "core/messages.h"

namespace kelvarine {

// The result points to a string literal: it stays valid for the whole run and must not be freed.
// Test for nullptr before formatting it as text.
const char* messageName(uint32_t word) {
    if (isResponseWord(word)) {
        // The case labels are bare ids, so the bit has to go first: 0x80000001 becomes 1 and
        // yields "REQ_INIT". A request and its response thus get the same text; a log that must
        // tell them apart has to check the word itself.
        word &= ~kResponseBit;
    }
    // The ids are uint32_t constants, not an enum, so no compiler warning points out an id without
    // a case: add one here with each new id. Two ids of equal value would be duplicate labels and
    // fail to compile.
    switch (word) {
    case REQ_INIT:
        return "REQ_INIT";
    case REQ_SHUTDOWN:
        return "REQ_SHUTDOWN";
    case REQ_SETUP_PROCESSING:
        return "REQ_SETUP_PROCESSING";
    case REQ_SET_BUS_ARRANGEMENTS:
        return "REQ_SET_BUS_ARRANGEMENTS";
    case REQ_ACTIVATE_BUS:
        return "REQ_ACTIVATE_BUS";
    case REQ_SET_ACTIVE:
        return "REQ_SET_ACTIVE";
    case REQ_SET_PROCESSING:
        return "REQ_SET_PROCESSING";
    case REQ_GET_STATE:
        return "REQ_GET_STATE";
    case REQ_SET_STATE:
        return "REQ_SET_STATE";
    case REQ_GET_CONTROLLER_STATE:
        return "REQ_GET_CONTROLLER_STATE";
    case REQ_SET_CONTROLLER_STATE:
        return "REQ_SET_CONTROLLER_STATE";
    case REQ_SET_PARAM:
        return "REQ_SET_PARAM";
    case REQ_GET_PARAM:
        return "REQ_GET_PARAM";
    case REQ_PARAM_TO_STRING:
        return "REQ_PARAM_TO_STRING";
    case REQ_STRING_TO_PARAM:
        return "REQ_STRING_TO_PARAM";
    case REQ_PARAM_TO_PLAIN:
        return "REQ_PARAM_TO_PLAIN";
    case REQ_PLAIN_TO_PARAM:
        return "REQ_PLAIN_TO_PARAM";
    case REQ_VIEW_CREATE:
        return "REQ_VIEW_CREATE";
    case REQ_VIEW_DESTROY:
        return "REQ_VIEW_DESTROY";
    case REQ_VIEW_SYNC_RECT:
        return "REQ_VIEW_SYNC_RECT";
    case REQ_VIEW_SET_SIZE:
        return "REQ_VIEW_SET_SIZE";
    case REQ_VIEW_GET_SIZE:
        return "REQ_VIEW_GET_SIZE";
    case REQ_SET_PROGRAM:
        return "REQ_SET_PROGRAM";
    case REQ_GET_PROGRAM:
        return "REQ_GET_PROGRAM";
    case REQ_GET_PROGRAM_NAME:
        return "REQ_GET_PROGRAM_NAME";
    case REQ_SET_PROGRAM_NAME:
        return "REQ_SET_PROGRAM_NAME";
    case REQ_GET_PARAM_LIST:
        return "REQ_GET_PARAM_LIST";
    case REQ_PING:
        return "REQ_PING";
    case REQ_VIEW_ATTACH:
        return "REQ_VIEW_ATTACH";
    case REQ_GET_PARAM_VALUES:
        return "REQ_GET_PARAM_VALUES";
    case REQ_AU_INITIALIZE:
        return "REQ_AU_INITIALIZE";
    case REQ_AU_UNINITIALIZE:
        return "REQ_AU_UNINITIALIZE";
    case REQ_AU_RESET:
        return "REQ_AU_RESET";
    case REQ_AU_SET_STREAM_FORMAT:
        return "REQ_AU_SET_STREAM_FORMAT";
    case REQ_AU_GET_CLASS_INFO:
        return "REQ_AU_GET_CLASS_INFO";
    case REQ_AU_SET_CLASS_INFO:
        return "REQ_AU_SET_CLASS_INFO";
    case REQ_AU_GET_VALUE_STRINGS:
        return "REQ_AU_GET_VALUE_STRINGS";
    case REQ_AU_GET_FACTORY_PRESETS:
        return "REQ_AU_GET_FACTORY_PRESETS";
    case REQ_AU_SET_PRESENT_PRESET:
        return "REQ_AU_SET_PRESENT_PRESET";
    case REQ_AU_SET_BYPASS:
        return "REQ_AU_SET_BYPASS";
    case REQ_AU_SET_ELEMENT_COUNT:
        return "REQ_AU_SET_ELEMENT_COUNT";
    case EVT_BEGIN_EDIT:
        return "EVT_BEGIN_EDIT";
    case EVT_PERFORM_EDIT:
        return "EVT_PERFORM_EDIT";
    case EVT_END_EDIT:
        return "EVT_END_EDIT";
    case EVT_RESTART_COMPONENT:
        return "EVT_RESTART_COMPONENT";
    case EVT_VIEW_RESIZED:
        return "EVT_VIEW_RESIZED";
    case EVT_UPDATE_DISPLAY:
        return "EVT_UPDATE_DISPLAY";
    case EVT_IO_CHANGED:
        return "EVT_IO_CHANGED";
    case EVT_EDITOR_CLOSED:
        return "EVT_EDITOR_CLOSED";
    case EVT_PROPERTY_CHANGED:
        return "EVT_PROPERTY_CHANGED";
    // Gaps in the numbering such as 28, 31 and 46 end here, as does a lone response bit, which
    // leaves 0.
    default:
        return nullptr;
    }
}

} // namespace kelvarine
