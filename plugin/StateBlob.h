#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The plug-in's state blob: a value tree in JUCE's binary stream format, as hosts store it and as
    preset files hold it. JUCE's reader trusts the counts it finds in the bytes, so a corrupt or
    hostile blob could make it reserve gigabytes, loop for minutes or recurse off the stack; the
    blob is therefore walked once, without building anything, before JUCE reads it. */
namespace StateBlob
{
    /** Deeper trees than this are refused; the plug-in's own state is two levels deep. */
    inline constexpr int maxDepth = 32;

    /** True when the bytes begin with one whole value tree whose every count fits in the bytes left
        and whose every floating-point value is finite. Bytes after the tree are ignored, as JUCE's
        reader ignores them. */
    bool isWellFormed (const void* data, size_t numBytes) noexcept;

    /** The tree in the bytes, or an invalid tree when they are not well formed. */
    juce::ValueTree read (const void* data, size_t numBytes);
}
