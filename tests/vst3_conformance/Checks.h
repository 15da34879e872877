#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

/** The conformance program's own small check layer (it also builds for Windows, where Debian has no
    GoogleTest): a check is a named behaviour; each breach found in it is printed with what was expected,
    and the check fails if it found any. */
namespace Vst3Conformance
{
    template <typename... Parts>
    std::string text (const Parts&... parts)
    {
        std::ostringstream stream;
        (stream << ... << parts);
        return stream.str();
    }

    class Check
    {
    public:
        /** Thrown by require() to end the check where going on makes no sense. */
        struct Stop {};

        void expect (bool condition, const std::string& breach)
        {
            if (condition)
                return;
            // A broken plug-in may breach the same rule thousands of times; the first few say enough.
            if (breaches < maxPrinted)
                std::printf ("    breach: %s\n", breach.c_str());
            else if (breaches == maxPrinted)
                std::printf ("    (further breaches not shown)\n");
            std::fflush (stdout);
            ++breaches;
        }

        void require (bool condition, const std::string& breach)
        {
            expect (condition, breach);
            if (! condition)
                throw Stop {};
        }

        void note (const std::string& line) { std::printf ("    %s\n", line.c_str()); std::fflush (stdout); }

        bool failed() const { return breaches > 0; }

    private:
        static constexpr int maxPrinted = 12;
        int breaches = 0;
    };

    /** Runs the checks in order and ends with the line "N passed, N failed". */
    class Report
    {
    public:
        void run (const std::string& name, const std::function<void (Check&)>& body)
        {
            std::printf ("[ RUN  ] %s\n", name.c_str());
            std::fflush (stdout);
            Check check;
            try
            {
                body (check);
            }
            catch (const Check::Stop&)
            {
            }
            catch (const std::exception& error)
            {
                check.expect (false, text ("exception: ", error.what()));
            }
            std::printf ("[ %s ] %s\n", check.failed() ? "FAIL" : " OK ", name.c_str());
            std::fflush (stdout);
            (check.failed() ? failed : passed).push_back (name);
        }

        int finish() const
        {
            for (const auto& name : failed)
                std::printf ("failed: %s\n", name.c_str());
            std::printf ("%d passed, %d failed\n", (int) passed.size(), (int) failed.size());
            std::fflush (stdout);
            return failed.empty() ? 0 : 1;
        }

    private:
        std::vector<std::string> passed, failed;
    };
}
