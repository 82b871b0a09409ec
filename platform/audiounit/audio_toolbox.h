// The whole Audio Unit v2 stand-in in one include.
#pragma once

#include "platform/audiounit/au_listener.h"
#include "platform/audiounit/audio_component.h"
#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/audio_unit_properties.h"
#include "platform/audiounit/core_audio_types.h"
#include "platform/audiounit/music_device.h"
