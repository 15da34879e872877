// The LV2 library's entry point. It hands the host JUCE's plug-in descriptor, whose entry the LV2 target
// renames to juceLv2Descriptor, with one change: the host's options are read tolerantly before JUCE's
// wrapper sees them.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <vector>

#undef lv2_descriptor

namespace
{
    const LV2_Feature* findFeature (const LV2_Feature* const* features, const char* uri)
    {
        for (auto* feature = features; *feature != nullptr; ++feature)
            if (std::strcmp ((*feature)->URI, uri) == 0)
                return *feature;

        return nullptr;
    }

    /** Audacity 3.2 passes its block lengths as atom:Int values 8 bytes wide (its size_t). JUCE's wrapper
        reads 4-byte Ints and 8-byte Longs only and refuses to start without a maximum block length, so
        such an option is handed on as the Long it holds. */
    LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                            const LV2_Feature* const* features)
    {
        const auto& juceDescriptor = *juceLv2Descriptor (0);
        const auto* mapFeature = findFeature (features, LV2_URID__map);
        const auto* optionsFeature = findFeature (features, LV2_OPTIONS__options);

        if (mapFeature == nullptr || optionsFeature == nullptr)
            return juceDescriptor.instantiate (descriptor, sampleRate, bundlePath, features);

        const auto& map = *static_cast<const LV2_URID_Map*> (mapFeature->data);
        const auto intType = map.map (map.handle, LV2_ATOM__Int);
        const auto longType = map.map (map.handle, LV2_ATOM__Long);

        std::vector<LV2_Options_Option> options;

        for (auto* option = static_cast<const LV2_Options_Option*> (optionsFeature->data);
             option->key != 0 && option->value != nullptr; ++option)
        {
            auto copy = *option;

            if (copy.type == intType && copy.size == sizeof (std::int64_t))
                copy.type = longType;

            options.push_back (copy);
        }

        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

        const LV2_Feature tolerantOptions { LV2_OPTIONS__options, options.data() };
        std::vector<const LV2_Feature*> handedOn;

        for (auto* feature = features; *feature != nullptr; ++feature)
            handedOn.push_back (*feature == optionsFeature ? &tolerantOptions : *feature);

        handedOn.push_back (nullptr);

        // The wrapper reads the options only while it instantiates, so the copies may go when it returns.
        return juceDescriptor.instantiate (descriptor, sampleRate, bundlePath, handedOn.data());
    }
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    static const LV2_Descriptor descriptor = []
    {
        auto result = *juceLv2Descriptor (0);
        result.instantiate = instantiate;
        return result;
    }();

    return index == 0 ? &descriptor : nullptr;
}
