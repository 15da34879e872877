#include <gtest/gtest.h>

#include <dlfcn.h>

// The SDK's headers are not written for our warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <juce_core/juce_core.h>

// Steinberg's validator is not packaged for Debian, so this host makes its program-list check on the built
// bundle: component and controller created from the factory and connected, then every program of every
// list the units name must have a name. (JUCE's wrapper lists the processor's programs there.)
namespace
{
    using namespace Steinberg;

    template <typename Interface>
    struct Released
    {
        Interface* object = nullptr;
        ~Released() { if (object != nullptr) object->release(); }
        Interface* operator->() const { return object; }
        void** out() { return reinterpret_cast<void**> (&object); }
    };

    juce::String toString (const Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    template <typename Interface>
    bool query (FUnknown* from, const TUID iid, Released<Interface>& to)
    {
        return from != nullptr && from->queryInterface (iid, to.out()) == kResultOk && to.object != nullptr;
    }
}

TEST (Vst3Host_RealHost, EveryProgramOfTheBundleHasAName)
{
    auto* module = dlopen (QV7R_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << "cannot load " << QV7R_VST3_BINARY << ": " << dlerror();

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExit> (dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr) << "the bundle lacks the VST3 entry points";
    ASSERT_TRUE (entry (module));

    {
        Released<IPluginFactory> factory { getFactory() };
        ASSERT_NE (factory.object, nullptr);

        PClassInfo effectClass {};
        bool found = false;
        for (int32 index = 0; index < factory->countClasses() && ! found; ++index)
            found = factory->getClassInfo (index, &effectClass) == kResultOk
                    && std::strcmp (effectClass.category, kVstAudioEffectClass) == 0;
        ASSERT_TRUE (found) << "the factory offers no audio effect";

        Released<Vst::IComponent> component;
        ASSERT_EQ (factory->createInstance (effectClass.cid, reinterpret_cast<FIDString> (Vst::IComponent_iid), component.out()), kResultOk);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        TUID controllerId {};
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        Released<Vst::IEditController> controller;
        ASSERT_EQ (factory->createInstance (controllerId, reinterpret_cast<FIDString> (Vst::IEditController_iid), controller.out()), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        Released<Vst::IConnectionPoint> componentPoint, controllerPoint;
        ASSERT_TRUE (query (component.object, Vst::IConnectionPoint_iid, componentPoint));
        ASSERT_TRUE (query (controller.object, Vst::IConnectionPoint_iid, controllerPoint));
        componentPoint->connect (controllerPoint.object);
        controllerPoint->connect (componentPoint.object);

        Released<Vst::IUnitInfo> units;
        ASSERT_TRUE (query (controller.object, Vst::IUnitInfo_iid, units)) << "the controller offers no unit information";

        juce::StringArray programNames;
        for (int32 list = 0; list < units->getProgramListCount(); ++list)
        {
            Vst::ProgramListInfo listInfo {};
            ASSERT_EQ (units->getProgramListInfo (list, listInfo), kResultOk);

            for (int32 program = 0; program < listInfo.programCount; ++program)
            {
                Vst::String128 name {};
                ASSERT_EQ (units->getProgramName (listInfo.id, program, name), kResultOk);
                EXPECT_TRUE (toString (name).isNotEmpty()) << "Programlist " << list << "->Program " << program << ": has no name";
                programNames.add (toString (name));
            }
        }

        EXPECT_EQ (programNames.joinIntoString (", "), "Default") << "one program, named like the default preset";

        controllerPoint->disconnect (componentPoint.object);
        componentPoint->disconnect (controllerPoint.object);
        controller->terminate();
        component->terminate();
    }

    exit();
    dlclose (module);
}
