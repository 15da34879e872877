#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <string>

#include "PluginProcessor.h"
#include "Renderer.h"

// lv2apply, lilv's own command-line host, refuses plug-ins with atom ports, and JUCE's LV2 wrapper
// always has them (its parameters travel as patch messages). So this is the smallest real host
// on lilv that gives JUCE what it insists on: a URID map, bounded block lengths and a maximum block size.
namespace
{
    class UridMap
    {
    public:
        LV2_URID map (const char* uri)
        {
            auto [it, inserted] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
            return it->second;
        }

        LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle self, const char* uri) { return static_cast<UridMap*> (self)->map (uri); } };

    private:
        std::map<std::string, LV2_URID> ids;
    };

    /** Runs a stereo buffer through the LV2 bundle in blocks of blockSize, with every parameter at its default. */
    juce::AudioBuffer<float> runThroughLv2 (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize, juce::String& error)
    {
        auto* world = lilv_world_new();
        const auto bundlePath = juce::File (QV7R_LV2_BUNDLE_DIR).getFullPathName() + "/";
        auto* bundleUri = lilv_new_file_uri (world, nullptr, bundlePath.toRawUTF8());
        lilv_world_load_bundle (world, bundleUri);

        auto* pluginUri = lilv_new_uri (world, "https://marrowtone.audio/plugins/qv7r");
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);

        juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
        output.clear();

        if (plugin == nullptr)
        {
            error = "lilv does not find the plug-in in " + bundlePath;
        }
        else
        {
            UridMap urids;
            auto maxBlock = (int32_t) blockSize;
            const LV2_Options_Option options[] {
                { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
            const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
            const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
            const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

            auto* instance = lilv_plugin_instantiate (plugin, sampleRate, features);

            if (instance == nullptr)
            {
                error = "the plug-in refused to instantiate";
            }
            else
            {
                auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
                auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
                auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);

                const auto numPorts = lilv_plugin_get_num_ports (plugin);
                std::vector<float> controls (numPorts, 0.0f);
                std::vector<std::vector<uint8_t>> atomBuffers (numPorts);
                juce::AudioBuffer<float> inBlock (2, blockSize), outBlock (2, blockSize);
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
                        // An empty event sequence in, room for the plug-in's events out.
                        atomBuffers[index].assign (8192, 0);
                        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[index].data());
                        sequence->atom.type = urids.map (isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                        sequence->atom.size = isInput ? (uint32_t) sizeof (LV2_Atom_Sequence_Body)
                                                      : (uint32_t) (atomBuffers[index].size() - sizeof (LV2_Atom));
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

                lilv_instance_activate (instance);

                for (int start = 0; start < input.getNumSamples(); start += blockSize)
                {
                    const auto length = std::min (blockSize, input.getNumSamples() - start);
                    for (int channel = 0; channel < 2; ++channel)
                        inBlock.copyFrom (channel, 0, input, channel, start, length);

                    for (uint32_t index = 0; index < numPorts; ++index)
                        if (! atomBuffers[index].empty())
                            if (auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers[index].data());
                                sequence->atom.type != urids.map (LV2_ATOM__Sequence))
                                sequence->atom.size = (uint32_t) (atomBuffers[index].size() - sizeof (LV2_Atom));

                    lilv_instance_run (instance, (uint32_t) length);

                    for (int channel = 0; channel < 2; ++channel)
                        output.copyFrom (channel, start, outBlock, channel, 0, length);
                }

                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
                lilv_node_free (audioClass);
                lilv_node_free (atomClass);
                lilv_node_free (inputClass);
            }
        }

        lilv_node_free (pluginUri);
        lilv_node_free (bundleUri);
        lilv_world_free (world);
        return output;
    }

    juce::File writeTestWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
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
    juce::AudioBuffer<float> hostInput (2, leadIn + numSamples);
    hostInput.clear();
    for (int channel = 0; channel < 2; ++channel)
        hostInput.copyFrom (channel, leadIn, input, channel, 0, numSamples);

    juce::String error;
    const auto hostedWithLeadIn = runThroughLv2 (hostInput, sampleRate, blockSize, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    juce::AudioBuffer<float> hosted (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        hosted.copyFrom (channel, 0, hostedWithLeadIn, channel, leadIn, numSamples);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qv7r-lv2", {}, false);
    folder.createDirectory();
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
