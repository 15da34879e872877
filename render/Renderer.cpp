/*
 * Turns command-line options into either a preset file or a rendered WAV by driving a processor
 * offline. Both jobs create their own processor and pass through applyPresetAndSettings, so single
 * values are laid over the restored preset. Rendering then prepares the processor, settles it on
 * silence and streams the input block by block into a temporary file, which replaces the target
 * only at the end. Failures travel up as juce::Result, and values that were merely clamped are
 * reported through the warning callback.
 */
#include "Renderer.h"

#include "PluginProcessor.h"
#include "neural/LstmNetwork.h"

namespace
{
    juce::Result fail (const juce::String& message) { return juce::Result::fail (message); }

    // Accepts text only if strtod consumes all of it: "3.5" passes, while "3.5dB" stops at the "d"
    // and is refused.
    bool isNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        // On empty text strtod stops at once on the terminator, which would look like a fully
        // consumed number.
        if (trimmed.isEmpty())
            return false;

        char* end = nullptr;
        std::strtod (trimmed.toRawUTF8(), &end);
        return end != nullptr && *end == '\0';
    }

    // An empty optional means the text is neither true nor false, so a typing error is not
    // mistaken for false.
    std::optional<float> parseBoolean (const juce::String& text)
    {
        const auto t = text.trim().toLowerCase();
        if (t == "1" || t == "true")  return 1.0f;
        if (t == "0" || t == "false") return 0.0f;
        return std::nullopt;
    }

    // Returns a reader that the caller owns, or null with the reason in error. The caller can rely
    // on one or two channels and a positive sample rate.
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, juce::String& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot read " + file.getFullPathName() + ": no such file";
            return nullptr;
        }

        juce::AudioFormatManager formats;
        // The manager takes ownership of both formats, so neither is deleted here.
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            error = "cannot read " + file.getFullPathName() + ": not a WAV or AIFF file this tool can decode";
        else if (reader->numChannels < 1 || reader->numChannels > 2)
            error = file.getFileName() + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo files can be rendered";
        else if (reader->sampleRate <= 0.0)
            error = file.getFileName() + " has no valid sample rate";
        else
            return reader;

        return nullptr;
    }
}

juce::String Renderer::usage()
{
    return "usage: qv7r-render INPUT.wav OUTPUT.wav [--set ID=VALUE]... [--preset FILE] [--block N] [--keep-latency]\n"
           "       qv7r-render [--preset FILE] [--set ID=VALUE]... --save-preset FILE.rcp\n"
           "       qv7r-render --list-params\n"
           "       qv7r-render --help | --version";
}

juce::String Renderer::help()
{
    return usage() + "\n\n"
           "Prints QV7R's colour onto a mono or stereo WAV or AIFF file, as the plug-in would in a host.\n"
           "The output is a 32-bit float WAV with the input's rate, channels and length; it starts at the\n"
           "plug-in's steady level and is aligned with the input.\n\n"
           "  --set ID=VALUE   set a parameter to a plain value (see --list-params); clamped to its range\n"
           "  --preset FILE    restore a preset file or host state first\n"
           "  --block N        process in blocks of N samples (default " + juce::String (RenderOptions::defaultBlockSize) + ")\n"
           "  --keep-latency   keep the plug-in's latency in the output\n"
           "  --save-preset F  write the settings as a preset file instead of rendering\n"
           "  --list-params    list the parameters with their ranges and defaults\n"
           "  --help           show this text\n"
           "  --version        show the version and the preamp kernel this processor runs";
}

juce::String Renderer::version()
{
    return juce::String ("qv7r-render ") + JucePlugin_VersionString
         + " (preamp kernel: " + neural::getName (neural::getFastestKernel()) + ")";
}

// Reads the arguments once from left to right, then checks whether the collected options and files
// fit together. Help and version return at once, so whatever follows them is not examined, but a
// bad option before them still fails.
juce::Result Renderer::parseArguments (const juce::StringArray& arguments, RenderOptions& options)
{
    juce::StringArray files;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Moves the loop's own index on, so the value is not visited again as an argument. It
        // takes the next argument whatever it looks like: "--preset --version" names a file called
        // "--version".
        auto nextValue = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };

        if (argument == "--help" || argument == "-h")
        {
            options.showHelp = true;
            return juce::Result::ok();
        }
        else if (argument == "--version")
        {
            options.showVersion = true;
            return juce::Result::ok();
        }
        else if (argument == "--list-params")
        {
            options.listParameters = true;
        }
        else if (argument == "--keep-latency")
        {
            options.keepLatency = true;
        }
        else if (argument == "--set")
        {
            const auto setting = nextValue();
            if (! setting || ! setting->containsChar ('='))
                return fail ("--set needs ID=VALUE");

            // Splits at the first equals sign, so the value may contain more of them. Settings
            // keep their order and their duplicates, and applying them in turn lets the last one
            // win.
            options.settings.emplace_back (setting->upToFirstOccurrenceOf ("=", false, false).trim(),
                                           setting->fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (argument == "--preset")
        {
            const auto path = nextValue();
            if (! path)
                return fail ("--preset needs a file");
            // getChildFile leaves an absolute path as it is and resolves a relative one against
            // the working directory.
            options.preset = juce::File::getCurrentWorkingDirectory().getChildFile (*path);
        }
        else if (argument == "--save-preset")
        {
            const auto path = nextValue();
            if (! path)
                return fail ("--save-preset needs a file");
            options.presetToSave = juce::File::getCurrentWorkingDirectory().getChildFile (*path);
        }
        else if (argument == "--block")
        {
            const auto size = nextValue();
            // The digit test refuses signs, blanks and decimals. An empty value passes it but
            // reads as 0 and falls below the lower limit. The limits are checked on the 64-bit
            // value, before it is narrowed to int.
            if (! size || ! size->containsOnly ("0123456789") || size->getLargeIntValue() < 1 || size->getLargeIntValue() > maxBlockSize)
                return fail ("--block needs a whole number of samples from 1 to " + juce::String (maxBlockSize));
            options.blockSize = size->getIntValue();
        }
        else if (argument.startsWith ("--"))
        {
            return fail ("unknown option " + argument);
        }
        else
        {
            // Only a double dash marks an unknown option, so an argument such as "-take.wav" is
            // collected as a file name.
            files.add (argument);
        }
    }

    // A default-constructed File stands for an option that was not given. Returning here leaves
    // input and output unset, which saving a preset does not need.
    if (options.presetToSave != juce::File())
        return files.isEmpty() ? juce::Result::ok() : fail ("--save-preset writes a preset instead of rendering: give it no audio files");

    if (options.listParameters && files.isEmpty())
        return juce::Result::ok();

    if (files.size() != 2)
        return fail ("expected an input and an output file\n" + usage());

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.input = cwd.getChildFile (files[0]);
    options.output = cwd.getChildFile (files[1]);

    // Both sides are full paths by now, so a relative and an absolute spelling of the same path
    // are recognised as equal.
    if (options.input == options.output)
        return fail ("the output would overwrite the input: " + options.input.getFullPathName());

    return juce::Result::ok();
}

// Looks the parameter up, reads the text according to the parameter's type and sets it. Unknown
// IDs and unreadable text fail before the parameter is changed; a number out of range succeeds and
// fills in the warning.
juce::Result Renderer::applySetting (GuipluginAudioProcessor& processor, const juce::String& id,
                                     const juce::String& valueText, juce::String& warning)
{
    auto* parameter = processor.parameterState->getParameter (id);
    if (parameter == nullptr)
        return fail ("unknown parameter " + id + " (see --list-params)");

    const auto isBoolean = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
    float value;

    if (isBoolean)
    {
        const auto parsed = parseBoolean (valueText);
        if (! parsed)
            return fail (id + " takes 0, 1, false or true, not '" + valueText + "'");
        value = *parsed;
    }
    else
    {
        if (! isNumber (valueText))
            return fail (id + " needs a number, not '" + valueText + "'");
        value = (float) valueText.getDoubleValue();
    }

    const auto& range = parameter->getNormalisableRange();
    // convertTo0to1 snaps the plain value into the range before normalising it, and
    // setValueNotifyingHost expects that normalised form.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    // Compares the value as typed, but reports the one read back after setting. With a range of 0
    // to 10, a request for 12 gives a warning that ends in "using 10".
    if (value < range.start || value > range.end)
        warning = id + "=" + valueText + " is outside " + juce::String (range.start) + " ... " + juce::String (range.end)
                + "; using " + juce::String (processor.parameterState->getRawParameterValue (id)->load());

    return juce::Result::ok();
}

// Restoring a state replaces parameter values, so the preset has to come before the single
// settings. The first failure ends the work and leaves the settings before it applied.
juce::Result Renderer::applyPresetAndSettings (GuipluginAudioProcessor& processor, const RenderOptions& options,
                                               const WarningCallback& warn)
{
    if (options.preset != juce::File())
        if (auto result = loadPreset (processor, options.preset); result.failed())
            return result;

    for (const auto& [id, value] : options.settings)
    {
        juce::String warning;
        if (auto result = applySetting (processor, id, value, warning); result.failed())
            return result;
        // The callback defaults to an empty function, and calling an empty std::function throws.
        if (warning.isNotEmpty() && warn)
            warn (warning);
    }

    return juce::Result::ok();
}

juce::Result Renderer::savePreset (const RenderOptions& options, const WarningCallback& warn)
{
    auto processor = std::make_unique<GuipluginAudioProcessor>();
    if (auto result = applyPresetAndSettings (*processor, options, warn); result.failed())
        return result;

    // Starts as a failure, so success is returned only if the callback has reported it. The
    // callback writes to this local by reference and therefore has to run before this function
    // returns.
    auto saved = fail ("the preset was not saved");
    processor->presetManager->savePresetInternal (nullptr, options.presetToSave, [&saved] (const juce::Result& r) { saved = r; });
    return saved;
}

juce::Result Renderer::loadPreset (GuipluginAudioProcessor& processor, const juce::File& preset)
{
    juce::MemoryBlock blob;
    if (! preset.existsAsFile() || ! preset.loadFileAsData (blob))
        return fail ("cannot read preset " + preset.getFullPathName());

    // setStateInformation returns nothing, so an unsuitable blob has to be recognised before it is
    // handed over.
    if (! GuipluginAudioProcessor::readStateBlob (blob.getData(), (int) blob.getSize()).isValid())
        return fail (preset.getFullPathName() + " is not a QV7R state or preset file");

    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    return juce::Result::ok();
}

juce::String Renderer::describeParameters (GuipluginAudioProcessor& processor)
{
    juce::String text;

    for (auto* p : processor.getParameters())
    {
        // Each parameter has to be a RangedAudioParameter, the type that supplies the plain-value
        // range and the ID.
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& range = parameter.getNormalisableRange();

        // Pads the ID to 16 characters to line up the columns: a 6-character ID gets 10 blanks, a
        // longer one than 16 is not cut. The default is stored normalised and is converted back to
        // a plain value.
        text << parameter.getParameterID().paddedRight (' ', 16)
             << juce::String (range.start) << " ... " << juce::String (range.end)
             << "   default " << juce::String (range.convertFrom0to1 (parameter.getDefaultValue()))
             << "   now " << parameter.getCurrentValueAsText() << "\n";
    }

    return text;
}

int Renderer::settle (GuipluginAudioProcessor& processor, int numChannels, int blockSize)
{
    // The longest glide is one second; the limit only guards against a processor that never settles.
    constexpr double maxSettlingSeconds = 10.0;
    // At 48000 Hz and blocks of 512 this is 480000 / 512 = 937.5, rounded up to 938 blocks. The
    // rate comes from the processor, so it has to be set before this is called.
    const auto maxBlocks = (int) std::ceil (maxSettlingSeconds * processor.getSampleRate() / blockSize);

    juce::AudioBuffer<float> silence (numChannels, blockSize);
    juce::MidiBuffer midi;

    int blocks = 0;
    // The state is asked for before each block, so a processor that has already settled plays
    // nothing and 0 is returned. Reaching the limit simply ends the loop.
    for (; blocks < maxBlocks && ! processor.hasSettled(); ++blocks)
    {
        // processBlock writes its output into the same buffer, so it has to be silenced again for
        // each pass.
        silence.clear();
        processor.processBlock (silence, midi);
    }

    return blocks;
}

// Everything that can be checked early, from the input format to the settings and the target
// folder, is checked before a file is created. The order of layout, settings, preparation and
// settling matters, because each step works on the result of the ones before.
juce::Result Renderer::render (const RenderOptions& options, const WarningCallback& warn, const ProgressCallback& progress)
{
    juce::String error;
    auto reader = openReader (options.input, error);
    if (reader == nullptr)
        return fail (error);

    const auto numChannels = (int) reader->numChannels;
    const auto sampleRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;

    auto processor = std::make_unique<GuipluginAudioProcessor>();
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    if (! processor->setBusesLayout ({ { channelSet }, { channelSet } }))
        return fail ("the processor refused a " + juce::String (numChannels) + "-channel layout");

    if (auto result = applyPresetAndSettings (*processor, options, warn); result.failed())
        return result;

    // prepareToPlay does not itself record the rate that getSampleRate returns, and settle works
    // out its limit from that rate.
    processor->setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor->prepareToPlay (sampleRate, options.blockSize);
    // Zero switches off both halves of the compensation: no leading samples are dropped and no
    // extra silence is run at the end.
    const auto latency = options.keepLatency ? 0 : (juce::int64) processor->getLatencySamples();
    settle (*processor, numChannels, options.blockSize);

    if (! options.output.getParentDirectory().isDirectory())
        return fail ("cannot write " + options.output.getFullPathName() + ": no such folder");

    // The temporary file lies beside the target and is deleted when this object goes, so an early
    // return leaves no partial output.
    juce::TemporaryFile temporary (options.output);
    {
        // The inner scope destroys the writer before the file is moved, which completes the WAV
        // header and closes the stream.
        std::unique_ptr<juce::OutputStream> stream (temporary.getFile().createOutputStream());
        if (stream == nullptr)
            return fail ("cannot write beside " + options.output.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                              32, {}, 0));
        // When no writer is made the stream still belongs to its unique_ptr, so nothing leaks on
        // this return.
        if (writer == nullptr)
            return fail ("cannot write a " + juce::String (sampleRate) + " Hz WAV file");
        stream.release(); // the writer owns it now

        juce::AudioBuffer<float> block (numChannels, options.blockSize);
        juce::MidiBuffer midi;
        juce::int64 written = 0;

        // The last blocks run on silence so the latency's worth of tail comes out too.
        for (juce::int64 position = 0; written < length; position += options.blockSize)
        {
            // With blocks of 512, a length of 1000 and a latency of 100, the passes process 512,
            // 512 and 76 samples. The first drops 100 and writes 412, the second writes 512 and
            // the third 76, which makes 1000. An empty input never enters the loop and gives a WAV
            // without samples.
            const auto numSamples = (int) std::min<juce::int64> (options.blockSize, length + latency - position);
            // Shrinks the last block without reallocating. Clearing removes the previous block's
            // output and leaves silence wherever the file has no more samples: the second pass
            // above reads 488 and keeps 24 silent.
            block.setSize (numChannels, numSamples, false, false, true);
            block.clear();
            if (position < length)
                reader->read (&block, 0, (int) std::min<juce::int64> (numSamples, length - position), position, true, numChannels > 1);

            processor->processBlock (block, midi);

            // Latency can span several blocks: 600 samples at a block size of 512 skip 512, then
            // 88, then none. The lower limit of 0 covers every position past the latency.
            const auto skip = (int) juce::jlimit<juce::int64> (0, numSamples, latency - position);
            // Zero when the whole block is still latency; nothing is written then, but the
            // position moves on.
            const auto keep = (int) std::min<juce::int64> (numSamples - skip, length - written);
            if (keep > 0 && ! writer->writeFromAudioSampleBuffer (block, skip, keep))
                return fail ("writing " + options.output.getFullPathName() + " failed");

            written += std::max (keep, 0);
            if (progress)
                progress ((double) written / (double) std::max<juce::int64> (1, length));
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot move the finished file to " + options.output.getFullPathName());

    return juce::Result::ok();
}
