#pragma once

#include <dlfcn.h>

// The SDK's headers are not written for our warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

/** A small VST3 host made of the SDK's interfaces, for checks on the built bundle that no packaged
    validator makes: the bundle loaded, its effect's component and controller created from the
    factory and connected, torn down again in order. */
namespace Vst3HostFixtures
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

    inline juce::String toString (const Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    template <typename Interface>
    bool query (FUnknown* from, const TUID iid, Released<Interface>& to)
    {
        return from != nullptr && from->queryInterface (iid, to.out()) == kResultOk && to.object != nullptr;
    }

    /** The bundle's module, loaded for as long as this lives. */
    class Module
    {
    public:
        explicit Module (const char* path)
        {
            handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
            {
                problem = juce::String ("cannot load ") + path + ": " + juce::String (dlerror());
                return;
            }

            entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
            exit = reinterpret_cast<ModuleExit> (dlsym (handle, "ModuleExit"));
            getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));

            if (entry == nullptr || exit == nullptr || getFactory == nullptr)
                problem = "the bundle lacks the VST3 entry points";
            else if (! entry (handle))
                problem = "ModuleEntry failed";
            else
                entered = true;
        }

        ~Module()
        {
            if (entered)
                exit();
            if (handle != nullptr)
                dlclose (handle);
        }

        /** Empty when the module is ready. */
        juce::String problem;

        IPluginFactory* factory() const { return getFactory(); }

    private:
        using ModuleEntry = bool (*) (void*);
        using ModuleExit = bool (*)();
        using GetFactory = IPluginFactory* (*)();

        void* handle = nullptr;
        ModuleEntry entry = nullptr;
        ModuleExit exit = nullptr;
        GetFactory getFactory = nullptr;
        bool entered = false;
    };

    /** The effect's component and controller, initialised and connected; check ready() first. */
    class Effect
    {
    public:
        explicit Effect (const Module& module)
        {
            factory.object = module.factory();
            if (factory.object == nullptr)
                return;

            PClassInfo effectClass {};
            bool found = false;
            for (int32 index = 0; index < factory->countClasses() && ! found; ++index)
                found = factory->getClassInfo (index, &effectClass) == kResultOk
                        && std::strcmp (effectClass.category, kVstAudioEffectClass) == 0;

            if (! found
                || factory->createInstance (effectClass.cid, reinterpret_cast<FIDString> (Vst::IComponent_iid), component.out()) != kResultOk
                || component->initialize (nullptr) != kResultOk)
                return;

            TUID controllerId {};
            if (component->getControllerClassId (controllerId) != kResultOk
                || factory->createInstance (controllerId, reinterpret_cast<FIDString> (Vst::IEditController_iid), controller.out()) != kResultOk
                || controller->initialize (nullptr) != kResultOk
                || ! query (component.object, Vst::IConnectionPoint_iid, componentPoint)
                || ! query (controller.object, Vst::IConnectionPoint_iid, controllerPoint))
                return;

            componentPoint->connect (controllerPoint.object);
            controllerPoint->connect (componentPoint.object);
            connected = true;
        }

        ~Effect()
        {
            if (connected)
            {
                controllerPoint->disconnect (componentPoint.object);
                componentPoint->disconnect (controllerPoint.object);
            }
            if (controller.object != nullptr)
                controller->terminate();
            if (component.object != nullptr)
                component->terminate();
        }

        bool ready() const { return connected; }

        Released<IPluginFactory> factory;
        Released<Vst::IComponent> component;
        Released<Vst::IEditController> controller;
        Released<Vst::IConnectionPoint> componentPoint, controllerPoint;

    private:
        bool connected = false;
    };
}
