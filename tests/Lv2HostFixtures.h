#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
// The atom helpers are C: their pointer casts and NULLs do not suit our C++ warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wparentheses"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

// lv2apply, lilv's own command-line host, refuses plug-ins with atom ports, and JUCE's LV2 wrapper
// always has them (its parameters travel as patch messages). So this is the smallest real host
// on lilv that gives JUCE what it insists on: a URID map, bounded block lengths and a maximum block size.
namespace Lv2HostFixtures
{
    inline constexpr auto pluginUri = "https://marrowtone.audio/plugins/qv7r";

    /** The features this host can give a plug-in. */
    inline const std::set<std::string> hostFeatures { LV2_URID__map, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength };

    class UridMap
    {
    public:
        LV2_URID map (const char* uri)
        {
            auto [it, inserted] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
            return it->second;
        }

        std::string unmap (LV2_URID urid) const
        {
            const auto* uri = unmapped (urid);
            return uri != nullptr ? uri : std::string();
        }

        /** The URI, kept alive by the map; null when the ID was never handed out. */
        const char* unmapped (LV2_URID urid) const
        {
            for (const auto& [uri, id] : ids)
                if (id == urid)
                    return uri.c_str();

            return nullptr;
        }

        LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); } };
        LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle self, LV2_URID urid) { return static_cast<UridMap*> (self)->unmapped (urid); } };

    private:
        std::map<std::string, LV2_URID> ids;
    };

    /** One stereo instance of the bundle, run block by block as a host would. */
    class Lv2Instance
    {
    public:
        /** blockLengthBytes is the width of the host's atom:Int maximum block length: 4 as the LV2 spec
            has it, 8 as Audacity 3.2 passes it. */
        /** withheld lists features the host leaves out, to see the plug-in refuse to start without them. */
        Lv2Instance (double sampleRate, int maxBlockSize, uint32_t blockLengthBytes = sizeof (int32_t),
                     const std::set<std::string>& withheld = {})
            : maxBlock (maxBlockSize), maxBlockWide (maxBlockSize), inBlock (2, maxBlockSize), outBlock (2, maxBlockSize)
        {
            const auto bundlePath = juce::File (QV7R_LV2_BUNDLE_DIR).getFullPathName() + "/";
            bundleUri = lilv_new_file_uri (world, nullptr, bundlePath.toRawUTF8());
            lilv_world_load_bundle (world, bundleUri);
            uri = lilv_new_uri (world, pluginUri);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

            if (plugin == nullptr)
            {
                error = "lilv does not find the plug-in in " + bundlePath;
                return;
            }

            if (! lilv_plugin_verify (plugin))
            {
                error = "lilv finds the plug-in's description incomplete (a name, a binary, a described port at every index)";
                return;
            }

            const LV2_Options_Option options[] {
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), blockLengthBytes, urids.map (LV2_ATOM__Int),
                  blockLengthBytes == sizeof (maxBlockWide) ? (const void*) &maxBlockWide : &maxBlock },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
            const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
            const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            std::vector<const LV2_Feature*> features;

            for (const auto* feature : { &mapFeature, &optionsFeature, &boundedFeature })
                if (withheld.count (feature->URI) == 0)
                    features.push_back (feature);

            features.push_back (nullptr);
            instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

            if (instance == nullptr)
            {
                error = "the plug-in refused to instantiate";
                return;
            }

            lv2_atom_forge_init (&forge, &urids.feature);

            connectPorts();

            if (error.isNotEmpty())
                return;

            lilv_instance_activate (instance);
            active = true;
        }

        ~Lv2Instance()
        {
            if (instance != nullptr)
            {
                if (active)
                    lilv_instance_deactivate (instance);

                lilv_instance_free (instance);
            }

            lilv_node_free (uri);
            lilv_node_free (bundleUri);
            lilv_world_free (world);
        }

        /** The plug-in as lilv found it in the bundle, for questions about its Turtle. */
        const LilvPlugin* description() const { return plugin; }

        /** Runs one block of the buffer, from start, in place. */
        void run (juce::AudioBuffer<float>& buffer, int start, int length)
        {
            for (int channel = 0; channel < 2; ++channel)
                inBlock.copyFrom (channel, 0, buffer, channel, start, length);

            // Samples the plug-in fails to write stay NaN, where a test sees them.
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::fill (outBlock.getWritePointer (channel), std::numeric_limits<float>::quiet_NaN(), maxBlock);

            // The plug-in writes its events into the room the host offers, anew in every block.
            auto* notify = reinterpret_cast<LV2_Atom_Sequence*> (notifyBuffer.data());
            notify->atom.type = urids.map (LV2_ATOM__Chunk);
            notify->atom.size = (uint32_t) (notifyBuffer.size() - sizeof (LV2_Atom));

            lilv_instance_run (instance, (uint32_t) length);

            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, start, outBlock, channel, 0, length);

            clearControlEvents();
        }

        /** Sends a parameter's plain value as a patch:Set message, which the next block receives at frame 0. */
        void sendValue (const std::string& parameterId, float value)
        {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (controlBuffer.data());
            lv2_atom_forge_set_buffer (&forge, controlBuffer.data() + sizeof (LV2_Atom) + sequence->atom.size,
                                       controlBuffer.size() - sizeof (LV2_Atom) - sequence->atom.size);

            // The event is forged behind the events already there, and then counted into the sequence.
            const auto start = forge.offset;
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map ((std::string (pluginUri) + ":" + parameterId).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &frame);
            sequence->atom.size += (uint32_t) lv2_atom_pad_size ((uint32_t) (forge.offset - start));
        }

        /** Sets the value of a control input port, which the next block reads. */
        bool setControl (const char* symbol, float value)
        {
            auto* symbolNode = lilv_new_string (world, symbol);
            const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbolNode);
            lilv_node_free (symbolNode);

            if (port == nullptr)
                return false;

            controls[lilv_port_get_index (plugin, port)] = value;
            return true;
        }

        /** The value of the control output the plug-in reports its latency on. */
        float reportedLatency() const
        {
            const auto index = lilv_plugin_get_latency_port_index (plugin);
            return index < controls.size() ? controls[index] : -1.0f;
        }

        /** Runs one block of silence, so that the plug-in can speak on its notify port. */
        void runSilence()
        {
            juce::AudioBuffer<float> silence (2, maxBlock);
            silence.clear();
            run (silence, 0, maxBlock);
        }

        /** The values the last block told the host, by parameter ID, from its patch:Set messages. */
        std::map<std::string, float> reportedValues()
        {
            std::map<std::string, float> values;
            const auto prefix = std::string (pluginUri) + ":";
            const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*> (notifyBuffer.data());

            for (auto* event = lv2_atom_sequence_begin (&notify->body);
                 ! lv2_atom_sequence_is_end (&notify->body, notify->atom.size, event);
                 event = lv2_atom_sequence_next (event))
            {
                if (event->body.type != urids.map (LV2_ATOM__Object))
                    continue;

                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

                if (object->body.otype != urids.map (LV2_PATCH__Set))
                    continue;

                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property,
                                             urids.map (LV2_PATCH__value), &value, 0);

                if (property == nullptr || property->type != urids.map (LV2_ATOM__URID)
                    || value == nullptr || value->type != urids.map (LV2_ATOM__Float))
                    continue;

                const auto name = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

                if (name.rfind (prefix, 0) == 0)
                    values[name.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }

            return values;
        }

        /** One value the plug-in stores in a saved session, under its key. */
        struct StoredValue
        {
            std::string bytes;
            std::string type;
            uint32_t flags = 0;
        };

        using SavedState = std::map<std::string, StoredValue>;

        /** Saves the plug-in's state through its state interface, as a host saving a session does. */
        SavedState save()
        {
            SavedState saved;
            const auto* state = stateInterface();

            if (state == nullptr)
                return saved;

            savedState = &saved;
            const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
            {
                auto& self = *static_cast<Lv2Instance*> (handle);
                (*self.savedState)[self.urids.unmap (key)] = { std::string (static_cast<const char*> (value), size), self.urids.unmap (type), flags };
                return LV2_STATE_SUCCESS;
            };

            if (state->save (lilv_instance_get_handle (instance), store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr) != LV2_STATE_SUCCESS)
                saved.clear();

            savedState = nullptr;
            return saved;
        }

        /** Restores a saved state through the plug-in's state interface, as a host loading a session does. */
        bool restore (const SavedState& saved)
        {
            const auto* state = stateInterface();

            if (state == nullptr)
                return false;

            stateToRestore = &saved;
            const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto& self = *static_cast<Lv2Instance*> (handle);
                const auto found = self.stateToRestore->find (self.urids.unmap (key));

                if (found == self.stateToRestore->end())
                    return nullptr;

                *size = found->second.bytes.size();
                *type = self.urids.map (found->second.type.c_str());
                *flags = found->second.flags;
                return found->second.bytes.data();
            };

            const auto result = state->restore (lilv_instance_get_handle (instance), retrieve, this, 0, nullptr);
            stateToRestore = nullptr;
            return result == LV2_STATE_SUCCESS;
        }

        /** Restores the processor's state blob, as JUCE's wrapper stores it: base64 text under one key. */
        bool restore (const juce::MemoryBlock& blob)
        {
            const auto text = blob.toBase64Encoding().toStdString();
            return restore (SavedState { { std::string (pluginUri) + ":StateString",
                                           { std::string (text.c_str(), text.size() + 1), LV2_ATOM__String,
                                             LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE } } });
        }

        /** Saves the instance's state as jalv and Ardour do: lilv's snapshot of the plug-in's own state and
            its input ports, written as Turtle (state.ttl and a manifest.ttl) into the folder. */
        bool saveState (const juce::File& folder)
        {
            if (! folder.createDirectory())
                return false;

            const auto path = folder.getFullPathName() + "/";
            const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
            const LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
            const LV2_Feature* features[] { &mapFeature, &unmapFeature, nullptr };

            const auto getValue = [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void*
            {
                return static_cast<Lv2Instance*> (self)->inputControl (symbol, size, type);
            };

            auto* state = lilv_state_new_from_instance (plugin, instance, &urids.feature, nullptr, path.toRawUTF8(), path.toRawUTF8(),
                                                        path.toRawUTF8(), getValue, this,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);

            if (state == nullptr)
                return false;

            const auto result = lilv_state_save (world, &urids.feature, &urids.unmapFeature, state, nullptr,
                                                 path.toRawUTF8(), savedStateFileName);
            lilv_state_free (state);
            return result == 0;
        }

        /** Loads a state file that saveState wrote, as a host reopening the session does. */
        bool loadState (const juce::File& stateFile)
        {
            auto* state = lilv_state_new_from_file (world, &urids.feature, nullptr, stateFile.getFullPathName().toRawUTF8());

            if (state == nullptr)
                return false;

            const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
            const LV2_Feature* features[] { &mapFeature, nullptr };
            lilv_state_restore (state, instance, nullptr, nullptr, 0, features);
            lilv_state_free (state);
            return true;
        }

        static constexpr auto savedStateFileName = "state.ttl";

        juce::String error;

    private:
        /** An input control port's value, for lilv's snapshot; null for any other port. */
        const void* inputControl (const char* symbol, uint32_t* size, uint32_t* type)
        {
            auto* symbolNode = lilv_new_string (world, symbol);
            const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbolNode);
            lilv_node_free (symbolNode);

            if (port == nullptr)
                return nullptr;

            auto* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
            auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
            const auto isInputControl = lilv_port_is_a (plugin, port, controlClass) && lilv_port_is_a (plugin, port, inputClass);
            lilv_node_free (controlClass);
            lilv_node_free (inputClass);

            if (! isInputControl)
                return nullptr;

            *size = sizeof (float);
            *type = urids.map (LV2_ATOM__Float);
            return &controls[lilv_port_get_index (plugin, port)];
        }

        const LV2_State_Interface* stateInterface() const
        {
            return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        }

        /** Empties the event sequence the plug-in reads, once a block has taken its events. */
        void clearControlEvents()
        {
            if (controlBuffer.empty())
                return;

            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (controlBuffer.data());
            sequence->atom.type = urids.map (LV2_ATOM__Sequence);
            sequence->atom.size = (uint32_t) sizeof (LV2_Atom_Sequence_Body);
        }

        void connectPorts()
        {
            auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
            auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
            auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);

            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            controls.assign (numPorts, 0.0f);
            int audioIn = 0, audioOut = 0;

            for (uint32_t index = 0; index < numPorts && error.isEmpty(); ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);

                if (port == nullptr)
                {
                    error = "no port has the index " + juce::String (index) + " of the " + juce::String (numPorts) + " the plug-in has";
                    break;
                }

                const auto isInput = lilv_port_is_a (plugin, port, inputClass);

                if (lilv_port_is_a (plugin, port, audioClass))
                {
                    if ((isInput ? audioIn : audioOut) == 2)
                    {
                        error = "more than two audio " + juce::String (isInput ? "inputs" : "outputs");
                        break;
                    }

                    auto* data = isInput ? inBlock.getWritePointer (audioIn++) : outBlock.getWritePointer (audioOut++);
                    lilv_instance_connect_port (instance, index, data);
                }
                else if (lilv_port_is_a (plugin, port, atomClass))
                {
                    auto& room = isInput ? controlBuffer : notifyBuffer;
                    room.assign (roomBytes, 0);

                    // An empty event sequence in; the notify port is filled in each block.
                    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (room.data());
                    sequence->atom.type = urids.map (LV2_ATOM__Sequence);
                    sequence->atom.size = (uint32_t) sizeof (LV2_Atom_Sequence_Body);
                    sequence->body.unit = 0;
                    sequence->body.pad = 0;
                    lilv_instance_connect_port (instance, index, sequence);
                }
                else
                {
                    LilvNode* defaultValue = nullptr;
                    lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                    controls[index] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                    lilv_node_free (defaultValue);
                    lilv_instance_connect_port (instance, index, &controls[index]);
                }
            }

            lilv_node_free (audioClass);
            lilv_node_free (atomClass);
            lilv_node_free (inputClass);

            if (error.isEmpty() && (audioIn != 2 || audioOut != 2))
                error = "the plug-in has " + juce::String (audioIn) + " audio inputs and " + juce::String (audioOut) + " outputs, not two of each";
        }

        static constexpr size_t roomBytes = 16384;

        LilvWorld* world = lilv_world_new();
        LilvNode* bundleUri = nullptr;
        LilvNode* uri = nullptr;
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;
        bool active = false;
        UridMap urids;
        int32_t maxBlock;
        int64_t maxBlockWide;
        juce::AudioBuffer<float> inBlock, outBlock;
        std::vector<float> controls;
        std::vector<uint8_t> controlBuffer, notifyBuffer;
        LV2_Atom_Forge forge {};
        SavedState* savedState = nullptr;
        const SavedState* stateToRestore = nullptr;
    };
}
