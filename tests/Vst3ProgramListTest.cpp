#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "Vst3HostFixtures.h"

using namespace Vst3HostFixtures;

// Steinberg's validator is not packaged for Debian, so this host makes its program-list check on the built
// bundle: component and controller created from the factory and connected, then every program of every
// list the units name must have a name. (JUCE's wrapper lists the processor's programs there.)
TEST (Vst3Host_RealHost, EveryProgramOfTheBundleHasAName)
{
    Module module (QV7R_VST3_BINARY);
    ASSERT_TRUE (module.problem.empty()) << module.problem;

    {
        Effect effect (module);
        ASSERT_TRUE (effect.ready()) << "the factory's effect cannot be created and connected";

        Released<Vst::IUnitInfo> units;
        ASSERT_TRUE (query (effect.controller.object, Vst::IUnitInfo_iid, units)) << "the controller offers no unit information";

        juce::StringArray programNames;
        for (int32 list = 0; list < units->getProgramListCount(); ++list)
        {
            Vst::ProgramListInfo listInfo {};
            ASSERT_EQ (units->getProgramListInfo (list, listInfo), kResultOk);

            for (int32 program = 0; program < listInfo.programCount; ++program)
            {
                Vst::String128 name {};
                ASSERT_EQ (units->getProgramName (listInfo.id, program, name), kResultOk);
                EXPECT_FALSE (toString (name).empty()) << "Programlist " << list << "->Program " << program << ": has no name";
                programNames.add (juce::String (toString (name)));
            }
        }

        EXPECT_EQ (programNames.joinIntoString (", "), "Default") << "one program, named like the default preset";
    }
}
