#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "../tests/TestHome.h"

int main (int argc, char** argv)
{
    // The processor seeds its preset folder; keep that out of the user's own Documents.
    const TestHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
