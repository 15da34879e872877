/*
 * Drives the built bundle as a host would, in two tests that both go through Module and Effect
 * from the fixtures. The first reads latency, titles and units from an effect that is initialised
 * but not yet set up for audio. The second looks up the bypass parameter, brings the processor to
 * the running state and feeds a sine to playWithBypass, which hands it over block by block while a
 * OneParameterChange carries the switch. The recorded output is then compared with the delayed
 * input and searched for jumps around both switches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "Vst3HostFixtures.h"

using namespace Vst3HostFixtures;

// What a host meets through the VST3 wrapper: the latency it reads when it inserts the plug-in, the
// units it shows beside the values, and the bypass it switches through the wrapper's own parameter.
namespace
{
    /** The host's automation for one block: at most one parameter, one point at the block's start. */
    class OneParameterChange final : public Vst::IParameterChanges,
                                     public Vst::IParamValueQueue
    {
    public:
        // The change stays pending until clear(), so a caller that skips clear() sends the same
        // point again with the next block.
        void set (Vst::ParamID newId, Vst::ParamValue newValue) { id = newId; value = newValue; pending = true; }
        void clear() { pending = false; }

        tresult PLUGIN_API queryInterface (const TUID, void** object) override { *object = nullptr; return kNoInterface; }
        // A fixed count, because the object lives on playWithBypass's stack and a release by the
        // plug-in must not destroy it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        int32 PLUGIN_API getParameterCount() override { return pending ? 1 : 0; }
        // The object is its own queue, which works because it holds a single parameter; with
        // nothing pending the list is empty and the queue is null.
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return pending && index == 0 ? this : nullptr; }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        // The point index is ignored, since getPointCount() announces a single point.
        tresult PLUGIN_API getPoint (int32, int32& sampleOffset, Vst::ParamValue& pointValue) override
        {
            sampleOffset = 0;
            pointValue = value;
            return kResultOk;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    private:
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0.0;
        bool pending = false;
    };

    /** Plays a stereo signal through the effect's audio processor in blocks, switching the bypass
        parameter on at bypassFrom and off at bypassTo (block starts); returns channel 0. */
    std::vector<float> playWithBypass (Vst::IAudioProcessor& processor, Vst::ParamID bypassId, const std::vector<float>& input,
                                       int blockSize, int bypassFrom, int bypassTo)
    {
        // Starts as zeros, and a tail shorter than one block stays that way because the loop plays
        // whole blocks.
        std::vector<float> output (input.size());
        std::vector<float> inLeft ((size_t) blockSize), inRight ((size_t) blockSize), outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
        // The buses keep pointers to these arrays, which in turn point into the vectors, so the
        // vectors must not be resized while blocks are played.
        float* inputs[] { inLeft.data(), inRight.data() };
        float* outputs[] { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers inputBus {}, outputBus {};
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputs;
        outputBus.channelBuffers32 = outputs;
        OneParameterChange changes;

        for (int start = 0; start + blockSize <= (int) input.size(); start += blockSize)
        {
            std::copy_n (input.begin() + start, blockSize, inLeft.begin());
            std::copy_n (input.begin() + start, blockSize, inRight.begin());

            // Compares with block starts, so both switch positions must be multiples of blockSize;
            // any other position would never match and the switch would not be sent.
            if (start == bypassFrom || start == bypassTo)
                changes.set (bypassId, start == bypassFrom ? 1.0 : 0.0);
            else
                changes.clear();

            auto data = realtimeBlock (blockSize, inputBus, outputBus, &changes);
            // EXPECT rather than ASSERT, as GoogleTest's fatal assertions need a function
            // returning void.
            EXPECT_EQ (processor.process (data), kResultOk);
            std::copy_n (outLeft.begin(), blockSize, output.begin() + start);
        }

        return output;
    }
}

TEST (Vst3Host_RealHost, ReportsItsLatencyBeforePreparationAndShowsUnitsBesideTheValues)
{
    Module module (QV7R_VST3_BINARY);
    // Must come before the Effect, whose constructor calls the factory function that a failed load
    // leaves null.
    ASSERT_TRUE (module.problem.empty()) << module.problem;
    // Declared after the module so that it is destroyed first, while the plug-in's code is still
    // loaded.
    Effect effect (module);
    ASSERT_TRUE (effect.ready());

    Released<Vst::IAudioProcessor> processor;
    ASSERT_TRUE (query (effect.component.object, Vst::IAudioProcessor_iid, processor));
    EXPECT_EQ (processor->getLatencySamples(), 1u) << "hosts read it as they insert the plug-in";

    const std::map<std::string, std::string> units { { "Drive", "" }, { "distrukt", "Hz" }, { "Input Adj", "dB" },
                                                       { "Output Adj", "dB" }, { "Mix", "%" }, { "Low Pass", "Hz" },
                                                       { "High Pass", "Hz" }, { "AutoGain", "" }, { "Stereo", "" } };
    int found = 0;
    for (int32 index = 0; index < effect.controller->getParameterCount(); ++index)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (effect.controller->getParameterInfo (index, info), kResultOk);
        const auto title = toString (info.title);
        // Titles outside the map, such as those of the wrapper's own parameters, are passed over.
        if (units.count (title) > 0)
        {
            EXPECT_EQ (toString (info.units), units.at (title)) << title;
            ++found;
        }
    }
    // Without this count a missing or renamed parameter would go unnoticed, because the loop skips
    // titles it does not know.
    EXPECT_EQ (found, (int) units.size());
}

TEST (Vst3Host_RealHost, BypassKeepsTheLatencyAndSwitchesWithoutAClick)
{
    Module module (QV7R_VST3_BINARY);
    ASSERT_TRUE (module.problem.empty()) << module.problem;

    for (const auto blockSize : { 64, 512 })
    {
        // A fresh effect for each block size, so no state from the first run reaches the second.
        Effect effect (module);
        ASSERT_TRUE (effect.ready());

        Vst::ParamID bypassId = 0;
        bool hasBypass = false;
        for (int32 index = 0; index < effect.controller->getParameterCount() && ! hasBypass; ++index)
        {
            Vst::ParameterInfo info {};
            effect.controller->getParameterInfo (index, info);
            // The loop ends on the first flagged parameter, before bypassId can be overwritten by
            // the next one.
            hasBypass = (info.flags & Vst::ParameterInfo::kIsBypass) != 0;
            bypassId = info.id;
        }
        ASSERT_TRUE (hasBypass) << "the wrapper offers hosts a bypass parameter";

        Released<Vst::IAudioProcessor> processor;
        ASSERT_TRUE (query (effect.component.object, Vst::IAudioProcessor_iid, processor));
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        // The order follows VST3's life cycle: arrangement, buses and setup are settled while the
        // component is inactive, then it is activated, then processing starts.
        ASSERT_EQ (processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultOk);
        ASSERT_EQ (effect.component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultOk);
        ASSERT_EQ (effect.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);

        constexpr double rate = 48000.0;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, rate };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        ASSERT_EQ (effect.component->setActive (true), kResultOk);
        processor->setProcessing (true);
        const auto latency = (int) processor->getLatencySamples();
        EXPECT_EQ (latency, 1);

        // A -6 dBFS 1 kHz sine: processed for 1.5 s (past the start-up glides), bypassed for 1 s, processed again.
        const auto bypassFrom = (int) (1.5 * rate) / blockSize * blockSize;
        // Integer division rounds down to whole blocks. With 512 samples, 72000 becomes 140 * 512
        // = 71680 for bypassFrom, and 48000 becomes 93 * 512 = 47616, which puts bypassTo at
        // 119296.
        const auto bypassTo = bypassFrom + (int) rate / blockSize * blockSize;
        std::vector<float> input ((size_t) (bypassTo + (int) (0.5 * rate) / blockSize * blockSize));
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) i / rate);

        const auto output = playWithBypass (*processor.object, bypassId, input, blockSize, bypassFrom, bypassTo);

        // Leaves 0.03 * 48000 = 1440 samples for the crossfade. From there on the comparison is
        // exact, so bypass must pass the samples on unaltered, merely delayed by the latency.
        const auto fadeEnd = bypassFrom + (int) (0.03 * rate);
        for (int i = fadeEnd; i < bypassTo; ++i)
            ASSERT_EQ (output[(size_t) i], input[(size_t) (i - latency)]) << "bypassed, sample " << i << ", blocks of " << blockSize;

        // Reads the sample before start as well, so start must be at least 1; in return a jump
        // right at the switch is counted.
        const auto largestStep = [&] (int start, int end)
        {
            float largest = 0.0f;
            for (int i = start; i < end; ++i)
                largest = std::max (largest, std::abs (output[(size_t) i] - output[(size_t) i - 1]));
            return largest;
        };

        const auto window = (int) (0.03 * rate);
        // The yardstick is the steepest settled signal just before either switch, processed or
        // bypassed. The input sine alone steps by up to about 0.065 per sample, which would allow
        // about 0.098 during a fade.
        const auto steadyStep = std::max (largestStep (bypassFrom - window, bypassFrom), largestStep (bypassTo - window, bypassTo));
        EXPECT_LE (largestStep (bypassFrom, bypassFrom + window), 1.5f * steadyStep) << "into bypass, blocks of " << blockSize;
        EXPECT_LE (largestStep (bypassTo, bypassTo + window), 1.5f * steadyStep) << "out of bypass, blocks of " << blockSize;

        // Undone in reverse order, before the Effect's destructor terminates the component.
        processor->setProcessing (false);
        effect.component->setActive (false);
    }
}
