// The check of a hand-written VST 3 object's FUnknown, for the host's and the wrapper's objects
// alike: every id it answers hands out the face it should and adds one reference, every other
// id of the table is refused with a null pointer and no reference, and a null out-pointer is
// refused.
#pragma once

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvarine::test {

// An interface id by name.
struct ComId {
    std::string name;
    Steinberg::FUID id;
};

// The interface ids of the SDK that our objects of either end answer, and two that none does.
inline std::vector<ComId> sdkComIds() {
    using namespace Steinberg;
    return {
        {"FUnknown", FUnknown::iid},
        {"IPluginBase", IPluginBase::iid},
        {"IPluginFactory", IPluginFactory::iid},
        {"IPluginFactory2", IPluginFactory2::iid},
        {"IPluginFactory3", IPluginFactory3::iid},
        {"IComponent", Vst::IComponent::iid},
        {"IAudioProcessor", Vst::IAudioProcessor::iid},
        {"IProcessContextRequirements", Vst::IProcessContextRequirements::iid},
        {"IEditController", Vst::IEditController::iid},
        {"IEditController2", Vst::IEditController2::iid},
        {"IConnectionPoint", Vst::IConnectionPoint::iid},
        {"IComponentHandler", Vst::IComponentHandler::iid},
        {"IComponentHandler2", Vst::IComponentHandler2::iid},
        {"IEventList", Vst::IEventList::iid},
        {"IParamValueQueue", Vst::IParamValueQueue::iid},
        {"IParameterChanges", Vst::IParameterChanges::iid},
        {"IPlugView", IPlugView::iid},
        {"IPlugFrame", IPlugFrame::iid},
        {"IEventHandler", Linux::IEventHandler::iid},
        {"ITimerHandler", Linux::ITimerHandler::iid},
        {"IRunLoop", Linux::IRunLoop::iid},
        {"IMessage", Vst::IMessage::iid},
        {"IUnitInfo", Vst::IUnitInfo::iid},
    };
}

// One object and the ids it answers. Faces are numbered per object: ids with the same number
// must hand out the same pointer, ids with different numbers different ones; `known` holds
// the pointers expected for some of the numbers.
struct ComObjectCase {
    std::string name;
    Steinberg::FUnknown* object = nullptr; // any of its faces
    // Each answer adds a reference that the face's release takes back; an object the host owns
    // outright counts nothing.
    bool counted = true;
    std::map<std::string, int> answers; // id name -> face number
    std::map<int, const void*> known;
};

// The current reference count of a counted object.
inline Steinberg::uint32 referencesOf(Steinberg::FUnknown* object) {
    const Steinberg::uint32 count = object->addRef() - 1;
    object->release();
    return count;
}

// Checks one object against the ids of the table (each answer's and each refusal's id must be
// in it).
inline void expectComInterfaces(const ComObjectCase& c, const std::vector<ComId>& ids) {
    using namespace Steinberg;
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.object, nullptr);
    EXPECT_EQ(c.object->queryInterface(FUnknown::iid, nullptr), kInvalidArgument);

    const uint32 references = c.counted ? referencesOf(c.object) : 0;
    std::map<int, void*> faces;
    std::size_t answered = 0;
    for (const ComId& id : ids) {
        SCOPED_TRACE(id.name);
        const auto answer = c.answers.find(id.name);
        void* obj = &faces; // anything but null: a refusal must clear it
        const tresult result = c.object->queryInterface(id.id.toTUID(), &obj);
        if (answer == c.answers.end()) {
            EXPECT_EQ(result, kNoInterface);
            EXPECT_EQ(obj, nullptr);
        } else {
            ++answered;
            ASSERT_EQ(result, kResultOk);
            ASSERT_NE(obj, nullptr);
            const auto [face, first] = faces.emplace(answer->second, obj);
            EXPECT_EQ(obj, face->second) << "face " << answer->second;
            const auto known = c.known.find(answer->second);
            if (known != c.known.end()) {
                EXPECT_EQ(obj, known->second) << "face " << answer->second;
            }
            auto* unknown = static_cast<FUnknown*>(obj);
            if (c.counted) {
                EXPECT_EQ(referencesOf(c.object), references + 1);
                EXPECT_EQ(unknown->release(), references);
            } else {
                unknown->release();
            }
        }
        if (c.counted) {
            EXPECT_EQ(referencesOf(c.object), references);
        }
    }
    EXPECT_EQ(answered, c.answers.size()) << "an answer's id is not in the table";
    for (const auto& [number, face] : faces) {
        for (const auto& [other, otherFace] : faces) {
            if (other != number) {
                EXPECT_NE(face, otherFace) << "faces " << number << " and " << other;
            }
        }
    }
}

} // namespace kelvarine::test
