#pragma once

#include "BinaryData.h"

/** The one place that pairs each embedded asset with its exact byte count. */
namespace Assets
{
    struct Asset
    {
        const char* data;
        int size;
    };

    /** The preamp networks, one per sample rate they were trained at, in the order of
        GuipluginAudioProcessor::modelSampleRates. */
    inline const Asset preampModels[] {
        { BinaryData::preamp22050_json,  BinaryData::preamp22050_jsonSize },
        { BinaryData::preamp24000_json,  BinaryData::preamp24000_jsonSize },
        { BinaryData::preamp32000_json,  BinaryData::preamp32000_jsonSize },
        { BinaryData::preamp44100_json,  BinaryData::preamp44100_jsonSize },
        { BinaryData::preamp48000_json,  BinaryData::preamp48000_jsonSize },
        { BinaryData::preamp88200_json,  BinaryData::preamp88200_jsonSize },
        { BinaryData::preamp96000_json,  BinaryData::preamp96000_jsonSize },
        { BinaryData::preamp192000_json, BinaryData::preamp192000_jsonSize },
        { BinaryData::preamp384000_json, BinaryData::preamp384000_jsonSize },
    };

    /** The window's artwork: the panel, the knob film strips, the level bar, the switches and keys. */
    inline const Asset panelBackground       { BinaryData::panel_background_png,   BinaryData::panel_background_pngSize };
    inline const Asset preampKnobStrip       { BinaryData::knob_preamp_png,        BinaryData::knob_preamp_pngSize };
    inline const Asset sampleRateKnobStrip   { BinaryData::knob_sample_rate_png,   BinaryData::knob_sample_rate_pngSize };
    inline const Asset filterKnobStrip       { BinaryData::knob_filter_png,        BinaryData::knob_filter_pngSize };
    inline const Asset trimRingStrip         { BinaryData::knob_trim_ring_png,     BinaryData::knob_trim_ring_pngSize };
    inline const Asset levelBarStrip         { BinaryData::level_bar_png,          BinaryData::level_bar_pngSize };
    inline const Asset autoGainSwitchImage   { BinaryData::switch_auto_gain_png,   BinaryData::switch_auto_gain_pngSize };
    inline const Asset monoStereoSwitchImage { BinaryData::switch_mono_stereo_png, BinaryData::switch_mono_stereo_pngSize };
    inline const Asset saveKeyImage          { BinaryData::key_save_png,           BinaryData::key_save_pngSize };
    inline const Asset deleteKeyImage        { BinaryData::key_delete_png,         BinaryData::key_delete_pngSize };
    inline const Asset previousKeyImage      { BinaryData::key_previous_png,       BinaryData::key_previous_pngSize };
    inline const Asset nextKeyImage          { BinaryData::key_next_png,           BinaryData::key_next_pngSize };

    /** The window's faces: the rounded LCD face of the sample-rate display and the preset selector's sans. */
    inline const Asset lcdFont    { BinaryData::lcd_rounded_ttf, BinaryData::lcd_rounded_ttfSize };
    inline const Asset presetFont { BinaryData::preset_sans_ttf, BinaryData::preset_sans_ttfSize };

    /** A preset that ships with the plug-in: its name in the menu and its file's bytes (a state blob). */
    struct FactoryPreset
    {
        const char* name;
        Asset content;
    };

    /** The factory presets, made by tools/make_factory_presets.sh and written into the preset folder's
        Factory sub-folder when it is missing. */
    inline const FactoryPreset factoryPresets[] {
        { "Mix Bus Glue",        { BinaryData::mix_bus_glue_rcp, BinaryData::mix_bus_glue_rcpSize } },
        { "Warm Vocals",         { BinaryData::warm_vocals_rcp, BinaryData::warm_vocals_rcpSize } },
        { "Crunchy Drums",       { BinaryData::crunchy_drums_rcp, BinaryData::crunchy_drums_rcpSize } },
        { "26k Grain",           { BinaryData::grain_26k_rcp, BinaryData::grain_26k_rcpSize } },
        { "12k Sampler",         { BinaryData::sampler_12k_rcp, BinaryData::sampler_12k_rcpSize } },
        { "Dark Lo-Fi",          { BinaryData::dark_lo_fi_rcp, BinaryData::dark_lo_fi_rcpSize } },
        { "Parallel Drum Crush", { BinaryData::parallel_drum_crush_rcp, BinaryData::parallel_drum_crush_rcpSize } },
        { "Mono 8k Telephone",   { BinaryData::mono_8k_telephone_rcp, BinaryData::mono_8k_telephone_rcpSize } },
    };
}
