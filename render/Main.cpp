/*
 * Runs one command-line job and turns its outcome into an exit status: 2 for arguments that cannot
 * be parsed, 1 for a failed save or render, 0 otherwise. Requested text goes to stdout, while
 * errors, warnings and progress go to stderr. Help and version are answered before JUCE is
 * initialised.
 */
#include <unistd.h>

#include <iostream>

#include <juce_events/juce_events.h>

#include "PluginProcessor.h"
#include "Renderer.h"

int main (int argc, char** argv)
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    RenderOptions options;
    if (auto result = Renderer::parseArguments (arguments, options); result.failed())
    {
        std::cerr << "qv7r-render: " << result.getErrorMessage() << std::endl;
        return 2;
    }

    if (options.showHelp)
    {
        std::cout << Renderer::help() << std::endl;
        return 0;
    }

    if (options.showVersion)
    {
        std::cout << Renderer::version() << std::endl;
        return 0;
    }

    // Stays alive until main returns, so every processor below is created and destroyed while JUCE
    // is initialised.
    juce::ScopedJuceInitialiser_GUI juce;

    if (options.listParameters)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        std::cout << Renderer::describeParameters (*processor);
        return 0;
    }

    auto warn = [] (const juce::String& warning) { std::cerr << "qv7r-render: warning: " << warning << std::endl; };

    if (options.presetToSave != juce::File())
    {
        if (auto result = Renderer::savePreset (options, warn); result.failed())
        {
            std::cerr << "qv7r-render: " << result.getErrorMessage() << std::endl;
            return 1;
        }

        return 0;
    }

    const auto showProgress = isatty (STDERR_FILENO) != 0;
    int lastPercent = -1;

    auto progress = [&] (double done)
    {
        // Truncates, so 0.999 still shows 99 and 100 appears only once the job reports 1.0.
        const auto percent = (int) (done * 100.0);
        if (showProgress && percent != lastPercent)
        {
            lastPercent = percent;
            std::cerr << "\rrendering " << percent << " %" << std::flush;
        }
    };

    const auto result = Renderer::render (options, warn, progress);
    // Progress rewrites a single line, so this ends it before an error is printed; -1 means
    // nothing was drawn.
    if (showProgress && lastPercent >= 0)
        std::cerr << std::endl;

    if (result.failed())
    {
        std::cerr << "qv7r-render: " << result.getErrorMessage() << std::endl;
        return 1;
    }

    return 0;
}
