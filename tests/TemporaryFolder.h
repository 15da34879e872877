#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <juce_core/juce_core.h>

/** Makes a new, empty folder in the temporary folder, named from prefix and six random characters.
    mkdtemp picks the name and creates the folder in one step, so test processes running side by
    side never get the same one. */
inline juce::File makeUniqueTemporaryFolder (const char* prefix)
{
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();

    if (mkdtemp (path.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }

    return juce::File (path);
}
