#include "FuzzHost.h"

// A host restores whatever bytes its project file holds.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& host = FuzzHost::host();
    host.restoreInitialState();
    host.processor.setStateInformation (data, (int) size);
    host.saveAndRestore();
    return 0;
}
