#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include "TestHome.h"

int main (int argc, char** argv)
{
    // Every test runs in a fresh, empty home, so nothing touches the user's own presets or settings.
    const TestHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
