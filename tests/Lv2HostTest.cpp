#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
// The atom helpers are C: their pointer casts and NULLs do not suit our C++ warning flags.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>

#include "ProcessorFixtures.h"
#include "Renderer.h"
#include "TemporaryFolder.h"

// lv2apply, lilv's own command-line host, refuses plug-ins with atom ports, and JUCE's LV2 wrapper
// always has them (its parameters travel as patch messages). So this is the smallest real host
// on lilv that gives JUCE what it insists on: a URID map, bounded block lengths and a maximum block size.
namespace
{
    constexpr auto pluginUri = "https://marrowtone.audio/plugins/qv7r";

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
            for (const auto& [uri, id] : ids)
                if (id == urid)
                    return uri;

            return {};
        }

        LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); } };

    private:
        std::map<std::string, LV2_URID> ids;
    };

    /** One stereo instance of the bundle, run block by block as a host would. */
    class Lv2Instance
    {
    public:
        /** blockLengthBytes is the width of the host's atom:Int maximum block length: 4 as the LV2 spec
            has it, 8 as Audacity 3.2 passes it. */
        Lv2Instance (double sampleRate, int maxBlockSize, uint32_t blockLengthBytes = sizeof (int32_t))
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

            const LV2_Options_Option options[] {
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), blockLengthBytes, urids.map (LV2_ATOM__Int),
                  blockLengthBytes == sizeof (maxBlockWide) ? (const void*) &maxBlockWide : &maxBlock },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
            const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
            const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

            instance = lilv_plugin_instantiate (plugin, sampleRate, features);

            if (instance == nullptr)
            {
                error = "the plug-in refused to instantiate";
                return;
            }

            connectPorts();
            lilv_instance_activate (instance);
        }

        ~Lv2Instance()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }

            lilv_node_free (uri);
            lilv_node_free (bundleUri);
            lilv_world_free (world);
        }

        /** Runs one block of the buffer, from start, in place. */
        void run (juce::AudioBuffer<float>& buffer, int start, int length)
        {
            for (int channel = 0; channel < 2; ++channel)
                inBlock.copyFrom (channel, 0, buffer, channel, start, length);

            // The plug-in writes its events into the room the host offers, anew in every block.
            auto* notify = reinterpret_cast<LV2_Atom_Sequence*> (notifyBuffer.data());
            notify->atom.type = urids.map (LV2_ATOM__Chunk);
            notify->atom.size = (uint32_t) (notifyBuffer.size() - sizeof (LV2_Atom));

            lilv_instance_run (instance, (uint32_t) length);

            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, start, outBlock, channel, 0, length);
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

        /** Restores a state blob through the plug-in's state interface, as a host loading a session does. */
        bool restore (const juce::MemoryBlock& blob)
        {
            const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

            if (state == nullptr)
                return false;

            restoredText = blob.toBase64Encoding().toStdString();
            restoredKey = urids.map ((std::string (pluginUri) + ":StateString").c_str());
            stringType = urids.map (LV2_ATOM__String);

            const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                auto& self = *static_cast<Lv2Instance*> (handle);

                if (key != self.restoredKey)
                    return nullptr;

                *size = self.restoredText.size() + 1;
                *type = self.stringType;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return self.restoredText.c_str();
            };

            return state->restore (lilv_instance_get_handle (instance), retrieve, this, 0, nullptr) == LV2_STATE_SUCCESS;
        }

        juce::String error;

    private:
        void connectPorts()
        {
            auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
            auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
            auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);

            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            controls.assign (numPorts, 0.0f);
            int audioIn = 0, audioOut = 0;

            for (uint32_t index = 0; index < numPorts; ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);
                const auto isInput = lilv_port_is_a (plugin, port, inputClass);

                if (lilv_port_is_a (plugin, port, audioClass))
                {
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
        }

        static constexpr size_t roomBytes = 16384;

        LilvWorld* world = lilv_world_new();
        LilvNode* bundleUri = nullptr;
        LilvNode* uri = nullptr;
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;
        UridMap urids;
        int32_t maxBlock;
        int64_t maxBlockWide;
        juce::AudioBuffer<float> inBlock, outBlock;
        std::vector<float> controls;
        std::vector<uint8_t> controlBuffer, notifyBuffer;
        std::string restoredText;
        LV2_URID restoredKey = 0, stringType = 0;
    };

    juce::File writeTestWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    /** The plain values agree up to the float rounding of the wrapper's trip through the normalised value. */
    void expectSameValues (const std::map<std::string, float>& reported, const std::map<std::string, float>& expected)
    {
        EXPECT_EQ (reported.size(), expected.size());

        for (const auto& [id, value] : expected)
        {
            const auto found = reported.find (id);

            if (found == reported.end())
                ADD_FAILURE() << id << " is not reported";
            else
                EXPECT_NEAR (found->second, value, 1.0e-5f * std::max (1.0f, std::abs (value))) << id;
        }
    }

    /** Every parameter's plain value in a processor of our own, by ID. */
    std::map<std::string, float> plainValues (GuipluginAudioProcessor& processor)
    {
        std::map<std::string, float> values;

        for (const auto* id : ParameterIds::all)
            values[id] = ProcessorFixtures::plainValue (processor, id);

        return values;
    }
}

TEST (Lv2Host_RealHost, LilvRunsTheBundleAndMatchesTheRenderer)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numSamples = 9600;

    juce::AudioBuffer<float> input (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        input.setSample (0, i, 0.6f * std::sin (0.0288f * (float) i));
        input.setSample (1, i, 0.4f * std::sin (0.0431f * (float) i) + 0.1f * std::sin (0.9f * (float) i));
    }

    // The renderer plays silence until the start-up glides are over; the host gets the same silence first.
    GuipluginAudioProcessor settling;
    settling.setRateAndBufferSizeDetails (sampleRate, blockSize);
    settling.prepareToPlay (sampleRate, blockSize);
    const auto leadIn = Renderer::settle (settling, 2, blockSize) * blockSize;
    juce::AudioBuffer<float> hostedWithLeadIn (2, leadIn + numSamples);
    hostedWithLeadIn.clear();
    for (int channel = 0; channel < 2; ++channel)
        hostedWithLeadIn.copyFrom (channel, leadIn, input, channel, 0, numSamples);

    Lv2Instance lv2 (sampleRate, blockSize);
    ASSERT_TRUE (lv2.error.isEmpty()) << lv2.error;

    for (int start = 0; start < hostedWithLeadIn.getNumSamples(); start += blockSize)
        lv2.run (hostedWithLeadIn, start, std::min (blockSize, hostedWithLeadIn.getNumSamples() - start));

    juce::AudioBuffer<float> hosted (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        hosted.copyFrom (channel, 0, hostedWithLeadIn, channel, leadIn, numSamples);

    const auto folder = makeUniqueTemporaryFolder ("qv7r-lv2");
    RenderOptions options;
    options.input = writeTestWav (folder.getChildFile ("in.wav"), input, sampleRate);
    options.output = folder.getChildFile ("out.wav");
    options.blockSize = blockSize;
    options.keepLatency = true;
    ASSERT_TRUE (Renderer::render (options).wasOk());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (options.output.createInputStream().release(), true));
    juce::AudioBuffer<float> rendered (2, numSamples);
    reader->read (&rendered, 0, numSamples, 0, true, true);
    folder.deleteRecursively();

    float largestDifference = 0.0f, colour = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            ASSERT_TRUE (std::isfinite (hosted.getSample (channel, i)));
            largestDifference = std::max (largestDifference, std::abs (hosted.getSample (channel, i) - rendered.getSample (channel, i)));
            colour = std::max (colour, std::abs (hosted.getSample (channel, i) - input.getSample (channel, i)));
        }

    EXPECT_GT (colour, 1.0e-3f) << "the host's output is coloured";
    EXPECT_LT (largestDifference, 1.0e-6f) << "the same processor at the same block size gives the same samples";
}

// A host shows only the values the plug-in tells it; without them Ardour showed 0 for every parameter.
TEST (Lv2Host_RealHost, TellsTheHostEveryValueAfterInstantiationAndAfterARestore)
{
    Lv2Instance lv2 (48000.0, 64);
    ASSERT_TRUE (lv2.error.isEmpty()) << lv2.error;

    const auto defaults = plainValues (*ProcessorFixtures::makeProcessor());
    lv2.runSilence();
    {
        SCOPED_TRACE ("the first block reports every default");
        expectSameValues (lv2.reportedValues(), defaults);
    }

    lv2.runSilence();
    EXPECT_TRUE (lv2.reportedValues().empty()) << "values the host already knows are not sent again";

    // A session saved with a few settings changed: the restore reports the changed and the kept values alike.
    auto saved = ProcessorFixtures::makeProcessor();
    ProcessorFixtures::setPlainValue (*saved, ParameterIds::driveKnob, 0.5f);
    ProcessorFixtures::setPlainValue (*saved, ParameterIds::outtrimKnob, -3.0f);
    ProcessorFixtures::setPlainValue (*saved, ParameterIds::lpKnob, 5000.0f);
    ProcessorFixtures::setPlainValue (*saved, ParameterIds::monoButton, 0.0f);
    juce::MemoryBlock blob;
    saved->getStateInformation (blob);

    // Restoring the same state again changes no value, and the host still hears every one.
    for (const auto* pass : { "restore", "same restore again" })
    {
        SCOPED_TRACE (pass);
        ASSERT_TRUE (lv2.restore (blob));
        lv2.runSilence();
        expectSameValues (lv2.reportedValues(), plainValues (*saved));
    }
}

// Audacity 3.2 passes its block lengths as 8-byte atom:Ints, which JUCE's wrapper alone refuses.
TEST (Lv2Host_RealHost, RunsWithTheBlockLengthAsAFourOrAnEightByteInt)
{
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> input (2, 8 * blockSize);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample (channel, i, 0.5f * std::sin (0.05f * (float) i));

    std::map<uint32_t, juce::AudioBuffer<float>> outputs;

    for (const uint32_t width : { (uint32_t) sizeof (int32_t), (uint32_t) sizeof (int64_t) })
    {
        SCOPED_TRACE ("atom:Int of " + std::to_string (width) + " bytes");
        Lv2Instance lv2 (44100.0, blockSize, width);
        ASSERT_TRUE (lv2.error.isEmpty()) << lv2.error;

        auto& output = outputs[width] = input;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
            lv2.run (output, start, blockSize);

        EXPECT_TRUE (ProcessorFixtures::allFinite (output));
        EXPECT_GT (output.getMagnitude (output.getNumSamples() - blockSize, blockSize), 0.0f) << "the output fades in";
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (outputs[4].getSample (channel, i), outputs[8].getSample (channel, i)) << "sample " << i;
}
