/*
 * Loads a VST3 module, creates its first audio effect and offers the pieces a test needs to run it
 * or to save and restore its state. Module must outlive Effect, since the effect's code and
 * factory come from it, and each has to be checked after construction: problem must be empty, then
 * ready() true. Interface pointers are held in Released, which gives the reference back on
 * destruction, so declaration order decides release order. State passes through MemoryStream,
 * which componentState fills and restoreState reads twice.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

// The SDK's headers are not written for our warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

/** A small VST3 host made of the SDK's interfaces, for checks on the built bundle: the bundle loaded,
    its effect's component and controller created from the factory and connected, torn down again in
    order. It needs neither JUCE nor GoogleTest, so that the conformance program built from it also
    builds for Windows (tests/vst3_conformance). */
namespace Vst3HostFixtures
{
    using namespace Steinberg;

    // Owns one reference to a VST3 object and releases it when it goes out of scope. It never adds
    // a reference, so the pointer put into it must already carry one.
    template <typename Interface>
    struct Released
    {
        Released() = default;
        // A copy would release the same reference twice.
        Released (const Released&) = delete;
        Released& operator= (const Released&) = delete;
        ~Released() { reset(); }

        void reset()
        {
            if (object != nullptr)
                object->release();
            object = nullptr;
        }

        Interface* object = nullptr;
        Interface* operator->() const { return object; }
        // For calls that return an interface through a void**. The pointer is overwritten without
        // a release, so the holder should be empty or reset() first.
        void** out() { return reinterpret_cast<void**> (&object); }
    };

    /** UTF-8 from the SDK's UTF-16 strings. */
    inline std::string toString (const Vst::TChar* text)
    {
        std::string result;
        // Runs up to the terminating zero, which the text must have.
        for (size_t i = 0; text[i] != 0; ++i)
        {
            uint32 code = (uint16) text[i];
            // Joins a surrogate pair into one code point and steps over its second half: 0xd83d
            // 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. Looking one unit ahead stays within
            // the text, as the current unit is not the terminator.
            if (code >= 0xd800 && code < 0xdc00 && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000)
                code = 0x10000 + ((code - 0xd800) << 10) + ((uint32) (uint16) text[++i] - 0xdc00);

            // The code point's size decides the number of bytes, with six bits in each following
            // byte: 0xb0, the degree sign, becomes 0xc2 0xb0, and 0x1f600 becomes 0xf0 0x9f 0x98
            // 0x80.
            if (code < 0x80)
                result += (char) code;
            else if (code < 0x800)
                result += { (char) (0xc0 | (code >> 6)), (char) (0x80 | (code & 0x3f)) };
            else if (code < 0x10000)
                result += { (char) (0xe0 | (code >> 12)), (char) (0x80 | ((code >> 6) & 0x3f)), (char) (0x80 | (code & 0x3f)) };
            else
                result += { (char) (0xf0 | (code >> 18)), (char) (0x80 | ((code >> 12) & 0x3f)),
                            (char) (0x80 | ((code >> 6) & 0x3f)), (char) (0x80 | (code & 0x3f)) };
        }
        return result;
    }

    // A successful queryInterface hands over a reference, which the Released then owns. A null
    // source counts as a failed query, so callers need no check of their own.
    template <typename Interface>
    bool query (FUnknown* from, const TUID iid, Released<Interface>& to)
    {
        return from != nullptr && from->queryInterface (iid, to.out()) == kResultOk && to.object != nullptr;
    }

    /** A realtime block of 32-bit samples on one input and one output bus, as hosts hand it over. */
    inline Vst::ProcessData realtimeBlock (int32 numSamples, Vst::AudioBusBuffers& inputBus, Vst::AudioBusBuffers& outputBus,
                                           Vst::IParameterChanges* changes)
    {
        // Zeroed first, so the fields not set below, such as events, output parameter changes and
        // process context, are null for the plug-in. The block only points to the buses and
        // changes, which must outlive the process call.
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = changes;
        return data;
    }

    /** The bundle's module, loaded for as long as this lives. */
    class Module
    {
    public:
        /** The path of the module's binary (on Linux QV7R.vst3/Contents/x86_64-linux/QV7R.so). */
        explicit Module (const char* path)
        {
           #ifdef _WIN32
            handle = LoadLibraryA (path);
            if (handle == nullptr)
            {
                problem = std::string ("cannot load ") + path + ": error " + std::to_string (GetLastError());
                return;
            }

            // Windows modules may have no entry functions; the factory is all a host needs.
            // Through void*, as FARPROC's own type is not the functions'.
            entry = reinterpret_cast<ModuleEntry> (reinterpret_cast<void*> (GetProcAddress (handle, "InitDll")));
            exit = reinterpret_cast<ModuleExit> (reinterpret_cast<void*> (GetProcAddress (handle, "ExitDll")));
            getFactory = reinterpret_cast<GetFactory> (reinterpret_cast<void*> (GetProcAddress (handle, "GetPluginFactory")));

            // A module without InitDll counts as entered too; only an InitDll that returns false
            // is a failure.
            if (getFactory == nullptr)
                problem = "the module lacks GetPluginFactory";
            else if (entry != nullptr && ! entry())
                problem = "InitDll failed";
            else
                entered = true;
           #else
            // RTLD_NOW resolves the symbols at once, so an unresolved one is reported here instead
            // of in the middle of a check. RTLD_LOCAL keeps the module's symbols from serving
            // libraries loaded later.
            handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
            {
                problem = std::string ("cannot load ") + path + ": " + dlerror();
                return;
            }

            entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
            exit = reinterpret_cast<ModuleExit> (dlsym (handle, "ModuleExit"));
            getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));

            // On this branch all three functions are required, and the entry function receives the
            // handle from dlopen.
            if (entry == nullptr || exit == nullptr || getFactory == nullptr)
                problem = "the bundle lacks the VST3 entry points";
            else if (! entry (handle))
                problem = "ModuleEntry failed";
            else
                entered = true;
           #endif
        }

        ~Module()
        {
            // The exit function runs only after a successful entry, and before the unload, as its
            // code lies in the module itself.
            if (entered && exit != nullptr)
                exit();
           #ifdef _WIN32
            if (handle != nullptr)
                FreeLibrary (handle);
           #else
            if (handle != nullptr)
                dlclose (handle);
           #endif
        }

        // A copy would run the exit function and unload the module a second time.
        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;

        /** Empty when the module is ready. */
        std::string problem;

        // Valid only while problem is empty, as a failed load leaves getFactory null. Effect keeps
        // the result in a Released, which gives the reference back.
        IPluginFactory* factory() const { return getFactory(); }

    private:
        using ModuleExit = bool (*)();
        using GetFactory = IPluginFactory* (*)();

       #ifdef _WIN32
        using ModuleEntry = bool (*)();
        HMODULE handle = nullptr;
       #else
        using ModuleEntry = bool (*) (void*);
        void* handle = nullptr;
       #endif
        ModuleEntry entry = nullptr;
        ModuleExit exit = nullptr;
        GetFactory getFactory = nullptr;
        // Tells the destructor whether the exit function is owed; a non-null handle alone does
        // not, since entry may have failed after loading.
        bool entered = false;
    };

    /** The effect's component and controller, initialised and connected; check ready() first. */
    class Effect
    {
    public:
        // Each step depends on the one before it. An early return leaves connected false, and the
        // destructor then cleans up whatever was created so far.
        explicit Effect (const Module& module)
        {
            factory.object = module.factory();
            if (factory.object == nullptr)
                return;

            PClassInfo effectClass {};
            bool found = false;
            // Stops at the first class of the audio effect category, so effectClass still
            // describes that class after the loop.
            for (int32 index = 0; index < factory->countClasses() && ! found; ++index)
                found = factory->getClassInfo (index, &effectClass) == kResultOk
                        && std::strcmp (effectClass.category, kVstAudioEffectClass) == 0;

            // The order of the conditions is the order of the calls: the component is created,
            // then initialised without a host context, and a failure skips the rest. The cast is
            // needed because createInstance takes the interface id's raw bytes as an FIDString.
            if (! found
                || factory->createInstance (effectClass.cid, reinterpret_cast<FIDString> (Vst::IComponent_iid), component.out()) != kResultOk
                || component->initialize (nullptr) != kResultOk)
                return;

            // The component names the class of its controller, which is then created as a separate
            // object. Both must offer a connection point, otherwise the effect is not ready.
            TUID controllerId {};
            if (component->getControllerClassId (controllerId) != kResultOk
                || factory->createInstance (controllerId, reinterpret_cast<FIDString> (Vst::IEditController_iid), controller.out()) != kResultOk
                || controller->initialize (nullptr) != kResultOk
                || ! query (component.object, Vst::IConnectionPoint_iid, componentPoint)
                || ! query (controller.object, Vst::IConnectionPoint_iid, controllerPoint))
                return;

            // Connected in both directions, so that either side can send messages to the other.
            componentPoint->connect (controllerPoint.object);
            controllerPoint->connect (componentPoint.object);
            connected = true;
        }

        ~Effect()
        {
            // The two sides are parted before either is terminated, so neither is left connected
            // to a terminated peer. The null checks below serve a constructor that returned early.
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

        Effect (const Effect&) = delete;
        Effect& operator= (const Effect&) = delete;

        bool ready() const { return connected; }

        // Members are released in reverse order of declaration: the connection points first, then
        // controller and component, and the factory last.
        Released<IPluginFactory> factory;
        Released<Vst::IComponent> component;
        Released<Vst::IEditController> controller;
        Released<Vst::IConnectionPoint> componentPoint, controllerPoint;

    private:
        bool connected = false;
    };

    /** A growable memory stream, as hosts hand the state over. */
    class MemoryStream final : public IBStream, public ISizeableStream
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            *object = nullptr;
            // Both bases derive from FUnknown, so a request for FUnknown is answered through
            // IBStream each time, which gives the stream one identity. The casts pick the base
            // whose function table the caller expects.
            if (FUnknownPrivate::iidEqual (requested, IBStream_iid) || FUnknownPrivate::iidEqual (requested, FUnknown_iid))
                *object = static_cast<IBStream*> (this);
            else if (FUnknownPrivate::iidEqual (requested, ISizeableStream_iid))
                *object = static_cast<ISizeableStream*> (this);
            return *object != nullptr ? kResultOk : kNoInterface;
        }

        // Lives on the host's stack; the plug-in only borrows it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        MemoryStream() = default;
        // Reading starts at the first byte, as the position begins at 0.
        explicit MemoryStream (std::vector<char> contents) : bytes (std::move (contents)) {}

        const std::vector<char>& data() const { return bytes; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            // Cuts the request to what is left: with 10 bytes, position 8 and 4 requested, 2 are
            // copied. A position beyond the end makes available negative and the count 0. A short
            // read still returns kResultOk, so the reader has to look at numBytesRead.
            const auto available = (int64) bytes.size() - position;
            const auto count = (int32) std::max<int64> (0, std::min<int64> (numBytes, available));
            if (count > 0)
                std::memcpy (buffer, bytes.data() + position, (size_t) count);
            position += count;
            if (numBytesRead != nullptr)
                *numBytesRead = count;
            return kResultOk;
        }
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;
            // Grows only when the write reaches past the end, so earlier bytes can be overwritten
            // in place: 4 bytes at position 8 turn a size of 10 into 12. After a seek beyond the
            // end, the gap is filled with zeros.
            if ((size_t) position + (size_t) numBytes > bytes.size())
                bytes.resize ((size_t) position + (size_t) numBytes);
            std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
            position += numBytes;
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return kResultOk;
        }
        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // Any mode other than set or current counts from the end, so -4 in a stream of 10
            // bytes leads to 6.
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();
            // A target before the start is refused and the position stays as it was; one beyond
            // the end is accepted.
            if (base + pos < 0)
                return kInvalidArgument;
            position = base + pos;
            if (result != nullptr)
                *result = position;
            return kResultOk;
        }
        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;
            *pos = position;
            return kResultOk;
        }
        tresult PLUGIN_API getStreamSize (int64& size) override { size = (int64) bytes.size(); return kResultOk; }
        // The position is left alone, even when it now lies beyond the end; read() then delivers 0
        // bytes.
        tresult PLUGIN_API setStreamSize (int64 size) override { bytes.resize ((size_t) size); return kResultOk; }

    private:
        std::vector<char> bytes;
        int64 position = 0;
    };

    /** The component's state, as its getState writes it for the host's project; empty when it fails. */
    inline std::vector<char> componentState (Effect& effect)
    {
        MemoryStream stream;
        // The bytes are copied out, so the result outlives the local stream.
        return effect.component->getState (&stream) == kResultOk ? stream.data() : std::vector<char>();
    }

    /** Reopens a saved project as hosts do: the component reads its state, then the controller reads the same
        bytes to show the values. True when the component took them (JUCE's controller answers
        kNotImplemented from the SDK's base class even when it has read them). */
    inline bool restoreState (Effect& effect, const std::vector<char>& state)
    {
        // Two streams, because each keeps its own position; after the component's read, a shared
        // one would no longer stand at the start for the controller.
        MemoryStream forComponent (state), forController (state);
        const auto taken = effect.component->setState (&forComponent) == kResultOk;
        effect.controller->setComponentState (&forController);
        return taken;
    }
}
