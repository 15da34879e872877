#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "Crossfade.h"
#include "DriveCompensation.h"
#include "FlushingFilter.h"
#include "PostNetworkChain.h"
#include "PresetBox.h"
#include "RTNeuralLSTM.h"
#include "SampleDelay.h"
#include "SampleReducer.h"

/** QV7R's processor: input trim, drive, sample-rate reducer, neural preamp, DC blocker,
    make-up gain, dry/wet mix, output filters, output trim and meters. */
class GuipluginAudioProcessor final : public juce::AudioProcessor
{
public:
    GuipluginAudioProcessor();
    ~GuipluginAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout (GuipluginAudioProcessor& processor);

    //==============================================================================
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** The input delayed by the latency, reached and left through a crossfade with the processed
        output; once bypassed, the chain rests and costs next to nothing. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "QV7R"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override;
    /** Named like the preset file the folder is seeded with; hosts list the program as a preset. */
    const juce::String getProgramName (int) override { return ProcessorPresetManager::defaultPresetName; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The tree in a state blob or preset file; invalid when the bytes are not a whole value tree. */
    static juce::ValueTree readStateBlob (const void* data, int sizeInBytes);

    /** True once the start-up fade-in is over and no gain or drive glide is still moving. A freshly
        prepared processor rises from silence; an offline render plays silence until this holds. */
    bool hasSettled() const noexcept;

    //==============================================================================
    static constexpr int numModelSlots = 9;
    /** The rates the networks of each slot were trained at: the common rates, and the ones far enough
        from those that a network trained elsewhere misses the treble (22.05, 24 and 32 kHz below,
        384 kHz above, whose network also plays 352.8 kHz better than one trained there did). */
    static constexpr double modelSampleRates[numModelSlots] { 22050.0, 24000.0, 32000.0, 44100.0, 48000.0,
                                                              88200.0, 96000.0, 192000.0, 384000.0 };

    /** The slot whose networks were trained at the rate nearest to sampleRate in ratio. A network
        run at k times its training rate stretches every time constant it learnt by k and moves its
        treble loss by k, so the smallest ratio, not the smallest difference, sounds closest. */
    static int modelSlotFor (double sampleRate) noexcept;
    /** The processed path's own delay, to the nearest sample, which the dry copy and the bypass
        match so that a blend does not comb: about half a sample at 22.05 to 32 kHz, 0.7 at 44.1
        and 48 kHz, 1.5 at 88.2 and 96 kHz (where one sample combs least above 20 kHz), 3 at 192 kHz
        and 5 at 352.8 and 384 kHz, where the 20 kHz output low-pass adds most of it and two and
        three samples comb least above the band. */
    static int latencySamplesFor (double sampleRate) noexcept
    {
        return sampleRate > highestRateLatencyFrom ? 3 : sampleRate > highRateLatencyFrom ? 2 : 1;
    }
    static constexpr double highRateLatencyFrom = 130000.0;
    static constexpr double highestRateLatencyFrom = 260000.0;
    static constexpr int maxLatencySamples = 3;
    /** The rate assumed before the host names one. */
    static constexpr double assumedSampleRate = 48000.0;
    /** Long enough that a switch between two versions of the sound has no edge, short enough to feel instant. */
    static constexpr double bypassCrossfadeSeconds = 0.02;
    /** The mono switch's move between the channels apart and their sum: a few milliseconds, below
        what reads as a fade, above what reads as a click. */
    static constexpr double switchCrossfadeSeconds = 0.01;
    static constexpr int fadeInBlocks = 3;
    static constexpr double gainGlideSeconds = 0.5;
    /** How long the output filters' corners take to glide to a new setting, in log frequency. */
    static constexpr double cornerGlideSeconds = 0.04;
    static constexpr float highPassCornerOffset = 10.0f;
    /** Keeps the first-order low-pass stable at host rates below 40 kHz. */
    static constexpr float maxLowPassCornerRatio = 0.49f;

    using Filter = FlushingFilter<float>;
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    /** DC blocker, make-up, mix, output filters and output trim, for both channels. */
    PostNetworkChain postNetworkChain;
    RT_LSTM leftModels[numModelSlots], rightModels[numModelSlots];
    bool conditionedModelActive = false;
    int fadeInBlocksLeft = 0;
    std::atomic<float> outputLevelLeft { 0.0f }, outputLevelRight { 0.0f };
    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterState;
    std::unique_ptr<ProcessorPresetManager> presetManager;
    std::unique_ptr<EnvelopeFollower> levelFollowerLeft, levelFollowerRight;
    RT_LSTM* activeLeftModel = nullptr;
    RT_LSTM* activeRightModel = nullptr;
    float minReducedRate = 2000.0f;
    SampleReducer reducerLeft, reducerRight;
    SampleDelay<maxLatencySamples> dryDelay;
    bool dryDelayReady = false;
    /** How many silent samples each channel's dry delay has taken in last (counted up to a limit). */
    int dryDelaySilentRun[2] {};
    juce::dsp::Gain<float> inputGain, outputGain, dryGain, wetGain;
    DriveCompensation driveCompensation;
    Filter reducerLowPassLeft, reducerLowPassRight;
    bool lastAutoGainState = false;
    bool isPrepared = false;
    juce::AudioBuffer<float> dryBuffer;
    /** The input delayed by the latency, kept while the bypass crossfade moves. */
    juce::AudioBuffer<float> bypassBuffer;
    Crossfade bypassFade;
    /** Towards the two channels summed to mono (the mono switch off). */
    Crossfade monoFade;
    /** The summed signal while the mono switch's crossfade moves. */
    juce::AudioBuffer<float> monoSum;
    /** While the SAMPLE RATE setting moves, the reducers and smoothing filters of the new setting
        run beside the old ones, and the stage crossfades from those to these. */
    SampleReducer incomingReducerLeft, incomingReducerRight;
    Filter incomingLowPassLeft, incomingLowPassRight;
    Crossfade rateFade;
    juce::AudioBuffer<float> incomingBuffer;

    /** How often a block with NaN or infinite samples has made the chain clear its states. */
    int nonFiniteRecoveries = 0;

    /** Stages whose state is silent pass a silent block without running (the default); off, every
        stage runs through silence too, for comparisons. The output is the same either way. */
    void setSkipsSilentWork (bool shouldSkip) noexcept;

    /** When both channels reach the networks with the same samples (a mono source on a stereo
        track, or the mono switch) and the networks are in the same state, one network runs for
        both (the default); off, both run, for comparisons. The output is the same either way. */
    void setSharesDualMonoWork (bool shouldShare) noexcept;

    /** Whether both channels' stages before the networks (dry delay, reducers and their smoothing)
        are in the same state bit for bit, so that a block with the same samples on both runs them
        once, under the same switch as the networks' shortcut. */
    bool hasTwinPreNetworkStates() const noexcept;

    /** Whether every stage's state is silent and no gain is gliding, so that a silent block costs
        next to nothing. */
    bool isAtRest() const noexcept;

private:
    /** The parameters' values for one block, read once at its start. */
    struct BlockParameters
    {
        bool autoGain, stereoKept;
        float outputTrim, inputTrim, mix, drive, lowPass, highPass, reduction;
    };

    BlockParameters readParameters() const noexcept;
    static float lowPassCornerFor (float knobValue, double sampleRate) noexcept;
    void process (juce::AudioBuffer<float>&, bool bypassed) noexcept;
    void processChain (juce::AudioBuffer<float>&) noexcept;
    /** Clears every state of the processed path, which then starts again from rest. */
    void resetProcessedPath() noexcept;
    void selectModelPair (int slot) noexcept;
    void updateReducerTargets (float reduction) noexcept;

    /** The rate and corner a pair of first-order filters was last designed for. */
    struct FilterDesign
    {
        double sampleRate = 0.0;
        float corner = 0.0f;
    };

    using DesignFunction = Coefficients::Ptr (*) (double, float);

    /** Gives both filters of a pair one new coefficient object, only when the rate or the corner
        has changed (a NaN corner always counts as a change). */
    static void design (Filter& left, Filter& right, FilterDesign&, DesignFunction, double sampleRate, float corner);

    /** With twins, the left channel's reducer runs for both (the right takes its output after). */
    void applyReducerStage (juce::AudioBuffer<float>&, bool stereoKept, bool twins) noexcept;
    static void reduce (float* const* channels, SampleReducer* const* reducers, Filter* const* smoothings, int numChannels,
                        int numSamples) noexcept;
    /** The move to a new SAMPLE RATE setting is over: the new reducers and filters take over. */
    void landRateFade() noexcept;
    /** right may be left itself, standing for a twin of it. */
    void applyMonoSwitch (float* left, float* right, int numSamples, bool stereoKept) noexcept;
    void applyNeuralPreamp (juce::AudioBuffer<float>&, float drive) noexcept;
    void applyDryDelay (float* const* channels, int numChannels, int numSamples) noexcept;
    /** The right channel takes the left's output and state of every stage before the networks. */
    void copyPreNetworkWorkToRight (juce::AudioBuffer<float>&) noexcept;
    void updateMeters (const juce::AudioBuffer<float>&) noexcept;
    void recoverFromNonFiniteAudio() noexcept;
    static bool containsNonFinite (const juce::AudioBuffer<float>&) noexcept;
    bool isStereo() const noexcept { return getTotalNumOutputChannels() >= 2; }
    /** The channels the chain processes: two for a stereo bus, one for mono. */
    int numProcessedChannels (const juce::AudioBuffer<float>& buffer) const noexcept
    {
        return juce::jmin (isStereo() ? 2 : 1, buffer.getNumChannels());
    }
    void reportAllParametersToLv2Host();
    /** A restored state as this version reads it: its own parameters only, each one present. */
    juce::ValueTree inThisVersionsTerms (juce::ValueTree state) const;

    /** The parameters' raw values, looked up once at construction. */
    struct ParameterValues
    {
        std::atomic<float>* drive = nullptr;
        std::atomic<float>* reduction = nullptr;
        std::atomic<float>* inputTrim = nullptr;
        std::atomic<float>* outputTrim = nullptr;
        std::atomic<float>* dryMix = nullptr;
        std::atomic<float>* lowPass = nullptr;
        std::atomic<float>* highPass = nullptr;
        std::atomic<float>* autoGain = nullptr;
        std::atomic<float>* mono = nullptr;
    };

    ParameterValues rawValues;
    FilterDesign reducerLowPassDesign, incomingLowPassDesign;
    bool reducerTargetsSet = false;
    bool skipsSilentWork = true;
    bool sharesDualMonoWork = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};
