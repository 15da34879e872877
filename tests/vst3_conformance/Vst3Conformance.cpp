// qv7r_vst3_conformance: drives a built VST3 bundle the way hosts do and fails on any breach of what
// hosts rely on. Usage: qv7r_vst3_conformance PATH/QV7R.vst3 [--only WORD]
// Runs on Linux and, cross-built with MinGW-w64, on Windows (under Wine in the Windows stage).

#include <cstdlib>
#include <filesystem>
#include <map>

#include "Session.h"

using namespace Vst3Conformance;

namespace
{
    // Counted in steps of 10 ms by LatencyWatch::afterStep, so the limit is 200 turns of the event
    // loop. A plug-in may post its restart as a message, which arrives only while the loop runs.
    constexpr int noteMilliseconds = 2000;   // how long a restart the plug-in owes the host may take to arrive

    /** Reads the latency after every step of a host's sequence; a change must come with a restart. */
    class LatencyWatch
    {
    public:
        // The watch keeps references, so the session and the loop must outlive it. The latency
        // read here is what the first step is compared with, which makes the place of construction
        // matter: whatever changed the latency earlier goes unchecked.
        LatencyWatch (Session& sessionToWatch, EventLoop& loopToRun)
            : session (sessionToWatch), loop (loopToRun), latency (session.processor->getLatencySamples())
        {
            // Flags raised while the instance was created or its buses were arranged would
            // otherwise count as the announcement of the first change.
            session.handler.restartFlags = 0;
        }

        // Call this once after each step, on the thread that runs the loop. An unchanged latency
        // returns without waiting and needs no restart; a restart announced without a change is
        // not held against the plug-in.
        uint32 afterStep (Check& check, const std::string& step)
        {
            const auto now = session.processor->getLatencySamples();
            if (now != latency)
            {
                // The flag is tested before each wait, so a restart sent from inside the host's
                // call costs no time, and a missing one costs the full 2000 ms before the check
                // fails.
                for (int waited = 0; (session.handler.restartFlags & Vst::kLatencyChanged) == 0 && waited < noteMilliseconds; waited += 10)
                    loop.run (10);
                check.expect ((session.handler.restartFlags & Vst::kLatencyChanged) != 0,
                              text (step, ": the latency went from ", latency, " to ", now, " samples without restartComponent (kLatencyChanged)"));
            }
            // Only the latency bit is cleared, so that the next change needs an announcement of
            // its own. Other restart flags stay for whoever reads them.
            session.handler.restartFlags &= ~Vst::kLatencyChanged;
            latency = now;
            return now;
        }

    private:
        Session& session;
        EventLoop& loop;
        uint32 latency;
    };

    /** The delay, in samples and their fractions, at which the output best matches the input (default
        settings pass a quiet signal through unchanged in level and phase): the peak of the
        cross-correlation, between whole lags by the parabola through it and its neighbours. */
    double measuredDelay (Check& check, Session& session, int maxBlock)
    {
        AudioBlock block (2, maxBlock);
        // A quarter of a second, rounded up to whole blocks: at 48000 Hz that is 12000 samples, so
        // with blocks of 1024 twelve are played and 12288 samples collected.
        const int total = (int) (0.25 * session.sampleRate);
        std::vector<float> in, out;
        for (int played = 0; played < total; played += maxBlock)
        {
            // The level is kept low because the comparison holds only while the signal passes
            // unchanged. The noise in the test signal gives the correlation one sharp peak; the
            // sine alone would give a broad one.
            block.fillInput (maxBlock, 0.03f);
            playBlock (check, session, block, maxBlock, text ("at ", session.sampleRate, " Hz"));
            // The block is played out of place, so input and output lie in separate buffers and
            // can both be collected after the call.
            in.insert (in.end(), block.input (0), block.input (0) + maxBlock);
            out.insert (out.end(), block.output (0), block.output (0) + maxBlock);
        }

        constexpr int maxLag = 16;
        // Starting halfway also leaves samples before the first index, so that subtracting a lag
        // of up to 17 stays inside the input.
        const auto from = in.size() / 2;   // past the start-up glides
        const auto correlation = [&] (int lag)
        {
            // Multiplies each output sample by the input sample that lies lag samples earlier. The
            // loop ends one sample early because the parabola may ask for lag -1, which reads in[i
            // + 1].
            double sum = 0.0;
            for (auto i = from; i + 1 < in.size(); ++i)
                sum += (double) out[i] * in[(size_t) ((std::ptrdiff_t) i - lag)];
            return sum;
        };

        // Only a sum above zero replaces the start values. A silent output, or one that correlates
        // negatively at every lag, leaves -1, and since a reported latency is never negative, the
        // caller's comparison then fails by at least one sample.
        int best = -1;
        double peak = 0.0;
        for (int lag = 0; lag <= maxLag; ++lag)
            if (const auto sum = correlation (lag); sum > peak)
                best = lag, peak = sum;
        if (best < 0)
            return best;

        // The neighbours are computed afresh because the search keeps only the best sum. They may
        // be lags -1 and 17, outside the range searched but inside the samples collected.
        const auto before = correlation (best - 1), after = correlation (best + 1);
        const auto curvature = before - 2.0 * peak + after;
        // The vertex of the parabola through three points. With sums 8, 10 and 9 the curvature is
        // 8 - 20 + 9 = -3 and the shift 0.5 * (8 - 9) / -3 = 0.17, towards the larger neighbour.
        // Without a downward curve there is no peak to refine, and the whole lag is returned.
        return best + (curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0);
    }

    // ---- Life cycle ------------------------------------------------------------------------------

    struct Step
    {
        // One call of a host's sequence. The kinds map one to one onto the calls in
        // checkLifeCycle, and describe() names them in messages; a new kind needs a case in both
        // switches.
        enum Kind { setUp, activate, deactivate, startProcessing, stopProcessing, process } kind;
        // Read for setUp alone; the other kinds leave it at zero.
        double rate = 0.0;
    };

    std::string describe (const Step& step)
    {
        switch (step.kind)
        {
            case Step::setUp: return text ("setupProcessing (", step.rate, " Hz)");
            case Step::activate: return "setActive (true)";
            case Step::deactivate: return "setActive (false)";
            case Step::startProcessing: return "setProcessing (true)";
            case Step::stopProcessing: return "setProcessing (false)";
            case Step::process: return "process";
        }
        // Every enumerator returns above; this covers a value outside them, so that no path leaves
        // the function without a result.
        return {};
    }

    // Plays tables of steps against a new instance for each table. The calls go straight to the
    // interfaces instead of through Session::start and activate, whose fixed order would hide the
    // orders under test. Session::active therefore stays false and the session's own stop() sends
    // nothing, so every table must end with its own deactivate.
    void checkLifeCycle (Check& check, const Module& module)
    {
        using S = Step;
        const std::vector<S> activePlay { { S::activate }, { S::startProcessing }, { S::process }, { S::stopProcessing }, { S::deactivate } };
        // Builds six steps: the set-up at the given rate, then the five of activePlay. Three of
        // these joined make a table of 18 steps in which each set-up finds the instance
        // deactivated.
        const auto at = [&activePlay] (double rate) { std::vector<S> steps { { S::setUp, rate } }; steps.insert (steps.end(), activePlay.begin(), activePlay.end()); return steps; };
        const auto joined = [] (std::initializer_list<std::vector<S>> parts) { std::vector<S> all; for (auto& p : parts) all.insert (all.end(), p.begin(), p.end()); return all; };

        const std::vector<std::pair<std::string, std::vector<S>>> orders {
            { "set up, activated, processing and back, three times", joined ({ at (48000), at (48000), at (48000) }) },
            { "activated and played without setProcessing", { { S::setUp, 48000 }, { S::activate }, { S::process }, { S::deactivate } } },
            { "set up at another rate between activations", joined ({ at (44100), at (192000), at (48000), at (384000), at (22050) }) },
            { "set up twice before activation", joined ({ { { S::setUp, 48000 } }, at (176400) }) },
            { "processing switched off and on while active",
              { { S::setUp, 96000 }, { S::activate }, { S::startProcessing }, { S::process }, { S::stopProcessing },
                { S::startProcessing }, { S::process }, { S::stopProcessing }, { S::deactivate } } },
        };

        // Shared by all tables. It is declared outside the loop so that it outlives every
        // LatencyWatch that refers to it.
        EventLoop loop;
        for (const auto& [name, steps] : orders)
        {
            Session session (module);
            // The processor is only known to be set when the problem is empty, and everything
            // below calls it.
            check.require (session.problem.empty(), session.problem);
            auto stereo = Vst::SpeakerArr::kStereo;
            // Both directions point at the same variable, as stereo is proposed for each. The
            // answer is not looked at here, since checkBusArrangements judges it.
            session.processor->setBusArrangements (&stereo, 1, &stereo, 1);
            session.effect.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            session.effect.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

            // Made after the buses are arranged, so that the first step is compared with the
            // latency of the stereo layout.
            LatencyWatch latency (session, loop);
            std::string latencies;
            AudioBlock block (2, 512);
            for (const auto& step : steps)
            {
                const auto where = text (name, ", ", describe (step));
                tresult result = kResultOk;
                switch (step.kind)
                {
                    case Step::setUp:
                    {
                        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, step.rate };
                        result = session.processor->setupProcessing (setup);
                        // Session::activate would keep this up to date, but is bypassed here.
                        // AudioBlock::process copies the rate into the process context, so a stale
                        // value would tell the plug-in another rate than its set-up did.
                        session.sampleRate = step.rate;
                        break;
                    }
                    case Step::activate: result = session.effect.component->setActive (true); break;
                    case Step::deactivate: result = session.effect.component->setActive (false); break;
                    case Step::startProcessing: result = session.processor->setProcessing (true); break;
                    case Step::stopProcessing: result = session.processor->setProcessing (false); break;
                    case Step::process:
                        // playBlock records its own failures, so result stays kResultOk for this
                        // step and the common check below passes.
                        for (int blocks = 0; blocks < 4; ++blocks)
                        {
                            block.fillInput (512, 0.5f);
                            playBlock (check, session, block, 512, where);
                        }
                        break;
                }
                // A plug-in may leave setProcessing unimplemented, which hosts accept. For the
                // other steps only kResultOk will do.
                const bool mayBeUnimplemented = step.kind == Step::startProcessing || step.kind == Step::stopProcessing;
                check.expect (result == kResultOk || (mayBeUnimplemented && result == kNotImplemented), text (where, " returned ", result));
                // The call to afterStep does the latency check of this step; the string is a
                // by-product. It must run once for each step, or a change would be blamed on a
                // later one.
                latencies += text (latencies.empty() ? "" : " ", latency.afterStep (check, where));
            }
            check.note (text (name, ": latency after each step ", latencies));
        }

        // Hosts create and destroy instances freely, several alive at once.
        for (int round = 0; round < 3; ++round)
        {
            // The two live side by side until the end of the round, when they are destroyed in
            // reverse order, the second first. State shared between instances of the module would
            // show here.
            Session first (module), second (module);
            check.expect (first.problem.empty() && second.problem.empty(), text ("instances created together, round ", round + 1));
        }
    }

    // ---- Buses -----------------------------------------------------------------------------------

    void checkBusArrangements (Check& check, const Module& module)
    {
        using namespace Vst::SpeakerArr;
        // Only mono to mono and stereo to stereo must be accepted. The other cases may go either
        // way, but the answer has to agree with what the component reports afterwards and it must
        // play in it.
        struct Case { const char* name; Vst::SpeakerArrangement in, out; bool mustAccept; };
        const Case cases[] {
            { "mono to mono", kMono, kMono, true },
            { "stereo to stereo", kStereo, kStereo, true },
            { "mono to stereo", kMono, kStereo, false },
            { "stereo to mono", kStereo, kMono, false },
            { "5.1 to 5.1", k51, k51, false },
            { "quadraphonic to quadraphonic", k40Music, k40Music, false },
            { "no input channels to stereo", kEmpty, kStereo, false },
            { "stereo to no output channels", kStereo, kEmpty, false },
        };

        // One instance goes through all cases, so each proposal meets the arrangement the case
        // before left behind, not the plug-in's default.
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        auto& processor = *session.processor.object;
        auto& component = *session.effect.component.object;
        check.expect (component.getBusCount (Vst::kAudio, Vst::kInput) == 1 && component.getBusCount (Vst::kAudio, Vst::kOutput) == 1,
                      "an effect with one audio input and one output bus");

        for (const auto& c : cases)
        {
            // The call takes pointers to non-const values, so the table's constants are copied
            // first.
            auto in = c.in, out = c.out;
            const auto result = processor.setBusArrangements (&in, 1, &out, 1);
            // Zero is the empty arrangement, which is what a failed query leaves here. The checks
            // below then compare against no channels instead of against an indeterminate value.
            Vst::SpeakerArrangement nowIn = 0, nowOut = 0;
            processor.getBusArrangement (Vst::kInput, 0, nowIn);
            processor.getBusArrangement (Vst::kOutput, 0, nowOut);

            if (c.mustAccept)
                check.expect (result == kResultTrue, text (c.name, ": refused (", result, ")"));
            if (result == kResultTrue)
                check.expect (nowIn == c.in && nowOut == c.out, text (c.name, ": accepted, but getBusArrangement answers another arrangement"));
            else
            {
                // After a refusal a host asks which arrangement the plug-in holds and proposes
                // that one. If this were refused as well, the two could never agree on a layout.
                auto againIn = nowIn, againOut = nowOut;
                check.expect (processor.setBusArrangements (&againIn, 1, &againOut, 1) == kResultTrue,
                              text (c.name, ": refused, and the arrangement getBusArrangement answers then is refused too"));
            }

            Vst::BusInfo inInfo {}, outInfo {};
            component.getBusInfo (Vst::kAudio, Vst::kInput, 0, inInfo);
            component.getBusInfo (Vst::kAudio, Vst::kOutput, 0, outInfo);
            // An arrangement is a set of speaker bits and its channel count the number of bits
            // set: 2 for kStereo, 6 for k51. The bus info has to follow each change, since hosts
            // size their buffers from it.
            const auto inChannels = Vst::SpeakerArr::getChannelCount (nowIn), outChannels = Vst::SpeakerArr::getChannelCount (nowOut);
            check.expect (inInfo.channelCount == inChannels && outInfo.channelCount == outChannels,
                          text (c.name, ": the buses' channel counts (", inInfo.channelCount, ", ", outInfo.channelCount,
                                ") are not the arrangement's (", inChannels, ", ", outChannels, ")"));

            // The instance plays in whatever arrangement it settled on.
            component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);
            // activate is used and not start, because start would propose an arrangement of its
            // own and overwrite the one under test.
            if (session.activate (check, 48000, 512))
            {
                // Sized from the arrangement now in force, not from the one proposed. Either count
                // may be zero, which gives a bus without channels; the pointer arrays in
                // AudioBlock::process hold up to 8.
                AudioBlock block (inChannels, outChannels, 512);
                for (int blocks = 0; blocks < 4; ++blocks)
                {
                    block.fillInput (512, 0.5f);
                    playBlock (check, session, block, 512, text (c.name, ", ", inChannels, " in ", outChannels, " out"));
                }
            }
            // The next case calls setBusArrangements directly, without the stop() that start()
            // would make first. It does nothing when the activation failed.
            session.stop();
        }
    }

    // ---- Blocks ----------------------------------------------------------------------------------

    void checkBlockSizes (Check& check, const Module& module)
    {
        // The size announced to setupProcessing and the capacity of the buffers. No block may be
        // larger than this, and the last size in the list below equals it.
        constexpr int maxBlock = 8192;
        for (const int channels : { 1, 2 })
        {
            // A new instance for each channel count, so that nothing the mono blocks left behind
            // reaches the stereo ones.
            Session session (module);
            check.require (session.problem.empty(), session.problem);
            check.require (session.start (check, 48000, maxBlock, channels), "cannot start");
            AudioBlock block (channels, maxBlock);

            // Seven sizes, each in place or not and silent or not, three blocks each, make 84
            // blocks for a channel count. Zero and the maximum are the ends of what a host may
            // send.
            for (const int size : { 0, 1, 7, 64, 512, 4096, maxBlock })
                for (const bool inPlace : { false, true })
                    for (const bool silent : { false, true })
                    {
                        const auto where = text (channels, " channels, ", size, " samples", inPlace ? ", in place" : "", silent ? ", silent input flagged" : "");
                        for (int blocks = 0; blocks < 3; ++blocks)
                        {
                            // The input is written again for every block because in-place playing
                            // overwrites it with the output. Silent blocks really hold zeros, as
                            // the silence flag promises the plug-in; for stereo that flag is 3,
                            // one bit for each channel.
                            silent ? block.fillSilence (size) : block.fillInput (size, 0.5f);
                            playBlock (check, session, block, size, where, { nullptr, inPlace, silent, false });
                        }
                    }

            // A host flushes parameter changes with blocks of no samples, and no buffers at all.
            const auto infos = session.parameters();
            // The change must be one whose arrival can be read back as sent, so stepped
            // parameters, which would snap to a neighbouring step, are passed over, as are
            // read-only, program and bypass ones.
            const auto setting = std::find_if (infos.begin(), infos.end(), [] (auto& info) { return isPlainSetting (info) && info.stepCount == 0; });
            check.require (setting != infos.end(), "no continuous parameter");
            ParameterChanges changes;
            // The target lies on the far side of the present value: 0.3 goes to 0.8 and 0.5 to
            // 0.2. The distance is at least 0.3, far beyond valueTolerance, so a lost change
            // cannot pass for one that arrived.
            const double target = session.effect.controller->getParamNormalized (setting->id) < 0.5 ? 0.8 : 0.2;
            changes.queueFor (setting->id).add (0, target);
            // The buses still state their channel counts, but their lists of channel pointers are
            // null. A plug-in that reads the pointers before it looks at the number of samples
            // would crash here. playBlock skips the peak, as there is no output to measure.
            playBlock (check, session, block, 0, "0 samples, null channel buffers, one parameter change", { &changes, false, false, true });

            // Built by hand because AudioBlock::process always attaches one bus each way, a
            // process context and an output queue. Here all of these are absent, and the plug-in
            // must check for each before using it.
            Vst::ProcessData data {};
            data.numSamples = 0;
            data.symbolicSampleSize = Vst::kSample32;
            data.inputParameterChanges = &changes;
            check.expect (session.processor->process (data) == kResultOk, "0 samples, no buses at all: process did not return kResultOk");
            // The controller was never told of the change. Loading the component's state into it
            // makes the value read next the one the component holds.
            session.updateController();
            const auto value = session.effect.controller->getParamNormalized (setting->id);
            check.expect (std::abs (value - target) < valueTolerance,
                          text ("a change flushed in a block of no samples did not arrive: ", toString (setting->title), " is ", value, ", not ", target));

            // The block object was last used for an empty block; playing 64 samples of real signal
            // shows that the instance still produces sound within its bounds afterwards.
            block.fillInput (64, 0.5f);
            playBlock (check, session, block, 64, text (channels, " channels, 64 samples after the empty blocks"));
        }
    }

    // ---- Sample rates ------------------------------------------------------------------------------

    /** The processed path's own delay is a fraction of a sample, and the latency the whole number
        nearest it: they may lie half a sample apart, and the estimate a little more. */
    constexpr double maxLatencyRounding = 0.6;

    // Takes a single instance through nine rates and compares two independent figures at each: the
    // latency the plug-in reports and the lag measured from its sound. Reusing the instance is
    // what brings out values kept from the rate before.
    void checkSampleRates (Check& check, const Module& module)
    {
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        EventLoop loop;
        // Made before the first activation, so a latency that first appears when the instance is
        // set up needs an announcement too.
        LatencyWatch latency (session, loop);
        bool first = true;
        std::string measured;
        for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
        {
            // start arranges the buses and is needed once. The later rates go through activate,
            // which stops, sets up and activates again with the buses as they are, the way a host
            // changes its rate.
            if (first)
                check.require (session.start (check, rate, 1024), "cannot start");
            else
                session.activate (check, rate, 1024);
            first = false;

            // Read before any audio is played, so a late restart is waited for here and the
            // measurement starts with the latency settled.
            const auto reported = latency.afterStep (check, text ("activated at ", rate, " Hz"));
            const auto delay = measuredDelay (check, session, 1024);
            // The unsigned latency is converted to double before the subtraction, so an early
            // output gives a plain negative number. A lag of 3.6 against 4 reported differs by 0.4
            // and passes; 3.3 against 4 differs by 0.7 and fails.
            check.expect (std::abs (delay - reported) <= maxLatencyRounding,
                          text ("at ", rate, " Hz the latency reads ", reported, " samples, but the output lags by ", delay));
            // Rounded to hundredths for the note only; the check above used the full value.
            measured += text (measured.empty() ? "" : ", ", rate, " Hz: ", reported, " (output lag ", std::round (100.0 * delay) / 100.0, ")");
        }
        check.note ("latency " + measured);
    }

    // ---- Parameters ----------------------------------------------------------------------------------

    void checkParameterValues (Check& check, Session& session, const std::string& when)
    {
        // Asks only the controller, whose conversions are queries, so the session's settings are
        // the same afterwards. The caller repeats it in different states of activation, and the
        // text given as when tells the messages apart.
        auto& controller = *session.effect.controller.object;
        // A fixed seed gives the same values on every run of a build, so a failing value can be
        // met again.
        std::minstd_rand random (7);
        std::uniform_real_distribution<double> anywhere (0.0, 1.0);

        for (const auto& info : session.parameters())
        {
            const auto name = toString (info.title);
            std::vector<double> values;
            // 101 even steps with both ends, then 40 values off that grid and the default: 142
            // values for each parameter.
            for (int i = 0; i <= 100; ++i)
                values.push_back (i / 100.0);
            for (int i = 0; i < 40; ++i)
                values.push_back (anywhere (random));
            values.push_back (info.defaultNormalizedValue);

            for (const auto value : values)
            {
                const auto where = text (when, ", '", name, "' at ", value);
                const auto plain = controller.normalizedParamToPlain (info.id, value);
                // With stepCount 4 the value 0.3 lies at 1.2 steps and snaps to step 1, which is
                // 0.25. Both 0.25 and 0.3 are therefore accepted on the way back; a continuous
                // parameter must return the value itself.
                const auto back = controller.plainParamToNormalized (info.id, plain);
                // A stepped parameter's plain value may be its step or the value itself.
                check.expect (std::isfinite (plain) && (std::abs (back - value) < 1e-6 || std::abs (back - snapped (info, value)) < 1e-6),
                              text (where, ": plain ", plain, " goes back to ", back));

                // Both buffers start zeroed, so a call that reports success without writing
                // anything is caught by the empty first character.
                Vst::String128 shown {}, shownAgain {};
                check.expect (controller.getParamStringByValue (info.id, value, shown) == kResultOk && shown[0] != 0, text (where, ": no text"));
                // Starts outside the valid range, so that a parser which answers kResultOk but
                // leaves the value untouched fails the range check.
                Vst::ParamValue read = -1.0;
                const auto parsed = controller.getParamValueByString (info.id, shown, read);
                check.expect (parsed == kResultOk && read >= 0.0 && read <= 1.0,
                              text (where, ": the text '", toString (shown), "' is not read back (", parsed, ", ", read, ")"));
                // The texts are compared and not the values, since a text rounds: if 0.123 is
                // shown as 12 %, it may read back as 0.12, but that must be shown as 12 % again.
                controller.getParamStringByValue (info.id, read, shownAgain);
                check.expect (toString (shownAgain) == toString (shown),
                              text (where, ": the text '", toString (shown), "' reads back as ", read, ", shown as '", toString (shownAgain), "'"));
                // A step has an exact text, so here the value itself must come back, on the step's
                // own position.
                if (info.stepCount > 0)
                    check.expect (std::abs (read - snapped (info, value)) < 1e-9,
                                  text (where, ": the step '", toString (shown), "' reads back as ", read));
            }
        }
    }

    // Checks the list of parameters first and their conversions after, once on the inactive
    // instance and once at each of two rates.
    void checkParameters (Check& check, const Module& module)
    {
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        const auto infos = session.parameters();
        check.require (! infos.empty(), "no parameters");

        std::map<Vst::ParamID, std::string> ids;
        for (const auto& info : infos)
        {
            const auto name = toString (info.title);
            check.expect (! name.empty(), text ("parameter ", info.id, " has no title"));
            // emplace leaves an existing entry alone, so for a repeated id the map still holds the
            // title of the first parameter that used it, and the message can name both.
            const bool unique = ids.emplace (info.id, name).second;
            check.expect (unique, text ("'", name, "' shares its id ", info.id, " with '", ids[info.id], "'"));
            check.expect (info.stepCount >= 0 && info.defaultNormalizedValue >= 0.0 && info.defaultNormalizedValue <= 1.0,
                          text ("'", name, "': steps ", info.stepCount, ", default ", info.defaultNormalizedValue));
            const auto value = session.effect.controller->getParamNormalized (info.id);
            check.expect (value >= 0.0 && value <= 1.0, text ("'", name, "' is at ", value));
        }

        // Texts may depend on the rate (a frequency knob that spans up to the host's rate).
        checkParameterValues (check, session, "before activation");
        // start stops the running instance before it sets up the next rate, so the second pass
        // needs no stop of its own.
        for (const double rate : { 48000.0, 96000.0 })
        {
            check.require (session.start (check, rate, 512), "cannot start");
            checkParameterValues (check, session, text ("active at ", rate, " Hz"));
        }
    }

    // ---- State -----------------------------------------------------------------------------------

    /** Plays the same signal through a freshly activated instance and returns the first channel from
        the moment its start-up glides are over (the trims glide from their defaults for half a second
        after activation). */
    std::vector<float> playSignal (Check& check, Session& session, const std::string& who)
    {
        // Blocks before settledAfter are played and checked but not returned, which leaves 60 *
        // 512 = 30720 samples for the comparison.
        constexpr int blockSize = 512, settledAfter = 60, blocks = 120;   // 0.64 s and 1.28 s at 48 kHz
        // start stops a running instance first, so each call begins from a new activation whatever
        // the session did before. Two results are comparable only because of this.
        session.start (check, 48000, blockSize);
        // A new block starts its noise generator and sine from the beginning. Every call therefore
        // plays exactly the same input; a block kept between calls would go on where it stopped,
        // and the outputs would differ for that reason alone.
        AudioBlock block (2, blockSize);
        std::vector<float> out;
        for (int played = 0; played < blocks; ++played)
        {
            block.fillInput (blockSize, 0.5f);
            playBlock (check, session, block, blockSize, who);
            if (played >= settledAfter)
                out.insert (out.end(), block.output (0), block.output (0) + blockSize);
        }
        return out;
    }

    /** The same sound, to the rounding of a float. */
    constexpr float sameSound = 1e-6f;

    // Compares up to the shorter length, and two empty signals count as equal. A difference that
    // is not a number leaves the largest unchanged, but playBlock has by then recorded any such
    // sample as a failure.
    float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float largest = 0.0f;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            largest = std::max (largest, std::abs (a[i] - b[i]));
        return largest;
    }

    /** Every setting moved far from its default, through the host's automation and the controller. */
    void moveEverySetting (Check& check, Session& session)
    {
        ParameterChanges changes;
        for (const auto& info : session.parameters())
            if (isPlainSetting (info))
            {
                // A default of 0.2 gives 0.8, a default of 0.5 gives 0.15. Stepped parameters are
                // snapped so that the value is one they can hold: with stepCount 1, 0.8 becomes 1
                // and 0.15 becomes 0, the opposite of the default.
                const auto value = snapped (info, info.defaultNormalizedValue < 0.5 ? 0.8 : 0.15);
                changes.queueFor (info.id).add (0, value);
                session.effect.controller->setParamNormalized (info.id, value);
            }
        AudioBlock block (2, 512);
        block.fillInput (512, 0.5f);
        playBlock (check, session, block, 512, "the settings sent");
    }

    // Follows a state from one instance to another and compares them three ways: by parameter
    // value, by the bytes written back and by sound. The original's controller is also loaded from
    // its component's state, since the two halves hold their values separately.
    void checkStateTransfer (Check& check, const Module& module)
    {
        Session original (module);
        check.require (original.problem.empty(), original.problem);
        check.require (original.start (check, 48000, 512), "cannot start");
        moveEverySetting (check, original);
        const auto state = original.state();
        check.require (! state.empty(), "getState wrote nothing");

        const auto infos = original.parameters();
        // Taken before updateController, which overwrites the controller's values with those of
        // the component. Reversing the two lines would compare the component's values with
        // themselves.
        const auto sent = original.controllerValues();
        original.updateController();
        const auto kept = original.controllerValues();
        for (size_t i = 0; i < infos.size(); ++i)
            if (isPlainSetting (infos[i]))
                check.expect (std::abs (kept[i] - sent[i]) < valueTolerance,
                              text ("'", toString (infos[i].title), "' sent as ", sent[i], " is ", kept[i], " in the component's state"));

        Session copy (module);
        check.require (copy.problem.empty(), copy.problem);
        // Component and controller each get a stream of their own, because reading moves a
        // stream's position and the second reader has to start at the first byte.
        MemoryStream forComponent (state), forController (state);
        check.expect (copy.effect.component->setState (&forComponent) == kResultOk, "setState on a fresh component refused the state");
        // The SDK's controller answers kNotImplemented where it takes its values from the component instead.
        const auto controllerResult = copy.effect.controller->setComponentState (&forController);
        check.expect (controllerResult == kResultOk || controllerResult == kNotImplemented, text ("setComponentState refused the state: ", controllerResult));
        // Both sets of values now come from the same state, so the tolerance is 1e-6 and not the
        // wider valueTolerance allowed for a value sent by a host.
        const auto copied = copy.controllerValues();
        for (size_t i = 0; i < infos.size(); ++i)
            if (isPlainSetting (infos[i]))
                check.expect (std::abs (copied[i] - kept[i]) < 1e-6,
                              text ("'", toString (infos[i].title), "' is ", kept[i], " in the state, but ", copied[i], " after setState and setComponentState"));
        // Compared byte by byte, so writing a state must be repeatable: a time stamp or an
        // unordered list in it would fail here even with equal values.
        check.expect (copy.state() == state, "the fresh component writes back another state than the one it was given");

        const auto copySounds = playSignal (check, copy, "the copy");
        // The original is restarted by playSignal just as the copy was started, so both are heard
        // from the same point after an activation.
        const auto originalSounds = playSignal (check, original, "the original");
        const auto difference = largestDifference (originalSounds, copySounds);
        check.note (text ("the copy against the original: largest difference ", difference));
        check.expect (difference <= sameSound, text ("the instance given the state sounds unlike the original (largest difference ", difference, ")"));

        Session fresh (module);
        check.require (fresh.problem.empty(), fresh.problem);
        check.require (fresh.start (check, 48000, 512), "cannot start");
        // The threshold is a thousand times sameSound, so the difference from a default instance
        // cannot be mistaken for rounding.
        check.expect (largestDifference (playSignal (check, fresh, "a default instance"), originalSounds) > 1e-3f,
                      "the settings moved in the state change nothing in the sound, so the comparison shows nothing");
    }

    void checkBadState (Check& check, const Module& module)
    {
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        check.require (session.start (check, 48000, 512), "cannot start");
        moveEverySetting (check, session);
        // Brings the controller to the component's values first. Otherwise the values recorded
        // below could differ from the state by rounding, and a harmless reload would look like a
        // change.
        session.updateController();
        const auto good = session.state();
        const auto values = session.controllerValues();
        const auto sound = playSignal (check, session, "before");

        std::minstd_rand random (99);
        // The generator is captured by reference and runs on, so the 4096 bytes do not begin with
        // the same 64. The seed is fixed, which makes the garbage the same on every run.
        const auto noise = [&random] (size_t size) { std::vector<char> bytes (size); for (auto& b : bytes) b = (char) random(); return bytes; };
        // The size is limited to the length of the good state, so a short state cannot make the
        // copy run past its end.
        const auto cut = [&good] (size_t size) { return std::vector<char> (good.begin(), good.begin() + (long) std::min (size, good.size())); };

        // The cuts range from 16 bytes to one byte short of a full state. The late ones matter
        // most: a reader that applies values as it parses would already have changed nearly
        // everything before it notices the missing end.
        const std::pair<std::string, std::vector<char>> cases[] {
            { "an empty stream", {} },
            { "64 random bytes", noise (64) },
            { "4096 random bytes", noise (4096) },
            { "the state cut to its first 16 bytes", cut (16) },
            { "the state cut in half", cut (good.size() / 2) },
            { "the state less its last byte", cut (good.size() - 1) },
            { "the state less its last 8 bytes", cut (good.size() - 8) },
        };

        for (const auto& [name, bytes] : cases)
        {
            // The cases run on the same instance and nothing is restored between them. A case that
            // changes the state therefore makes the following ones fail as well, and the first
            // failure is the one to look at.
            MemoryStream forComponent (bytes), forController (bytes);
            const auto result = session.effect.component->setState (&forComponent);
            session.effect.controller->setComponentState (&forController);
            // The unchanged state is what counts. The result of setState is only reported, except
            // for the empty stream, which must be refused outright.
            check.expect (session.state() == good, text (name, " changed the component's state (setState returned ", result, ")"));
            check.expect (session.controllerValues() == values, text (name, " changed the controller's values"));
            if (bytes.empty())
                check.expect (result != kResultOk, "an empty stream was accepted as a state");
        }
        // Catches a change that neither the written state nor the controller shows, such as a
        // processing value altered while the state was being read.
        check.expect (largestDifference (playSignal (check, session, "after"), sound) <= sameSound, "the bad states changed the sound");
    }

    // ---- Automation ---------------------------------------------------------------------------------

    void checkSampleOffsets (Check& check, const Module& module)
    {
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        check.require (session.start (check, 48000, 512), "cannot start");
        const auto infos = session.parameters();
        AudioBlock block (2, 512);
        ParameterChanges changes;
        constexpr Vst::ParamID unknownId = 0x7ffffff0;

        for (int round = 0; round < 4; ++round)
        {
            // The queues are rebuilt in each round; points left from the round before would come
            // ahead of the new ones at the same offsets.
            changes.clear();
            std::map<Vst::ParamID, double> last;
            for (const auto& info : infos)
                if (isPlainSetting (info))
                {
                    // The last value alternates between 0.85 and 0.2 from round to round, so a
                    // plug-in that ignored a whole round would still be at the other one and fail.
                    auto& queue = changes.queueFor (info.id);
                    // Points spread over the block; the last one, far from where the value was, must stay.
                    const double values[] { 0.3, 0.9, 0.1, (round % 2 == 0) ? 0.85 : 0.2 };
                    // From the first sample of the block to the last, 511. The second offset moves
                    // from 100 to 103 over the rounds, so it does not always fall on a multiple of
                    // four.
                    const int offsets[] { 0, 100 + round, 311, 511 };
                    for (int p = 0; p < 4; ++p)
                        queue.add (offsets[p], snapped (info, values[p]));
                    // Snapped like the point that was sent: with stepCount 3, 0.85 lies at 2.55
                    // steps, becomes step 3 and is expected back as 1.0.
                    last[info.id] = snapped (info, values[3]);
                }
            // A dense queue, and one for a parameter the plug-in does not have.
            auto& dense = changes.queueFor (unknownId);
            // Fills the queue to its capacity with rising values. The plug-in has to pass over an
            // id it does not know without disturbing the queues of those it does.
            for (int p = 0; p < ParamValueQueue::capacity; ++p)
                dense.add (p * 8, (double) p / ParamValueQueue::capacity);

            block.fillInput (512, 0.5f);
            playBlock (check, session, block, 512, text ("block ", round + 1, " with points at offsets 0 to 511"), { &changes });
            // Reads the result from the component, as the controller was not told of any of these
            // points.
            session.updateController();
            for (const auto& info : infos)
                if (last.count (info.id) > 0)
                {
                    const auto value = session.effect.controller->getParamNormalized (info.id);
                    check.expect (std::abs (value - last[info.id]) < valueTolerance,
                                  text ("block ", round + 1, ": '", toString (info.title), "' ended at ", value, ", not at its last point ", last[info.id]));
                }
        }
    }

    // Plays blocks of random length with random points for about the time given. Nothing is
    // compared with an expected sound; playBlock judges each block by its result, guard zones and
    // output bound.
    void playRandomAutomation (Check& check, const Module& module, double rate, int channels, double seconds)
    {
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        constexpr int maxBlock = 1024;
        check.require (session.start (check, rate, maxBlock, channels), "cannot start");
        const auto infos = session.parameters();
        AudioBlock block (channels, maxBlock);
        ParameterChanges changes;
        // The seed is fixed, so a failure reported at a number of samples played comes back at the
        // same place in the next run of the build.
        std::minstd_rand random (2024);
        std::uniform_real_distribution<double> anywhere (0.0, 1.0);

        float peak = 0.0f;
        // Counts samples, not blocks: 3 seconds at 48000 Hz are 144000. The last block is not
        // shortened and may run up to 1023 samples beyond.
        for (int played = 0; played < (int) (seconds * rate);)
        {
            // From 1 to 1024 samples. Empty blocks are left out because they would not advance the
            // count; checkBlockSizes covers them.
            const int size = 1 + (int) (random() % maxBlock);
            changes.clear();
            // isAutomatable lets the bypass through, unlike isPlainSetting, so it is switched at
            // random as well. About half of the parameters get a queue in each block.
            for (const auto& info : infos)
                if (isAutomatable (info) && random() % 2 == 0)
                {
                    auto& queue = changes.queueFor (info.id);
                    // Offsets must rise within a queue. Each step adds at least 1, and the loop
                    // ends at the block's edge, so a block of one sample gets a single point at
                    // offset 0, and longer ones get up to four.
                    int offset = 0;
                    for (int points = 1 + (int) (random() % 4); points > 0 && offset < size; --points)
                    {
                        queue.add (offset, anywhere (random));
                        offset += 1 + (int) (random() % (unsigned) size);
                    }
                }
            block.fillInput (size, 0.5f);
            playBlock (check, session, block, size, text (channels, " channels at ", rate, " Hz, ", played, " samples in"), { &changes });
            peak = std::max (peak, block.peak (size));
            played += size;
        }
        check.note (text (channels, " channels at ", rate, " Hz: output peak ", peak));
    }

    void checkRandomAutomation (Check& check, const Module& module)
    {
        // 144000, 44100 and 96000 samples: stereo longest, then mono, then a high rate, where
        // filters and smoothing run with other coefficients.
        playRandomAutomation (check, module, 48000, 2, 3.0);
        playRandomAutomation (check, module, 44100, 1, 1.0);
        playRandomAutomation (check, module, 192000, 2, 0.5);
    }

    // ---- Editor ------------------------------------------------------------------------------------

    void checkEditor (Check& check, const Module& module)
    {
        HostWindow window;
        check.require (window.problem().empty(), window.problem());
        EventLoop loop;
        PlugFrame frame (loop, window);

        // Declared after the window, the loop and the frame, so it is destroyed before them and
        // the controller is gone while the objects it may refer to still exist.
        Session session (module);
        check.require (session.problem.empty(), session.problem);
        check.require (session.start (check, 48000, 256), "cannot start");

        // The audio thread plays on while the editor comes and goes; its breaches are counted and
        // told afterwards, since the check is not made for two threads.
        std::atomic<bool> playing { true };
        // Atomic because the audio thread writes them while this one runs the editor.
        std::atomic<int> blocks { 0 }, failures { 0 };
        // Everything is captured by reference, so the thread must be joined before this function's
        // variables go. From here on the path has to reach the join below.
        std::thread audio ([&]
        {
            // The block belongs to the thread alone. Its buffers, generator and position are not
            // locked and must not be used from the editor's side.
            AudioBlock block (2, 256);
            while (playing)
            {
                block.fillInput (256, 0.5f);
                // Evaluated from left to right and ended at the first failure, so guard zones and
                // peak are examined only for a block that was processed.
                const auto ok = block.process (session, 256, {}) == kResultOk && block.guardBreach().empty() && block.peak (256) <= outputBound;
                failures += ok ? 0 : 1;
                ++blocks;
                // A block of 256 samples lasts 5.3 ms at 48000 Hz. A pause of about 1 ms plays
                // faster than real time, for more overlap with the editor's work, without keeping
                // a core busy.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        for (int round = 1; round <= 3; ++round)
        {
            const auto where = text ("round ", round);
            Released<IPlugView> view;
            view.object = session.effect.controller->createView (Vst::ViewType::kEditor);
            check.expect (view.object != nullptr, where + ": createView gave no editor");
            // Leaves the loop and not the function, so that the audio thread is still stopped and
            // joined.
            if (view.object == nullptr)
                break;

            check.expect (view->isPlatformTypeSupported (HostWindow::platformType) == kResultTrue, where + ": the platform's window type is not supported");
            // Set before the view is attached, as the editor may ask its frame for a size, or on
            // Linux for the run loop, while it is being attached.
            view->setFrame (&frame);
            check.expect (view->attached (window.handle(), HostWindow::platformType) == kResultTrue, where + ": attached failed");
            // The window system's events and the editor's timers are served only here, so the
            // child window is looked for after the loop has run.
            loop.run (300);
            check.expect (window.holdsChild(), where + ": the editor put no window into the host's");

            ViewRect size {};
            check.expect (view->getSize (&size) == kResultTrue && size.getWidth() > 0 && size.getHeight() > 0,
                          text (where, ": getSize gave ", size.getWidth(), " x ", size.getHeight()));
            window.resize (size.getWidth(), size.getHeight());

            // An editor of fixed size is asked for its own size four times; the calls must still
            // succeed.
            const bool resizable = view->canResize() == kResultTrue;
            // The third pair breaks the proportions, which an editor of fixed aspect has to
            // correct: 1000 x 500 is asked for as 1300 x 400. The last pair returns to the size it
            // opened with.
            const std::pair<double, double> scales[] { { 0.6, 0.6 }, { 1.4, 1.4 }, { 1.3, 0.8 }, { 1.0, 1.0 } };
            for (const auto& [scaleWidth, scaleHeight] : scales)
            {
                ViewRect wanted { 0, 0, (int32) (size.getWidth() * (resizable ? scaleWidth : 1.0)), (int32) (size.getHeight() * (resizable ? scaleHeight : 1.0)) };
                const auto asked = text (where, ": ", wanted.getWidth(), " x ", wanted.getHeight());
                // The call may change wanted to the nearest size the editor allows. All that
                // follows uses the corrected size.
                check.expect (view->checkSizeConstraint (&wanted) == kResultTrue, asked + ": checkSizeConstraint refused");
                auto again = wanted;
                // A size that was already corrected has to pass unchanged. If it were altered each
                // time, a host that asks again after every resize would never come to rest.
                view->checkSizeConstraint (&again);
                check.expect (again.getWidth() == wanted.getWidth() && again.getHeight() == wanted.getHeight(),
                              text (asked, ": the constrained size ", wanted.getWidth(), " x ", wanted.getHeight(), " is constrained again to ",
                                    again.getWidth(), " x ", again.getHeight()));
                // The host's window takes the new size first and the view is told after, so the
                // editor lays itself out in a parent that already fits.
                window.resize (wanted.getWidth(), wanted.getHeight());
                check.expect (view->onSize (&wanted) == kResultTrue, asked + ": onSize failed");
                loop.run (100);
                ViewRect now {};
                view->getSize (&now);
                // One pixel either way is allowed for rounding when the editor works in scaled
                // units.
                check.expect (std::abs (now.getWidth() - wanted.getWidth()) <= 1 && std::abs (now.getHeight() - wanted.getHeight()) <= 1,
                              text (asked, ": after onSize (", wanted.getWidth(), " x ", wanted.getHeight(), ") the editor is ", now.getWidth(), " x ", now.getHeight()));
            }

            // The view is detached while its frame and the host's window are still there, and the
            // frame is taken away only after the loop has handled what the removal left pending.
            check.expect (view->removed() == kResultTrue, where + ": removed failed");
            loop.run (100);
            check.expect (! window.holdsChild(), where + ": the editor's window stays in the host's after removed");
            view->setFrame (nullptr);
        }

        playing = false;
        // Must come before the counts are read and before the session is destroyed, since the
        // thread may still be inside process when the flag changes.
        audio.join();
        check.note (text (blocks.load(), " blocks played while the editor came and went; ", frame.resizeRequests, " resize requests from the editor"));
        // Without this, a thread that never got to play would leave the failure count at zero and
        // the check would pass for nothing.
        check.expect (blocks > 0, "no block was played while the editor was open");
        check.expect (failures == 0, text (failures.load(), " blocks played while the editor came and went failed (result, guard zones or output)"));
    }

#ifndef _WIN32
    /** The plug-in writes its factory presets into the user's documents: on Linux this host gives it a
        fresh home of its own, removed afterwards (under Wine the prefix is the stage's own). */
    class TemporaryHome
    {
    public:
        // Changes the environment of the whole process, so it has to run before the plug-in's
        // library is loaded and while there is a single thread. The old values are not put back.
        TemporaryHome()
        {
            auto pattern = (std::filesystem::temp_directory_path() / "qv7r-vst3-conformance-XXXXXX").string();
            // mkdtemp replaces the six X in place and creates the folder, which is why the pattern
            // is a writable string. On failure the folder stays empty, the environment is left
            // alone and the destructor removes nothing.
            if (mkdtemp (pattern.data()) == nullptr)
                return;
            folder = pattern;
            setenv ("HOME", folder.c_str(), 1);
            // These variables take precedence over HOME where they are set, so changing HOME alone
            // could still lead to the user's own folders. The subfolders are only named here, not
            // created.
            for (const auto& [name, sub] : { std::pair { "XDG_CONFIG_HOME", ".config" }, { "XDG_DATA_HOME", ".local/share" }, { "XDG_CACHE_HOME", ".cache" } })
                setenv (name, (folder / sub).c_str(), 1);
        }
        ~TemporaryHome()
        {
            std::error_code ignored;
            // The form with an error code reports failure without throwing, which a destructor
            // must not do.
            if (! folder.empty())
                std::filesystem::remove_all (folder, ignored);
        }

    private:
        std::filesystem::path folder;
    };
#endif

    /** The module's binary inside the bundle, or the path itself when it names the binary. */
    std::string binaryOf (const std::filesystem::path& given)
    {
        // Normalising keeps a separator at the end, and such a path has no file name:
        // "out/QV7R.vst3/" becomes "out/QV7R.vst3" through parent_path. Without this the names
        // built below would come out empty.
        auto bundle = given.lexically_normal();
        if (! bundle.has_filename())
            bundle = bundle.parent_path();   // given with a separator (or "..") at its end
        // A path that does not exist is returned as it is too, and loading it then gives the error
        // message.
        if (! std::filesystem::is_directory (bundle))
            return bundle.string();
       #ifdef _WIN32
        // On Windows the binary has the bundle's full name:
        // QV7R.vst3/Contents/x86_64-win/QV7R.vst3.
        return (bundle / "Contents" / "x86_64-win" / bundle.filename()).string();
       #else
        // On Linux the extension is replaced: QV7R.vst3 leads to Contents/x86_64-linux/QV7R.so.
        return (bundle / "Contents" / "x86_64-linux" / bundle.stem()).string() + ".so";
       #endif
    }
}

// Loads the module once and runs the chosen checks on it one after another, each with sessions of
// its own. It returns 2 for a missing path, 1 when the module cannot be loaded, and otherwise what
// the report decides.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s PATH/TO/PLUGIN.vst3 [--only WORD]\n", argv[0]);
        return 2;
    }
    // The word counts only directly after the path. In any other position, or without a word
    // behind it, the option is ignored and all checks run.
    const std::string only = argc >= 4 && std::string (argv[2]) == "--only" ? argv[3] : "";

   #ifndef _WIN32
    // Declared before the module, so that the library is loaded with the new environment and the
    // folder is removed only after the module object is gone.
    TemporaryHome home;
   #endif
    const auto binary = binaryOf (argv[1]);
    Module module (binary.c_str());
    if (! module.problem.empty())
    {
        std::printf ("%s\n0 passed, 1 failed\n", module.problem.c_str());
        return 1;
    }

    // The names serve both as titles in the report and as what --only searches, so rewording one
    // changes which words select it.
    const std::pair<const char*, void (*) (Check&, const Module&)> checks[] {
        { "life cycle in the orders hosts use, latency read and announced at each step", checkLifeCycle },
        { "bus arrangements: mono and stereo accepted, others refused or answered consistently", checkBusArrangements },
        { "blocks of 0 to 8192 samples, in place, silent and without buffers, inside their guard zones", checkBlockSizes },
        { "sample rates 22050 to 384000 Hz in one instance, latency equal to the measured delay", checkSampleRates },
        { "parameters: normalised, plain and text values read back", checkParameters },
        { "state moved to a fresh component and controller: same values, same sound", checkStateTransfer },
        { "garbage and truncated state refused without change", checkBadState },
        { "parameter changes at sample offsets inside blocks", checkSampleOffsets },
        { "random automation of every parameter: output finite and bounded", checkRandomAutomation },
        { "editor attached, resized and removed repeatedly while audio plays", checkEditor },
    };

    Report report;
    // A case-sensitive search for part of a name: "state" selects the two state checks, "latency"
    // the life cycle and the sample rates. A word found in no name runs nothing. The lambda copies
    // body into a capture of its own because a structured binding cannot be captured directly
    // before C++20.
    for (const auto& [name, body] : checks)
        if (only.empty() || std::string (name).find (only) != std::string::npos)
            report.run (name, [&module, body = body] (Check& check) { body (check, module); });
    return report.finish();
}
