/*
 * One spelling for each parameter ID: the window names its knobs by these constants, binds them
 * with the same ones and later finds a parameter by its control's name.
 */
#pragma once

/** The nine parameter IDs, in the order the host sees them. */
namespace ParameterIds
{
    inline constexpr const char* driveKnob      = "driveKnob";
    inline constexpr const char* distruktSlider = "distruktSlider";
    inline constexpr const char* intrimKnob     = "intrimKnob";
    inline constexpr const char* outtrimKnob    = "outtrimKnob";
    inline constexpr const char* drymixKnob     = "drymixKnob";
    inline constexpr const char* lpKnob         = "lpKnob";
    inline constexpr const char* hpKnob         = "hpKnob";
    inline constexpr const char* autoGainButton = "autoGainButton";
    inline constexpr const char* monoButton     = "monoButton";

    /* Repeats the constants above, so a new ID must be entered here too. */
    inline constexpr const char* all[] { driveKnob, distruktSlider, intrimKnob, outtrimKnob, drymixKnob,
                                         lpKnob, hpKnob, autoGainButton, monoButton };
}
