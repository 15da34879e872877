#pragma once

#include <dlfcn.h>

// The SDK's headers are not written for our warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ibstream.h>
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

    /** A host's state stream in memory: what a component's getState writes, and what setState and
        setComponentState read back from the start. */
    class MemoryStream final : public IBStream
    {
    public:
        MemoryStream() = default;
        explicit MemoryStream (const juce::MemoryBlock& content) : bytes (content) {}

        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            if (FUnknownPrivate::iidEqual (requested, IBStream_iid) || FUnknownPrivate::iidEqual (requested, FUnknown_iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // Lives on the test's stack; the plug-in only borrows it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto count = (size_t) juce::jlimit ((int64) 0, (int64) bytes.getSize() - position, (int64) numBytes);
            if (count > 0)
                std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, count);

            position += (int64) count;
            if (numBytesRead != nullptr)
                *numBytesRead = (int32) count;

            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;

            if ((size_t) position + (size_t) numBytes > bytes.getSize())
                bytes.setSize ((size_t) position + (size_t) numBytes, true);

            if (numBytes > 0)
                std::memcpy (static_cast<char*> (bytes.getData()) + position, buffer, (size_t) numBytes);

            position += numBytes;
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
        {
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.getSize();
            if (base + offset < 0 || base + offset > (int64) bytes.getSize())
                return kInvalidArgument;

            position = base + offset;
            if (result != nullptr)
                *result = position;

            return kResultTrue;
        }

        tresult PLUGIN_API tell (int64* result) override
        {
            if (result == nullptr)
                return kInvalidArgument;

            *result = position;
            return kResultOk;
        }

        juce::MemoryBlock bytes;

    private:
        int64 position = 0;
    };

    /** The component's state, as its getState writes it for the host's project; empty when it fails. */
    inline juce::MemoryBlock componentState (Effect& effect)
    {
        MemoryStream stream;
        return effect.component->getState (&stream) == kResultOk ? stream.bytes : juce::MemoryBlock();
    }

    /** Reopens a saved project as hosts do: the component reads its state, then the controller reads the same
        bytes to show the values. True when the component took them (JUCE's controller answers
        kNotImplemented from the SDK's base class even when it has read them). */
    inline bool restoreState (Effect& effect, const juce::MemoryBlock& state)
    {
        MemoryStream forComponent (state), forController (state);
        const auto taken = effect.component->setState (&forComponent) == kResultOk;
        effect.controller->setComponentState (&forController);
        return taken;
    }
}
