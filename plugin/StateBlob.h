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

    /** What JUCE's parameter state calls a parameter's child of the tree and its two properties. */
    inline constexpr auto parameterType = "PARAM";
    inline constexpr auto idProperty = "id";
    inline constexpr auto valueProperty = "value";

    /** The root property naming the layout a state was written in. Versions before it skip it, as they
        skip every property they do not know; a state without it is in the first layout. */
    inline constexpr auto versionProperty = "State_Format_Version";
    inline constexpr int firstVersion = 1;

    /** The layout this build writes: one PARAM child per parameter with its plain value, and the preset
        properties. A change that would load an earlier state to other values (a parameter renamed,
        re-ranged or given another meaning) raises it, and the processor's reader learns the step up
        from the layout before. */
    inline constexpr int currentVersion = 1;

    /** The layout the state was written in: its version property, or the first layout when it has
        none or one that names no layout. */
    int versionOf (const juce::ValueTree& state);
}
