/*
 * Checks a command-line renderer from argument parsing through to the written WAV file. Parsing
 * fills a RenderOptions, and Renderer::render turns that into an output file. Errors come back as
 * a result whose message is matched by substring, so rewording a message can break a test here.
 * The tests of successful renders write their input into a RenderFolder, render it, and read the
 * output back as floats. Two others work on a processor directly, to see single settings take
 * effect and the start-up glides run out.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "Renderer.h"
#include "TemporaryFolder.h"
#include "neural/LstmNetwork.h"

namespace
{
    /** A scratch folder with WAV files written for the test. */
    struct RenderFolder
    {
        // Removes the rendered outputs as well, since options() places them in the same folder. It
        // also runs when an ASSERT leaves the test early.
        ~RenderFolder() { folder.deleteRecursively(); }

        // Channel 1 gets twice the frequency of channel 0, and channel 2 three times, so the
        // channels differ from each other. The samples are stored at 24 bits, which lets a test
        // tell the renderer's own 32-bit output from a format copied from the input.
        juce::File writeWav (const juce::String& name, int numChannels, int numSamples, double sampleRate = 48000.0)
        {
            auto file = folder.getChildFile (name);
            juce::AudioBuffer<float> buffer (numChannels, numSamples);
            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (channel, i, 0.4f * std::sin (0.05f * (float) i * (float) (channel + 1)));

            juce::WavAudioFormat wav;
            // The writer owns the released stream and completes the WAV header when it is
            // destroyed. That happens on return, so the caller gets a finished file.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate,
                                                                                  (unsigned int) numChannels, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
            return file;
        }

        // Gives back an empty buffer when the file does not open as WAV, which the callers' length
        // checks then report. In that case sampleRate and bits keep the values they came with.
        static juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr, unsigned int* bits = nullptr)
        {
            juce::WavAudioFormat wav;
            // The true makes the format delete the stream if it cannot be opened as WAV; otherwise
            // the reader owns it.
            std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
            if (reader == nullptr)
                return {};

            juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
            if (sampleRate != nullptr) *sampleRate = reader->sampleRate;
            if (bits != nullptr) *bits = reader->bitsPerSample;
            return buffer;
        }

        // Sets the two paths only; block size, latency handling, preset and settings keep their
        // defaults until a test changes them.
        RenderOptions options (const juce::File& input, const juce::String& outputName)
        {
            RenderOptions o;
            o.input = input;
            o.output = folder.getChildFile (outputName);
            return o;
        }

        juce::File folder = makeUniqueTemporaryFolder ("qv7r-render");
    };
}

TEST (Renderer, ReadsTheCommandLine)
{
    RenderOptions options;
    // The second setting has spaces around its equals sign and must still come out as "monoButton"
    // and "false". Values stay text at this stage; applySetting is what turns them into numbers.
    const auto result = Renderer::parseArguments ({ "in.wav", "out.wav", "--set", "driveKnob=0.5", "--set", "monoButton = false",
                                                    "--block", "64", "--keep-latency", "--preset", "p.rcp" }, options);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (options.input.getFileName(), "in.wav");
    EXPECT_EQ (options.output.getFileName(), "out.wav");
    EXPECT_EQ (options.blockSize, 64);
    EXPECT_TRUE (options.keepLatency);
    EXPECT_EQ (options.preset.getFileName(), "p.rcp");
    ASSERT_EQ (options.settings.size(), 2u);
    EXPECT_EQ (options.settings[1].first, "monoButton");
    EXPECT_EQ (options.settings[1].second, "false");
}

TEST (Renderer, HelpNeedsNoFilesAndNamesEveryOption)
{
    // The third case has a single file and an unknown option, each of which is an error by itself.
    // Asking for help must win over both, even though --loud comes after it.
    for (const juce::StringArray& arguments : { juce::StringArray { "--help" }, { "-h" }, { "in.wav", "--help", "--loud" } })
    {
        RenderOptions options;
        EXPECT_TRUE (Renderer::parseArguments (arguments, options).wasOk()) << arguments.joinIntoString (" ");
        EXPECT_TRUE (options.showHelp);
    }

    for (auto* option : { "--set", "--preset", "--block", "--keep-latency", "--list-params", "--help", "--version" })
        EXPECT_TRUE (Renderer::help().contains (option)) << option;
}

TEST (Renderer, VersionNamesTheKernelThePreampRuns)
{
    RenderOptions options;
    // One file without an output is normally refused, so this also shows that --version lifts the
    // need for files.
    ASSERT_TRUE (Renderer::parseArguments ({ "in.wav", "--version" }, options).wasOk());
    EXPECT_TRUE (options.showVersion);
    EXPECT_TRUE (Renderer::version().contains (JucePlugin_VersionString));
    EXPECT_TRUE (Renderer::version().contains (neural::getName (neural::getFastestKernel())));
}

TEST (Renderer, RefusesMalformedCommandLines)
{
    // Each text must appear somewhere in the error message. "12x" is there because a lenient
    // conversion would read it as 12, and "0" because a block needs at least one sample. The lone
    // "--preset" ends the line before its value.
    const std::pair<juce::StringArray, const char*> cases[] {
        { { "in.wav" }, "expected an input and an output" },
        { { "in.wav", "out.wav", "extra.wav" }, "expected an input and an output" },
        { { "same.wav", "same.wav" }, "overwrite the input" },
        { { "in.wav", "out.wav", "--block", "0" }, "--block" },
        { { "in.wav", "out.wav", "--block", "12x" }, "--block" },
        { { "in.wav", "out.wav", "--set", "driveKnob" }, "ID=VALUE" },
        { { "in.wav", "out.wav", "--preset" }, "--preset" },
        { { "in.wav", "out.wav", "--loud" }, "unknown option --loud" },
    };

    for (const auto& [arguments, expected] : cases)
    {
        RenderOptions options;
        const auto result = Renderer::parseArguments (arguments, options);
        EXPECT_TRUE (result.failed()) << arguments.joinIntoString (" ");
        EXPECT_TRUE (result.getErrorMessage().contains (expected)) << result.getErrorMessage();
    }
}

TEST (Renderer, AppliesSettingsLikeHostAutomationAndReportsClamping)
{
    auto processor = std::make_unique<GuipluginAudioProcessor>();
    juce::String warning;

    // Values are in the parameter's own units, not the 0 to 1 position a host automates: "5000"
    // must read back as 5000.
    EXPECT_TRUE (Renderer::applySetting (*processor, "lpKnob", "5000", warning).wasOk());
    EXPECT_FLOAT_EQ (processor->parameterState->getRawParameterValue ("lpKnob")->load(), 5000.0f);
    EXPECT_TRUE (warning.isEmpty());

    // A number beyond the range is not an error: 3 is limited to the upper end, 1, the call
    // succeeds, and the warning names the parameter.
    EXPECT_TRUE (Renderer::applySetting (*processor, "driveKnob", "3", warning).wasOk());
    EXPECT_FLOAT_EQ (processor->parameterState->getRawParameterValue ("driveKnob")->load(), 1.0f);
    EXPECT_TRUE (warning.contains ("driveKnob")) << warning;

    EXPECT_TRUE (Renderer::applySetting (*processor, "monoButton", "false", warning).wasOk());
    EXPECT_EQ (processor->parameterState->getRawParameterValue ("monoButton")->load(), 0.0f);

    // The empty value matters because a plain text-to-number conversion would turn it into 0 and
    // set the parameter without complaint. Switches take only the four spellings in the message,
    // so "yes" fails.
    const std::tuple<const char*, const char*, const char*> bad[] {
        { "volume", "1", "unknown parameter volume" },
        { "lpKnob", "bright", "needs a number" },
        { "lpKnob", "", "needs a number" },
        { "autoGainButton", "yes", "takes 0, 1, false or true" },
    };

    for (auto [id, value, expected] : bad)
    {
        const auto result = Renderer::applySetting (*processor, id, value, warning);
        EXPECT_TRUE (result.failed()) << id << "=" << value;
        EXPECT_TRUE (result.getErrorMessage().contains (expected)) << result.getErrorMessage();
    }
}

TEST (Renderer, WritesAFloatWavOfTheInputsRateChannelsAndLength)
{
    RenderFolder scratch;
    const auto input = scratch.writeWav ("in.wav", 2, 30000, 44100.0);
    auto options = scratch.options (input, "out.wav");
    // 30000 is 90 blocks of 333 plus 30 samples, so the length is not a whole number of blocks. A
    // render that wrote only full blocks would miss the exact length expected below.
    options.blockSize = 333;

    const auto result = Renderer::render (options);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    double rate = 0.0;
    unsigned int bits = 0;
    const auto output = RenderFolder::readWav (options.output, &rate, &bits);
    EXPECT_EQ (rate, 44100.0);
    // The input has 24 bits, so 32 shows that the renderer picks its own format, while rate,
    // channels and length follow the input.
    EXPECT_EQ (bits, 32u);
    EXPECT_EQ (output.getNumChannels(), 2);
    EXPECT_EQ (output.getNumSamples(), 30000);
    EXPECT_GT (output.getMagnitude (0, 5000), 0.01f) << "audible from the start";
}

TEST (Renderer, StartsAtTheSteadyLevelWithoutFadingIn)
{
    // A fresh processor glides up from silence over a second; a render must not.
    const struct { double sampleRate; int numChannels, blockSize; } cases[] {
        { 48000.0, 2, RenderOptions::defaultBlockSize },
        { 44100.0, 1, 64 },
        { 96000.0, 2, 4096 },
    };

    // A window of 0.05 s holds 50 whole cycles of 1 kHz (2400 samples at 48 kHz, 2205 at 44.1
    // kHz), so its RMS does not depend on the phase at which it starts. The file ends at 0.4 s,
    // before a one-second glide could finish, but such a glide would already make the first window
    // clearly quieter than the last.
    constexpr float amplitude = 0.25f, frequency = 1000.0f;
    constexpr double windowSeconds = 0.05, fileSeconds = 0.4;
    // 0.1 dB: far below any audible fade, and far above what the 10 Hz DC blocker's start adds to a 1 kHz tone.
    constexpr double toleranceDecibels = 0.1;

    for (const auto& c : cases)
    {
        RenderFolder scratch;
        const auto length = (int) (fileSeconds * c.sampleRate);
        const auto window = (int) (windowSeconds * c.sampleRate);
        const auto input = scratch.folder.getChildFile ("sine.wav");
        {
            // The braces around this part destroy the writer, and so complete the file, before
            // render opens it.
            juce::AudioBuffer<float> sine (c.numChannels, length);
            for (int channel = 0; channel < c.numChannels; ++channel)
                for (int i = 0; i < length; ++i)
                    sine.setSample (channel, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) i / (float) c.sampleRate));

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (input.createOutputStream().release(), c.sampleRate,
                                                                                  (unsigned int) c.numChannels, 32, {}, 0));
            ASSERT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (sine, 0, length));
        }

        auto options = scratch.options (input, "out.wav");
        options.blockSize = c.blockSize;
        ASSERT_TRUE (Renderer::render (options).wasOk()) << c.sampleRate;

        const auto output = RenderFolder::readWav (options.output);
        ASSERT_EQ (output.getNumSamples(), length);

        for (int channel = 0; channel < c.numChannels; ++channel)
        {
            const auto first = juce::Decibels::gainToDecibels ((double) output.getRMSLevel (channel, 0, window));
            const auto last = juce::Decibels::gainToDecibels ((double) output.getRMSLevel (channel, length - window, window));
            // Two silent windows would agree perfectly, so the level itself has to be checked
            // before the comparison means anything.
            EXPECT_GT (last, -40.0) << c.sampleRate << " Hz: the tone comes through";
            EXPECT_NEAR (first, last, toleranceDecibels) << c.sampleRate << " Hz, block " << c.blockSize << ", channel " << channel;
        }
    }
}

TEST (Renderer, StartsWithTheNetworksAtRestSoLeadingSilenceChangesNothing)
{
    constexpr double sampleRate = 48000.0;
    // The lead-in lasts half a second at 48 kHz. The tone is 6000 samples in both files, so the
    // two outputs can be compared sample by sample once shifted by silenceLength.
    constexpr int toneLength = 6000, silenceLength = 24000;
    // The settled processor is in the same state either way, but a network resting through silence
    // hands on silence instead of its rest output (below 4.2e-7), so the filters after it meet that
    // offset at the tone's start, not at the file's: 2e-6 (-114 dBFS) at most after the gains.
    constexpr float tolerance = 2.0e-6f;

    RenderFolder scratch;
    auto write = [&] (const juce::String& name, int leadingSilence)
    {
        juce::AudioBuffer<float> buffer (2, leadingSilence + toneLength);
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < toneLength; ++i)
                buffer.setSample (channel, leadingSilence + i, 0.5f * std::sin (0.0576f * (float) i * (float) (channel + 1)));

        const auto file = scratch.folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    };

    auto plain = scratch.options (write ("tone.wav", 0), "plain.wav");
    // The input is already called padded.wav in this folder, so the output needs another name or
    // it would overwrite it.
    auto padded = scratch.options (write ("padded.wav", silenceLength), "padded.wav.out.wav");
    ASSERT_TRUE (Renderer::render (plain).wasOk());
    ASSERT_TRUE (Renderer::render (padded).wasOk());

    const auto a = RenderFolder::readWav (plain.output);
    const auto b = RenderFolder::readWav (padded.output);
    ASSERT_EQ (b.getNumSamples(), silenceLength + toneLength);
    // The processed path answers from the tone's first sample on, its delay being spread around the
    // latency that the render takes off, so the tone may show a sample early.
    EXPECT_LT (b.getMagnitude (0, silenceLength - GuipluginAudioProcessor::latencySamplesFor (sampleRate)), tolerance)
        << "the lead-in is silent";

    // Sample i of the plain render must match sample 24000 + i of the padded one. ASSERT stops at
    // the first mismatch, which is where the two began to drift apart.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < toneLength; ++i)
            ASSERT_NEAR (a.getSample (channel, i), b.getSample (channel, silenceLength + i), tolerance) << "channel " << channel << ", sample " << i;
}

TEST (Renderer, SettlingLeavesAProcessorWithNothingLeftToGlide)
{
    auto processor = std::make_unique<GuipluginAudioProcessor>();
    // prepareToPlay does not store the rate and block size in the JUCE base class, so they are set
    // separately first, as a host wrapper does.
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    EXPECT_FALSE (processor->hasSettled()) << "a prepared processor still has its fade-in ahead";

    // The start-up glides of the trims and the drive, half a second, are the longest.
    const auto blocks = Renderer::settle (*processor, 2, 256);
    EXPECT_TRUE (processor->hasSettled());
    // settle returns the number of blocks it ran. 24000 samples are 93.75 blocks of 256, so the
    // limits admit 94 or 95: enough to cover the glide, and hardly any processing after it.
    EXPECT_GE (blocks * 256, 24000);
    EXPECT_LE (blocks * 256, 24000 + 2 * 256);

    juce::String warning;
    ASSERT_TRUE (Renderer::applySetting (*processor, "outtrimKnob", "6", warning).wasOk());
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    // One block of silence is enough to show the new glide under way. The check depends on that
    // glide outlasting 256 samples.
    processor->processBlock (block, midi);
    EXPECT_FALSE (processor->hasSettled()) << "a new output trim glides";
}

TEST (Renderer, CompensatesTheLatencyUnlessAskedToKeepIt)
{
    RenderFolder scratch;
    const auto input = scratch.writeWav ("in.wav", 1, 3000);

    auto aligned = scratch.options (input, "aligned.wav");
    auto raw = scratch.options (input, "raw.wav");
    raw.keepLatency = true;
    ASSERT_TRUE (Renderer::render (aligned).wasOk());
    ASSERT_TRUE (Renderer::render (raw).wasOk());

    const auto a = RenderFolder::readWav (aligned.output);
    const auto r = RenderFolder::readWav (raw.output);
    // Both files keep the input's length. The raw one therefore loses the last latency samples of
    // the processed sound, and the aligned one has to hold them.
    ASSERT_EQ (a.getNumSamples(), 3000);
    ASSERT_EQ (r.getNumSamples(), 3000);

    const auto latency = GuipluginAudioProcessor::latencySamplesFor (48000.0);
    // The loop stops latency samples early because the raw file ends there. Equality is exact:
    // taking off the latency may only shift the samples, never change them.
    for (int i = 0; i < 3000 - latency; ++i)
        ASSERT_EQ (a.getSample (0, i), r.getSample (0, i + latency)) << i;
}

TEST (Renderer, FailsCleanlyOnBadInputAndNeverLeavesAPartialFile)
{
    RenderFolder scratch;
    const auto stereo = scratch.writeWav ("in.wav", 2, 1000);
    const auto threeChannels = scratch.writeWav ("three.wav", 3, 1000);
    const auto text = scratch.folder.getChildFile ("notes.wav");
    // The name ends in .wav, so the refusal has to come from the content and not from the
    // extension.
    text.replaceWithText ("this is not audio");
    const auto brokenPreset = scratch.folder.getChildFile ("broken.rcp");
    // The text begins with QV7R, which alone must not be enough to pass as a state.
    brokenPreset.replaceWithText ("QV7R but not a state");

    struct Case { juce::File input; juce::String setting; juce::File preset; const char* expected; };
    const Case cases[] {
        { scratch.folder.getChildFile ("missing.wav"), {}, {}, "no such file" },
        { threeChannels, {}, {}, "only mono and stereo" },
        { text, {}, {}, "not a WAV or AIFF" },
        { stereo, "volume=1", {}, "unknown parameter" },
        { stereo, "lpKnob=abc", {}, "needs a number" },
        { stereo, {}, scratch.folder.getChildFile ("nowhere.rcp"), "cannot read preset" },
        { stereo, {}, brokenPreset, "not a QV7R state" },
    };

    const auto target = scratch.folder.getChildFile ("out.wav");
    // All cases aim at this existing file. Its old text must survive each failure, so a render may
    // replace the target only once it has succeeded.
    target.replaceWithText ("previous render");

    for (const auto& c : cases)
    {
        RenderOptions options;
        options.input = c.input;
        options.output = target;
        options.preset = c.preset;
        // Splits at the first equals sign and drops it, so "volume=1" becomes the pair "volume"
        // and "1" that the parser would also deliver.
        if (c.setting.isNotEmpty())
            options.settings.emplace_back (c.setting.upToFirstOccurrenceOf ("=", false, false),
                                           c.setting.fromFirstOccurrenceOf ("=", false, false));

        const auto result = Renderer::render (options);
        EXPECT_TRUE (result.failed()) << c.expected;
        EXPECT_TRUE (result.getErrorMessage().contains (c.expected)) << result.getErrorMessage();
        EXPECT_EQ (target.loadFileAsString(), "previous render") << c.expected;
    }

    // The old target surviving is not enough: a failed render must also clear away any temporary
    // file it made beside it.
    EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
}
