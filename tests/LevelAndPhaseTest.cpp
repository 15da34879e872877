#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
/** Four bars of real recorded drums, bass and piano at -18 dBFS RMS (tools/make_music_clip.py, from
    Debian's hydrogen-drumkits and fluid-soundfont-gm), made once per rate into the build folder. */
juce::AudioBuffer<float> musicAt (double rate)
{
    const auto folder = juce::File (QV7R_BINARY_DIR).getChildFile ("music");
    const auto clip = folder.getChildFile ("music-" + juce::String ((int) rate) + ".wav");

    if (! clip.existsAsFile())
    {
        folder.createDirectory();
        juce::ChildProcess maker;
        const juce::StringArray command { "/usr/bin/python3", juce::String (QV7R_SOURCE_DIR) + "/tools/make_music_clip.py",
                                          clip.getFullPathName(), "--rate", juce::String ((int) rate) };
        if (! maker.start (command) || ! maker.waitForProcessToFinish (120000) || maker.getExitCode() != 0)
        {
            ADD_FAILURE() << "could not make the music clip (tools/install-deps.sh installs its packages): "
                          << maker.readAllProcessOutput();
            return {};
        }
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (clip.createInputStream().release(), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> music ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&music, 0, music.getNumSamples(), 0, true, true);
    return music;
}

struct Setting
{
    const char* name;
    float drive, mix;
    bool autoGain;
};

/** The processor's output for the clip, in blocks of 512 like a host. */
juce::AudioBuffer<float> processed (const juce::AudioBuffer<float>& music, double rate, const Setting& setting)
{
    constexpr int blockSize = 512;
    auto processor = makeProcessor (music.getNumChannels());
    setPlainValue (*processor, ParameterIds::driveKnob, setting.drive);
    setPlainValue (*processor, ParameterIds::drymixKnob, setting.mix);
    setPlainValue (*processor, ParameterIds::autoGainButton, setting.autoGain ? 1.0f : 0.0f);
    prepare (*processor, rate, blockSize);

    auto output = music;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        process (*processor, block);
    }

    return output;
}

/** Level in dB and correlation of the output against the input, aligned for the plug-in's
    latency, over everything after the start-up glides (2 s). */
struct Comparison
{
    double levelDb, correlation;
};

Comparison compare (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double rate)
{
    const auto latency = GuipluginAudioProcessor::latencySamplesFor (rate);
    const auto first = (int) (2.0 * rate);
    double inputPower = 0.0, outputPower = 0.0, product = 0.0;

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        for (int i = first; i < input.getNumSamples(); ++i)
        {
            const double x = input.getSample (channel, i - latency), y = output.getSample (channel, i);
            inputPower += x * x;
            outputPower += y * y;
            product += x * y;
        }

    return { 10.0 * std::log10 (outputPower / inputPower), product / std::sqrt (inputPower * outputPower) };
}
} // namespace

/** A quiet signal must leave the plug-in at the level and in the phase it came in, the colour being
    the only change: the preamp brings the gain that the make-up takes off, and it inverts back what
    the reducer inverted. Otherwise a user hears a level drop, and a dry mix cancels the wet path. */
TEST (LevelAndPhase, RealMusicComesOutAtItsOwnLevelAndInPhase)
{
    struct Case
    {
        Setting setting;
        double allowedLevelDb;
        bool everyRate;
    };

    const Case cases[] {
        { { "defaults", 0.1507f, 100.0f, false }, 0.5, true },
        { { "PREAMP at its top", 1.0f, 100.0f, false }, 1.5, false },
        { { "half dry", 0.1507f, 50.0f, false }, 1.0, false },
    };

    for (const auto rate : GuipluginAudioProcessor::modelSampleRates)
    {
        const auto music = musicAt (rate);
        ASSERT_GT (music.getNumSamples(), (int) (4.0 * rate));

        for (const auto& c : cases)
        {
            if (! c.everyRate && rate != 48000.0)
                continue;

            const auto result = compare (music, processed (music, rate, c.setting), rate);
            std::cout << rate << " Hz, " << c.setting.name << ": " << result.levelDb << " dB, correlation "
                      << result.correlation << std::endl;
            EXPECT_NEAR (result.levelDb, 0.0, c.allowedLevelDb) << rate << " Hz, " << c.setting.name;
            EXPECT_GT (result.correlation, 0.9) << rate << " Hz, " << c.setting.name;
        }
    }
}

/** With AG on the make-up is fixed, so the level follows the drive: reported, not bounded. */
TEST (LevelAndPhase, ReportsTheLevelWithAutoGainOn)
{
    const auto music = musicAt (48000.0);
    ASSERT_GT (music.getNumSamples(), 0);

    for (const auto drive : { 0.15f, 1.0f })
    {
        const auto result = compare (music, processed (music, 48000.0, { "AG on", drive, 100.0f, true }), 48000.0);
        std::cout << "AG on, drive " << drive << ": " << result.levelDb << " dB, correlation " << result.correlation << std::endl;
        EXPECT_GT (result.correlation, 0.5);
    }
}
