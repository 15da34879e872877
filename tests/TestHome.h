#pragma once

#include <cstdlib>
#include <juce_core/juce_core.h>

#include "TemporaryFolder.h"

/** Points HOME and the XDG folders at a fresh temporary folder of its own for as long as it lives. */
class TestHome
{
public:
    TestHome()
    {
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        for (auto [variable, child] : { std::pair { "XDG_CONFIG_HOME", ".config" },
                                        std::pair { "XDG_DATA_HOME", ".local/share" },
                                        std::pair { "XDG_CACHE_HOME", ".cache" },
                                        std::pair { "XDG_DOCUMENTS_DIR", "Documents" } })
        {
            auto folder = root.getChildFile (child);
            folder.createDirectory();
            setenv (variable, folder.getFullPathName().toRawUTF8(), 1);
        }
    }

    ~TestHome() { root.deleteRecursively(); }

    juce::File getFolder() const { return root; }

private:
    juce::File root = makeUniqueTemporaryFolder ("qv7r-home");
};
