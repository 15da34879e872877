#pragma once

#include <functional>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

class GuipluginAudioProcessor;

/** What one run of qv7r-render is asked to do. */
struct RenderOptions
{
    juce::File input, output, preset, presetToSave;
    std::vector<std::pair<juce::String, juce::String>> settings; // parameter ID, plain value text
    static constexpr int defaultBlockSize = 512;
    int blockSize = defaultBlockSize;
    bool keepLatency = false;
    bool listParameters = false;
    bool showHelp = false;
    bool showVersion = false;
};

/** Prints QV7R through the real processor onto audio files, as a host would. */
namespace Renderer
{
    /** JUCE's stereo gain stages keep a block's gains on the stack, so blocks stay host-sized. */
    inline constexpr int maxBlockSize = 65536;

    using ProgressCallback = std::function<void (double proportionDone)>;
    using WarningCallback = std::function<void (const juce::String&)>;

    juce::String usage();

    /** The usage and what each option does, for --help. */
    juce::String help();

    /** The version and the preamp kernel this processor runs, for --version. */
    juce::String version();

    /** Reads the command line (without the program name). */
    juce::Result parseArguments (const juce::StringArray& arguments, RenderOptions& options);

    /** Sets a parameter from a plain value text as host automation would: normalised through its range,
        so clamped and snapped. A value outside the range is taken and reported in the warning. */
    juce::Result applySetting (GuipluginAudioProcessor&, const juce::String& id, const juce::String& valueText,
                               juce::String& warning);

    /** Restores a state blob or preset file; fails without touching the processor if it is not one. */
    juce::Result loadPreset (GuipluginAudioProcessor&, const juce::File& preset);

    /** One line per parameter: ID, range, default and current text. */
    juce::String describeParameters (GuipluginAudioProcessor&);

    /** Plays silence through a prepared processor until it has settled, so that a file starts at the
        steady colour rather than with the fade-in a freshly loaded plug-in gives. Returns the number
        of silent blocks played. */
    int settle (GuipluginAudioProcessor&, int numChannels, int blockSize);

    /** Restores --preset, then applies every --set in order. */
    juce::Result applyPresetAndSettings (GuipluginAudioProcessor&, const RenderOptions&, const WarningCallback& = {});

    /** Writes the state after --preset and --set as a preset file, named after the file as the plug-in names its saves. */
    juce::Result savePreset (const RenderOptions&, const WarningCallback& = {});

    /** Runs the whole job; the output appears only when it is complete. */
    juce::Result render (const RenderOptions&, const WarningCallback& = {}, const ProgressCallback& = {});
}
