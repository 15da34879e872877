/*
 * Checks a serialised value tree with a cursor that moves forward through the bytes, and lets JUCE
 * build the tree only when the whole walk succeeds. A tree is a type name, a counted run of name
 * and value pairs, then a counted run of child trees, so trees recurse into children and values
 * into array elements. The first refusal returns false straight up through the callers and leaves
 * the cursor where it stopped, so a scanner serves one walk.
 */
#include "StateBlob.h"

#include <cmath>
#include <cstring>

namespace
{
    // Mirrors what juce::ValueTree::readFromStream and juce::var::readFromStream consume, byte for
    // byte, refusing anything they would read past the end or loop over without bytes to back it.
    class Scanner
    {
    public:
        Scanner (const void* data, size_t numBytes) noexcept
            : position (static_cast<const juce::uint8*> (data)), end (position + numBytes) {}

        bool tree (int depth) noexcept
        {
            // The root is depth 0, so depth 32 still passes and 33 is refused before its bytes are
            // looked at.
            if (depth > StateBlob::maxDepth || ! nonEmptyString())
                return false;

            int numProperties = 0;
            if (! count (numProperties))
                return false;

            for (int i = 0; i < numProperties; ++i)
                if (! nonEmptyString() || ! value (depth))
                    return false;

            int numChildren = 0;
            if (! count (numChildren))
                return false;

            for (int i = 0; i < numChildren; ++i)
                if (! tree (depth + 1))
                    return false;

            return true;
        }

    private:
        // The values run from 1 to 8 in the order of JUCE's stream format, so reordering them
        // would misread every blob.
        enum Marker : juce::uint8 { intMarker = 1, trueMarker, falseMarker, doubleMarker, stringMarker,
                                    int64Marker, arrayMarker, binaryMarker };

        size_t remaining() const noexcept { return (size_t) (end - position); }

        bool skip (size_t numBytes) noexcept
        {
            // Comparing sizes, not advanced pointers, keeps a huge numBytes from overflowing the
            // position.
            if (numBytes > remaining())
                return false;

            position += numBytes;
            return true;
        }

        bool compressedInt (int& result) noexcept
        {
            if (remaining() < 1)
                return false;

            const auto sizeByte = *position++;
            // The low seven bits give the number of little-endian bytes that follow, the top bit
            // the sign: 02 2C 01 reads as 300 and 82 2C 01 as -300.
            const auto numBytes = (size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > remaining())
                return false;

            juce::uint32 magnitude = 0;
            for (size_t i = 0; i < numBytes; ++i)
                magnitude |= (juce::uint32) position[i] << (8 * i);

            position += numBytes;

            // Anything above the int maximum is refused, so the cast and the negation below cannot
            // overflow.
            if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
                return false;

            result = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
            return true;
        }

        /** A count of items that each take at least one more byte. */
        bool count (int& result) noexcept
        {
            return compressedInt (result) && result >= 0 && (size_t) result <= remaining();
        }

        /** No state of ours holds a NaN or an infinity, and JUCE turns one into undefined
            behaviour when it prints it (a parameter ID) or into a NaN parameter (a value). */
        bool finiteDouble() noexcept
        {
            const auto* bytes = position;
            if (! skip (sizeof (double)))
                return false;

            const auto bits = juce::ByteOrder::littleEndianInt64 (bytes);
            double number;
            std::memcpy (&number, &bits, sizeof (number));
            return std::isfinite (number);
        }

        bool nonEmptyString() noexcept
        {
            // The search stops at end, so a string without its terminating zero is refused, not
            // read past the blob.
            const auto* terminator = std::find (position, end, (juce::uint8) 0);

            if (terminator == end || terminator == position)
                return false;

            position = terminator + 1;
            return true;
        }

        bool value (int depth) noexcept
        {
            // The size counts the marker byte as well as the payload: "abc" with its zero is
            // stored as 5, and the default case skips 4. Fixed-width kinds go by their own width
            // instead.
            int numBytes = 0;
            if (! compressedInt (numBytes))
                return false;

            if (numBytes <= 0)
                return true; // a void value: nothing follows

            if (remaining() < 1)
                return false;

            switch (*position++)
            {
                case intMarker:    return skip (4);
                case int64Marker:  return skip (8);
                case doubleMarker: return finiteDouble();
                case trueMarker:
                case falseMarker:  return true;
                case arrayMarker:
                {
                    int numElements = 0;
                    // Arrays carry on from the depth of the tree that holds them, so both kinds of
                    // nesting share one limit.
                    if (depth > StateBlob::maxDepth || ! count (numElements))
                        return false;

                    for (int i = 0; i < numElements; ++i)
                        if (! value (depth + 1))
                            return false;

                    return true;
                }
                case stringMarker:
                case binaryMarker:
                default:           return skip ((size_t) numBytes - 1);
            }
        }

        const juce::uint8* position;
        const juce::uint8* const end;
    };
}

bool StateBlob::isWellFormed (const void* data, size_t numBytes) noexcept
{
    return data != nullptr && Scanner (data, numBytes).tree (0);
}

juce::ValueTree StateBlob::read (const void* data, size_t numBytes)
{
    if (! isWellFormed (data, numBytes))
        return {};

    return juce::ValueTree::readFromData (data, numBytes);
}

int StateBlob::versionOf (const juce::ValueTree& state)
{
    // A missing or non-integer property gives 1, and so do 0 and -3; a number above currentVersion
    // comes back unchanged.
    const auto& version = state[versionProperty];
    return version.isInt() || version.isInt64() ? juce::jmax (firstVersion, (int) version) : firstVersion;
}
