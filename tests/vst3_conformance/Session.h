#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "Checks.h"
#include "HostObjects.h"

/** One instance of the effect as a host holds it (component, controller and the host's handler) and
    the audio blocks it plays, with guard zones around every buffer. */
namespace Vst3Conformance
{
    inline Vst::SpeakerArrangement arrangementFor (int channels)
    {
        return channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    }

    class Session
    {
    public:
        explicit Session (const Module& module) : effect (module)
        {
            if (! effect.ready())
                problem = "the factory's effect cannot be created, initialised and connected";
            else if (! query (effect.component.object, Vst::IAudioProcessor_iid, processor))
                problem = "the component offers no IAudioProcessor";
            else
                effect.controller->setComponentHandler (&handler);
        }

        ~Session()
        {
            stop();
            if (problem.empty())
                effect.controller->setComponentHandler (nullptr);
        }

        /** Buses arranged and switched on, processing set up, activated and processing. */
        bool start (Check& check, double rate, int maxBlock, int channels = 2)
        {
            stop();   // buses are arranged only while inactive
            auto in = arrangementFor (channels), out = in;
            check.expect (processor->setBusArrangements (&in, 1, &out, 1) == kResultTrue, text (channels, "-channel buses refused"));
            effect.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            effect.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            return activate (check, rate, maxBlock);
        }

        /** Processing set up (on a deactivated instance), activated and processing. */
        bool activate (Check& check, double rate, int maxBlock)
        {
            stop();
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
            const auto setUp = processor->setupProcessing (setup);
            const auto activated = effect.component->setActive (true);
            active = activated == kResultOk;
            const auto processing = processor->setProcessing (true);
            check.expect (setUp == kResultOk, text ("setupProcessing at ", rate, " Hz, blocks up to ", maxBlock, ": ", setUp));
            check.expect (activated == kResultOk, text ("setActive (true) at ", rate, " Hz: ", activated));
            check.expect (processing == kResultOk || processing == kNotImplemented, text ("setProcessing (true): ", processing));
            sampleRate = rate;
            return setUp == kResultOk && active;
        }

        void stop()
        {
            if (! active)
                return;
            processor->setProcessing (false);
            effect.component->setActive (false);
            active = false;
        }

        std::vector<char> state() const
        {
            MemoryStream stream;
            effect.component->getState (&stream);
            return stream.data();
        }

        /** The controller brought to the component's values, as hosts do after they set a state. */
        void updateController() const
        {
            MemoryStream stream (state());
            effect.controller->setComponentState (&stream);
        }

        std::vector<Vst::ParameterInfo> parameters() const
        {
            std::vector<Vst::ParameterInfo> infos ((size_t) effect.controller->getParameterCount());
            for (size_t i = 0; i < infos.size(); ++i)
                effect.controller->getParameterInfo ((int32) i, infos[i]);
            return infos;
        }

        std::vector<double> controllerValues() const
        {
            std::vector<double> values;
            for (const auto& info : parameters())
                values.push_back (effect.controller->getParamNormalized (info.id));
            return values;
        }

        std::string problem;
        Effect effect;
        Released<Vst::IAudioProcessor> processor;
        ComponentHandler handler;
        double sampleRate = 48000.0;
        bool active = false;
    };

    /** Parameters a host may set and a state must keep (not the wrapper's bypass or program list). */
    inline bool isPlainSetting (const Vst::ParameterInfo& info)
    {
        return (info.flags & (Vst::ParameterInfo::kIsReadOnly | Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsBypass)) == 0;
    }

    inline bool isAutomatable (const Vst::ParameterInfo& info)
    {
        return (info.flags & (Vst::ParameterInfo::kIsReadOnly | Vst::ParameterInfo::kIsProgramChange)) == 0;
    }

    /** The normalised value a stepped parameter lands on. */
    inline double snapped (const Vst::ParameterInfo& info, double value)
    {
        return info.stepCount > 0 ? std::round (value * info.stepCount) / info.stepCount : value;
    }

    /** How far a value read back may lie from the one sent: a float parameter keeps its value in single
        precision on its own grid. */
    constexpr double valueTolerance = 0.01;

    /** Input and output buffers for blocks of up to maxSamples; around each block played, guard zones
        that the plug-in must leave alone. */
    class AudioBlock
    {
    public:
        AudioBlock (int inputChannels, int outputChannels, int maxSamples)
            : capacity (maxSamples),
              inputs ((size_t) inputChannels, std::vector<float> ((size_t) (maxSamples + 2 * guard))),
              outputs ((size_t) outputChannels, std::vector<float> ((size_t) (maxSamples + 2 * guard)))
        {
            armGuards (0);
        }

        explicit AudioBlock (int channels, int maxSamples) : AudioBlock (channels, channels, maxSamples) {}

        float* input (int channel) { return inputs[(size_t) channel].data() + guard; }
        float* output (int channel) { return outputs[(size_t) channel].data() + guard; }
        int inputChannels() const { return (int) inputs.size(); }
        int outputChannels() const { return (int) outputs.size(); }

        /** The test signal: a sine and noise, the same for every channel and every run. */
        void fillInput (int numSamples, float level)
        {
            for (int i = 0; i < numSamples; ++i, ++signalPosition)
            {
                const auto noise = (float) ((generator() & 0xffff) / 32768.0 - 1.0);
                const auto sine = (float) std::sin (2.0 * 3.141592653589793 * 110.0 * (double) signalPosition / 48000.0);
                for (int c = 0; c < inputChannels(); ++c)
                    input (c)[i] = level * (0.5f * sine + 0.5f * noise);
            }
        }

        void fillSilence (int numSamples)
        {
            for (int c = 0; c < inputChannels(); ++c)
                std::fill_n (input (c), numSamples, 0.0f);
        }

        struct Options
        {
            Vst::IParameterChanges* changes = nullptr;
            bool inPlace = false, silentInput = false, nullBuffers = false;
        };

        tresult process (Session& session, int numSamples, Options options)
        {
            armGuards (numSamples);
            float* in[8] {};
            float* out[8] {};
            for (int c = 0; c < inputChannels(); ++c)
                in[c] = input (c);
            for (int c = 0; c < outputChannels(); ++c)
                out[c] = options.inPlace && c < inputChannels() ? input (c) : output (c);

            Vst::AudioBusBuffers inputBus {}, outputBus {};
            inputBus.numChannels = inputChannels();
            outputBus.numChannels = outputChannels();
            inputBus.channelBuffers32 = options.nullBuffers ? nullptr : in;
            outputBus.channelBuffers32 = options.nullBuffers ? nullptr : out;
            if (options.silentInput)
                inputBus.silenceFlags = (uint64) ((1u << inputChannels()) - 1);

            Vst::ProcessContext context {};
            context.state = Vst::ProcessContext::kPlaying;
            context.sampleRate = session.sampleRate;
            context.projectTimeSamples = samplesPlayed;

            auto data = realtimeBlock (numSamples, inputBus, outputBus, options.changes);
            data.outputParameterChanges = &outputChanges;
            data.processContext = &context;
            outputChanges.clear();
            samplesPlayed += numSamples;
            return session.processor->process (data);
        }

        /** Empty when nothing outside the last block was written to; otherwise where. */
        std::string guardBreach() const
        {
            for (auto* buffers : { &inputs, &outputs })
                for (size_t c = 0; c < buffers->size(); ++c)
                {
                    const auto& channel = (*buffers)[c];
                    for (size_t index = 0; index < channel.size(); ++index)
                        if ((index < (size_t) guard || index >= (size_t) (guard + blockLength))
                            && std::memcmp (&channel[index], &guardWord, sizeof (float)) != 0)
                            return text (buffers == &inputs ? "input" : "output", " channel ", c, " written ",
                                         index < (size_t) guard ? text (guard - (int) index, " samples before")
                                                                : text ((int) index - guard - blockLength + 1, " samples after the end of"),
                                         " a block of ", blockLength);
                }
            return {};
        }

        /** The largest magnitude among the block's outputs; infinite when one is not finite. */
        float peak (int numSamples, bool inPlace = false)
        {
            float largest = 0.0f;
            for (int c = 0; c < outputChannels(); ++c)
            {
                const float* samples = inPlace && c < inputChannels() ? input (c) : output (c);
                for (int i = 0; i < numSamples; ++i)
                    largest = std::isfinite (samples[i]) ? std::max (largest, std::abs (samples[i])) : INFINITY;
            }
            return largest;
        }

        ParameterChanges outputChanges;

    private:
        /** Everything around a block of numSamples becomes guard zone. */
        void armGuards (int numSamples)
        {
            blockLength = numSamples;
            for (auto* buffers : { &inputs, &outputs })
                for (auto& channel : *buffers)
                {
                    std::fill (channel.begin(), channel.begin() + guard, guardValue());
                    std::fill (channel.begin() + guard + numSamples, channel.end(), guardValue());
                }
        }

        static constexpr int guard = 64;
        static constexpr uint32_t guardWord = 0x7fa5a5a5;   // a NaN no arithmetic produces
        static float guardValue() { float value; std::memcpy (&value, &guardWord, sizeof value); return value; }

        int capacity, blockLength = 0;
        std::vector<std::vector<float>> inputs, outputs;
        std::minstd_rand generator { 33 };
        int64_t signalPosition = 0;
        int64 samplesPlayed = 0;
    };

    /** The largest output a sane effect gives for the test signal at full automation: its trims and
        drive together stay far below this. */
    constexpr float outputBound = 32.0f;

    /** Plays a block and records every breach: result, guard zones, finite and bounded output. */
    inline void playBlock (Check& check, Session& session, AudioBlock& block, int numSamples, const std::string& where,
                           AudioBlock::Options options = {})
    {
        const auto result = block.process (session, numSamples, options);
        check.expect (result == kResultOk, text (where, ": process returned ", result));
        const auto breach = block.guardBreach();
        check.expect (breach.empty(), text (where, ": ", breach));
        if (! options.nullBuffers)
        {
            const auto peak = block.peak (numSamples, options.inPlace);
            check.expect (peak <= outputBound, text (where, ": output peak ", peak, " (not finite or above ", outputBound, ")"));
        }
    }
}
