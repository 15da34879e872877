#pragma once

#include <cstdlib>
#include <memory>

#include <juce_events/juce_events.h>

#include "PluginProcessor.h"

/** One processor for a whole fuzzing run, made in a throw-away home so its preset folder is never the user's,
    and the state it started with, to put back before every input. */
namespace FuzzHost
{
    inline juce::File makeHome()
    {
        auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qv7r-fuzz", {}, false);
        home.getChildFile ("Documents").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
        return home;
    }

    struct Host
    {
        juce::File home = makeHome();
        juce::ScopedJuceInitialiser_GUI juce;
        GuipluginAudioProcessor processor;
        juce::MemoryBlock initialState = stateOf (processor);

        static juce::MemoryBlock stateOf (GuipluginAudioProcessor& p)
        {
            juce::MemoryBlock blob;
            p.getStateInformation (blob);
            return blob;
        }

        void restoreInitialState() { processor.setStateInformation (initialState.getData(), (int) initialState.getSize()); }

        /** Whatever was restored must save, and the saved state must restore. */
        void saveAndRestore()
        {
            const auto saved = stateOf (processor);
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
        }
    };

    /** Never destroyed: libFuzzer leaves through exit(), after which no JUCE object may be torn down. */
    inline Host& host()
    {
        static auto* instance = new Host();
        return *instance;
    }
}
