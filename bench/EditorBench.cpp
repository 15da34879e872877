#include <benchmark/benchmark.h>

#include <ctime>

#include "PluginEditor.h"

// How long the window takes to open and to close, the first time (every image decoded from its
// embedded PNG) and again (images still in the cache). Both are timed in the same iteration on the
// thread's CPU clock, so the ratio between them holds up on a busy machine; the benchmark's own time
// column is the wall-clock total of both.
namespace
{
    double threadCpuMilliseconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return 1.0e3 * (double) t.tv_sec + 1.0e-6 * (double) t.tv_nsec;
    }

    struct OpenAndClose
    {
        double openMs = 0.0, closeMs = 0.0;
    };

    OpenAndClose openAndClose (GuipluginAudioProcessor& processor, const juce::PropertiesFile::Options& settings)
    {
        OpenAndClose times;
        auto start = threadCpuMilliseconds();
        auto editor = std::make_unique<GuipluginAudioProcessorEditor> (processor, settings);
        times.openMs = threadCpuMilliseconds() - start;
        benchmark::DoNotOptimize (editor.get());

        start = threadCpuMilliseconds();
        editor.reset();
        times.closeMs = threadCpuMilliseconds() - start;
        return times;
    }

    void EditorOpenAndClose (benchmark::State& state)
    {
        GuipluginAudioProcessor processor;
        // Keeps the settings file in the benchmark's temporary home, also when run as root.
        auto settings = GuipluginAudioProcessorEditor::defaultSettingsOptions();
        settings.folderName = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                  .getChildFile ("editor-settings").getFullPathName();

        OpenAndClose first, again;

        for (auto _ : state)
        {
            // Closed editors hold no image, so this empties the cache for a true first opening.
            juce::ImageCache::releaseUnusedImages();

            const auto cold = openAndClose (processor, settings);
            const auto warm = openAndClose (processor, settings);
            first.openMs += cold.openMs;
            first.closeMs += cold.closeMs;
            again.openMs += warm.openMs;
            again.closeMs += warm.closeMs;
        }

        using benchmark::Counter;
        state.counters["first_open_ms"] = Counter (first.openMs, Counter::kAvgIterations);
        state.counters["first_close_ms"] = Counter (first.closeMs, Counter::kAvgIterations);
        state.counters["again_open_ms"] = Counter (again.openMs, Counter::kAvgIterations);
        state.counters["again_close_ms"] = Counter (again.closeMs, Counter::kAvgIterations);
        state.counters["first_over_again_open"] = first.openMs / again.openMs;
    }
}

BENCHMARK (EditorOpenAndClose)->Unit (benchmark::kMillisecond)->Iterations (10);
