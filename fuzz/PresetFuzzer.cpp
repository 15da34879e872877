#include "FuzzHost.h"

// A user's preset folder holds a file with these bytes, and the user picks it in the selector.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& host = FuzzHost::host();
    static auto* box = new PresetBox (*host.processor.presetManager);

    const auto file = host.processor.presetManager->presetDirectory.getChildFile ("Fuzzed.rcp");

    if (! file.replaceWithData (data, size))
        std::abort();

    host.restoreInitialState();
    box->refreshMenu();
    box->setSelectedItemIndex (-1, juce::dontSendNotification);
    box->setSelectedItemIndex (host.processor.presetManager->presetFiles.indexOf (file), juce::sendNotificationSync);
    host.saveAndRestore();
    return 0;
}
