#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>

#include "Lv2HostFixtures.h"
#include "ProcessorFixtures.h"
#include "Renderer.h"
#include "TemporaryFolder.h"

using namespace Lv2HostFixtures;

namespace
{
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

namespace
{
    /** A stereo test signal with tones in both channels and some of everything in the right. */
    juce::AudioBuffer<float> testSignal (int numSamples, double sampleRate)
    {
        juce::AudioBuffer<float> signal (2, numSamples);
        juce::Random random (33);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = (float) (i / sampleRate);
            signal.setSample (0, i, 0.7f * std::sin (juce::MathConstants<float>::twoPi * 220.0f * t));
            signal.setSample (1, i, 0.4f * std::sin (juce::MathConstants<float>::twoPi * 3100.0f * t) + 0.2f * (random.nextFloat() - 0.5f));
        }

        return signal;
    }

    /** Runs the whole buffer in place, in blocks of the given lengths taken in turn. */
    void runInBlocks (Lv2Instance& lv2, juce::AudioBuffer<float>& buffer, const std::vector<int>& blockLengths)
    {
        for (int start = 0, next = 0; start < buffer.getNumSamples(); next = (next + 1) % (int) blockLengths.size())
        {
            const auto length = std::min (blockLengths[(size_t) next], buffer.getNumSamples() - start);
            lv2.run (buffer, start, length);
            start += length;
        }
    }

    /** The URIs of the plug-in's features of one kind (lv2:requiredFeature or lv2:optionalFeature). */
    std::set<std::string> declaredFeatures (const Lv2Instance& lv2, bool required)
    {
        auto* nodes = required ? lilv_plugin_get_required_features (lv2.description())
                               : lilv_plugin_get_optional_features (lv2.description());
        std::set<std::string> uris;

        LILV_FOREACH (nodes, it, nodes)
            uris.insert (lilv_node_as_uri (lilv_nodes_get (nodes, it)));

        lilv_nodes_free (nodes);
        return uris;
    }
}

// A host gives a plug-in the features it requires, or does not start it: a required feature this host
// cannot give fails here by name, and a plug-in that starts without one it requires would crash a host
// that trusted its Turtle.
TEST (Lv2Host_Features, StartsWithTheFeaturesItRequiresAndRefusesToStartWithoutEach)
{
    const Lv2Instance probe (48000.0, 512);
    ASSERT_TRUE (probe.error.isEmpty()) << probe.error;

    const auto required = declaredFeatures (probe, true);
    for (const auto& uri : required)
        EXPECT_EQ (hostFeatures.count (uri), 1u) << "the plug-in requires " << uri << ", which this host does not give";

    for (const auto& uri : declaredFeatures (probe, false))
        EXPECT_EQ (required.count (uri), 0u) << uri << " is declared both required and optional";

    std::set<std::string> unused;
    std::set_difference (hostFeatures.begin(), hostFeatures.end(), required.begin(), required.end(), std::inserter (unused, unused.end()));
    const Lv2Instance withWhatItRequires (48000.0, 512, sizeof (int32_t), unused);
    EXPECT_TRUE (withWhatItRequires.error.isEmpty()) << "given only the features it requires, " << withWhatItRequires.error;

    for (const auto& uri : required)
    {
        const Lv2Instance without (48000.0, 512, sizeof (int32_t), { uri });
        EXPECT_FALSE (without.error.isEmpty()) << "the plug-in started without " << uri << ", which it requires";
    }
}

// Hosts run any rate and any block length up to the maximum they announce, blocks of one sample and
// odd lengths among them. Every sample of every block is written (the host's buffers start as NaN),
// finite and bounded, and the latency port tells the processed path's delay at that rate.
TEST (Lv2Host_RatesAndBlocks, RunsEveryRateAndBlockLengthWithEveryOutputSampleWrittenAndFinite)
{
    constexpr int maxBlockSize = 8192;
    const std::vector<int> blockLengths { 1, 7, 64, 512, 4096, maxBlockSize, 7, 1 };

    struct Case { double sampleRate; float latency; };
    for (const auto [sampleRate, latency] : { Case { 22050.0, 1.0f }, Case { 44100.0, 1.0f }, Case { 48000.0, 1.0f },
                                              Case { 88200.0, 1.0f }, Case { 96000.0, 1.0f }, Case { 176400.0, 2.0f },
                                              Case { 192000.0, 2.0f }, Case { 384000.0, 3.0f } })
    {
        SCOPED_TRACE (juce::String (sampleRate) + " Hz");
        Lv2Instance lv2 (sampleRate, maxBlockSize);
        ASSERT_TRUE (lv2.error.isEmpty()) << lv2.error;

        // Long enough to take every block length twice, and for the start-up glides to end.
        auto output = testSignal (std::max (2 * 13000, (int) (1.2 * sampleRate)), sampleRate);
        runInBlocks (lv2, output, blockLengths);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (channel, i))) << "channel " << channel << ", sample " << i;

        EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 4.0f);
        EXPECT_GT (output.getRMSLevel (0, output.getNumSamples() / 2, output.getNumSamples() / 2), 0.05f) << "the tone comes through";
        EXPECT_EQ (lv2.reportedLatency(), latency);
    }
}

// Parameters reach the plug-in as patch:Set messages on its control port. A session saved through the
// state interface and restored in a fresh instance brings back every one of them, and the same sound.
TEST (Lv2Host_Parameters, MessagesSetEveryParameterAndASavedSessionBringsThemAndTheSoundBack)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // A value away from the default for every parameter.
    const std::map<std::string, float> settings { { ParameterIds::driveKnob, 0.6f }, { ParameterIds::distruktSlider, 0.3f },
                                                  { ParameterIds::intrimKnob, 2.5f }, { ParameterIds::outtrimKnob, -4.0f },
                                                  { ParameterIds::drymixKnob, 70.0f }, { ParameterIds::lpKnob, 7000.0f },
                                                  { ParameterIds::hpKnob, 90.0f }, { ParameterIds::autoGainButton, 1.0f },
                                                  { ParameterIds::monoButton, 0.0f } };
    ASSERT_EQ (settings.size(), std::size (ParameterIds::all));

    Lv2Instance played (sampleRate, blockSize);
    ASSERT_TRUE (played.error.isEmpty()) << played.error;

    for (const auto& [id, value] : settings)
        played.sendValue (id, value);

    // The glides from the defaults to the new values end within the second of silence.
    juce::AudioBuffer<float> silence (2, (int) sampleRate);
    silence.clear();
    runInBlocks (played, silence, { blockSize });

    const auto saved = played.save();
    ASSERT_FALSE (saved.empty()) << "the plug-in saved no state";

    Lv2Instance restored (sampleRate, blockSize);
    ASSERT_TRUE (restored.error.isEmpty()) << restored.error;
    ASSERT_TRUE (restored.restore (saved));
    restored.runSilence();
    {
        SCOPED_TRACE ("the values a fresh instance reports after the restore");
        expectSameValues (restored.reportedValues(), settings);
    }

    // As many samples of silence as the other instance had: the sample-and-hold's phase counts them.
    juce::AudioBuffer<float> rest (2, silence.getNumSamples() - blockSize);
    rest.clear();
    runInBlocks (restored, rest, { blockSize });

    // The same clip through both: the same settings and the same settled state give the same sound.
    const auto clip = testSignal ((int) (0.3 * sampleRate), sampleRate);
    auto fromPlayed = clip, fromRestored = clip;
    runInBlocks (played, fromPlayed, { blockSize });
    runInBlocks (restored, fromRestored, { blockSize });

    float largestDifference = 0.0f, colour = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < clip.getNumSamples(); ++i)
        {
            largestDifference = std::max (largestDifference, std::abs (fromPlayed.getSample (channel, i) - fromRestored.getSample (channel, i)));
            colour = std::max (colour, std::abs (fromPlayed.getSample (channel, i) - clip.getSample (channel, i)));
        }

    EXPECT_GT (colour, 0.1f) << "the settings change the sound";
    EXPECT_LT (largestDifference, 1.0e-5f) << "the restored instance sounds as the saved one";
}

// The host's bypass is the enabled port (lv2:enabled). Switched off, the plug-in crossfades to its input,
// delayed by the latency it reports so that the bypassed track stays in time; switched on again, the
// colour comes back.
TEST (Lv2Host_Parameters, TheEnabledPortBypassesToTheInputDelayedByTheLatency)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    Lv2Instance lv2 (sampleRate, blockSize);
    ASSERT_TRUE (lv2.error.isEmpty()) << lv2.error;

    const auto input = testSignal ((int) sampleRate, sampleRate);
    auto output = input;
    ASSERT_TRUE (lv2.setControl ("enabled", 0.0f)) << "no port with the symbol enabled";
    runInBlocks (lv2, output, { blockSize });

    // The crossfade and the start-up glides are long over in the second half.
    const auto latency = (int) lv2.reportedLatency();
    ASSERT_GT (latency, 0);
    float bypassDifference = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = input.getNumSamples() / 2; i < input.getNumSamples(); ++i)
            bypassDifference = std::max (bypassDifference, std::abs (output.getSample (channel, i) - input.getSample (channel, i - latency)));

    EXPECT_LT (bypassDifference, 1.0e-6f) << "bypassed, the output is the input " << latency << " samples late";

    output = input;
    lv2.setControl ("enabled", 1.0f);
    runInBlocks (lv2, output, { blockSize });
    float colour = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = input.getNumSamples() / 2; i < input.getNumSamples(); ++i)
            colour = std::max (colour, std::abs (output.getSample (channel, i) - input.getSample (channel, i - latency)));

    EXPECT_GT (colour, 1.0e-3f) << "enabled again, the plug-in colours the signal";
}

// A session file edited by hand, cut short or written by another plug-in under the same key: the restore
// changes nothing, and the plug-in still saves what it had.
TEST (Lv2Host_Parameters, AGarbledSavedStateChangesNothing)
{
    Lv2Instance lv2 (48000.0, 512);
    ASSERT_TRUE (lv2.error.isEmpty()) << lv2.error;
    lv2.sendValue (ParameterIds::driveKnob, 0.7f);
    lv2.sendValue (ParameterIds::lpKnob, 6000.0f);
    lv2.runSilence();

    const auto before = lv2.save();
    ASSERT_EQ (before.size(), 1u);
    const auto& [key, saved] = *before.begin();

    const auto withText = [&key = key, &saved = saved] (const std::string& text)
    {
        auto state = Lv2Instance::SavedState { { key, saved } };
        state[key].bytes = text + '\0';
        return state;
    };

    const auto savedText = std::string (saved.bytes.c_str());
    auto wrongType = before;
    wrongType[key].type = LV2_ATOM__Int;

    struct Case { const char* name; Lv2Instance::SavedState state; };
    for (const auto& [name, state] : { Case { "text that is no state", withText ("not a state at all") },
                                       Case { "the state cut in half", withText (savedText.substr (0, savedText.size() / 2)) },
                                       Case { "a state that claims fewer bytes than it holds",
                                              withText ("9." + savedText.substr (savedText.find ('.') + 1)) },
                                       Case { "the value typed as an Int", wrongType } })
    {
        SCOPED_TRACE (name);
        lv2.restore (state);
        lv2.runSilence();
        const auto after = lv2.save();
        ASSERT_EQ (after.size(), 1u);
        EXPECT_EQ (after.begin()->second.bytes, saved.bytes) << "the restore changed the plug-in's state";
    }
}
