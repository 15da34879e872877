#pragma once

#include <functional>
#include <map>
#include <sstream>

#include "ProcessorFixtures.h"

/** States that released versions of the plug-in wrote, kept as test data in tests/fixtures/states/VERSION/,
    one set per release: for each setting below the raw state blob, a preset file, a VST3 component state,
    an LV2 state saved by lilv as hosts save it, and the parameter values the plug-in had when it wrote
    them. tools/make_state_fixtures.sh writes a new release's set; the sets already there are the
    reference that every later version must read, and are never written again. */
namespace SavedStates
{
    inline constexpr auto blobExtension = ".state";
    inline constexpr auto presetExtension = ".rcp";
    inline constexpr auto vst3Extension = ".vst3state";
    inline constexpr auto lv2FolderExtension = ".lv2";
    inline constexpr auto valuesExtension = ".values";

    /** A setting of every parameter, far from the others and from the defaults where it can be. */
    struct Setting
    {
        const char* name;
        std::function<void (GuipluginAudioProcessor&)> apply;
    };

    inline void setAllNormalised (GuipluginAudioProcessor& processor, float position)
    {
        for (auto* id : ParameterIds::all)
            ProcessorFixtures::parameter (processor, id).setValueNotifyingHost (position);
    }

    /** The ends of every range catch a range that shrinks; the values between catch a changed skew or
        step, and are off the round numbers a careless conversion would still hit. */
    inline const Setting settings[] {
        { "defaults", [] (GuipluginAudioProcessor&) {} },
        { "lowest",   [] (GuipluginAudioProcessor& p) { setAllNormalised (p, 0.0f); } },
        { "highest",  [] (GuipluginAudioProcessor& p) { setAllNormalised (p, 1.0f); } },
        { "between",  [] (GuipluginAudioProcessor& p)
          {
              using namespace ParameterIds;
              const std::pair<const char*, float> values[] { { driveKnob, 0.2343f }, { distruktSlider, 0.1304f },
                                                             { intrimKnob, -7.3f }, { outtrimKnob, 4.6f },
                                                             { drymixKnob, 37.125f }, { lpKnob, 3456.7f },
                                                             { hpKnob, 123.4f }, { autoGainButton, 1.0f },
                                                             { monoButton, 0.0f } };
              for (auto [id, value] : values)
                  ProcessorFixtures::setPlainValue (p, id, value);
          } },
    };

    /** One parameter as it was saved: its plain value, and the 0 … 1 position a host stores for automation. */
    struct Value
    {
        float plain = 0.0f;
        float normalised = 0.0f;
    };

    using Values = std::map<juce::String, Value>;

    /** Every parameter of the processor by ID; a saved ID that is missing here shows as missing, not as a crash. */
    inline Values valuesOf (GuipluginAudioProcessor& processor)
    {
        Values values;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values[ranged->paramID] = { ranged->convertFrom0to1 (ranged->getValue()), ranged->getValue() };

        return values;
    }

    /** One line per parameter: its ID, plain value and position, each float printed so it reads back exactly. */
    inline std::string toText (const Values& values)
    {
        std::ostringstream text;
        text.precision (9);

        for (const auto& [id, value] : values)
            text << id << ' ' << value.plain << ' ' << value.normalised << '\n';

        return text.str();
    }

    inline Values fromText (const juce::String& text)
    {
        Values values;
        std::istringstream lines (text.toStdString());
        std::string id;
        Value value;

        while (lines >> id >> value.plain >> value.normalised)
            values[juce::String (id)] = value;

        return values;
    }
}
