// qv7r_jack_take: plays a clip into a JACK client's audio inputs and records its audio outputs in the
// same cycles, so that the take lines up with the clip to the sample.
//
//     qv7r_jack_take CLIENT CLIP.f32 TAKE.f32 LEAD_IN_FRAMES TAIL_FRAMES
//
// The clip and the take are interleaved 32-bit floats with one channel per input of CLIENT. The take
// holds LEAD_IN_FRAMES of the client's answer to silence, then the clip's, then TAIL_FRAMES more.
// The player and the recorder are two clients of their own, so the graph runs player -> CLIENT ->
// recorder in one cycle; both start at the same frame time, which JACK gives every client of a cycle.
// The take runs in JACK's freewheel mode: cycle after cycle as fast as the clients go, each cycle waiting
// for every client, so that a busy machine slows the take down instead of dropping cycles from it.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    int fail (const std::string& message)
    {
        std::fprintf (stderr, "qv7r_jack_take: %s\n", message.c_str());
        return 1;
    }

    /** One of our two clients, with its ports. */
    struct Side
    {
        jack_client_t* client = nullptr;
        std::vector<jack_port_t*> ports;
    };

    struct Take
    {
        Side player, recorder;
        std::vector<float> clip, recording;
        size_t numChannels = 0, leadIn = 0, clipFrames = 0, takeFrames = 0;
        std::atomic<jack_nframes_t> startFrame { 0 };
        std::atomic<bool> started { false };
        std::atomic<size_t> recorded { 0 };

        /** The frame of the take this cycle starts at, or -1 before the start. */
        long long positionOf (const Side& side) const
        {
            if (! started.load())
                return -1;

            // Frame times wrap around; their difference, read as signed, does not.
            return (long long) (int32_t) (jack_last_frame_time (side.client) - startFrame.load());
        }
    };

    int play (jack_nframes_t numFrames, void* arg)
    {
        auto& take = *static_cast<Take*> (arg);
        const auto position = take.positionOf (take.player);

        for (size_t channel = 0; channel < take.numChannels; ++channel)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (take.player.ports[channel], numFrames));

            for (jack_nframes_t i = 0; i < numFrames; ++i)
            {
                const auto clipFrame = position < 0 ? -1 : position + (long long) i - (long long) take.leadIn;
                const auto inClip = position >= 0 && position < (long long) take.takeFrames
                                    && clipFrame >= 0 && clipFrame < (long long) take.clipFrames;
                out[i] = inClip ? take.clip[(size_t) clipFrame * take.numChannels + channel] : 0.0f;
            }
        }

        return 0;
    }

    int record (jack_nframes_t numFrames, void* arg)
    {
        auto& take = *static_cast<Take*> (arg);
        const auto position = take.positionOf (take.recorder);

        if (position < 0 || position >= (long long) take.takeFrames)
            return 0;

        const auto frames = std::min<size_t> (numFrames, take.takeFrames - (size_t) position);

        for (size_t channel = 0; channel < take.numChannels; ++channel)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (take.recorder.ports[channel], numFrames));

            for (size_t i = 0; i < frames; ++i)
                take.recording[((size_t) position + i) * take.numChannels + channel] = in[i];
        }

        take.recorded.store ((size_t) position + frames);
        return 0;
    }

    /** The target's audio ports of one direction, in the order it registered them. */
    std::vector<std::string> targetPorts (jack_client_t* client, const std::string& target, unsigned long flags)
    {
        std::vector<std::string> names;
        const auto pattern = "^" + target + ":";

        if (auto** found = jack_get_ports (client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags))
        {
            for (auto** name = found; *name != nullptr; ++name)
                names.emplace_back (*name);

            jack_free (found);
        }

        return names;
    }

    bool openSide (Side& side, const char* name, const char* portPrefix, unsigned long flags, size_t numChannels,
               JackProcessCallback callback, Take& take)
    {
        side.client = jack_client_open (name, JackNoStartServer, nullptr);

        if (side.client == nullptr)
            return false;

        for (size_t channel = 0; channel < numChannels; ++channel)
        {
            const auto portName = portPrefix + std::to_string (channel + 1);
            side.ports.push_back (jack_port_register (side.client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0));

            if (side.ports.back() == nullptr)
                return false;
        }

        return jack_set_process_callback (side.client, callback, &take) == 0;
    }
}

int main (int argc, char** argv)
{
    if (argc != 6)
        return fail ("usage: qv7r_jack_take CLIENT CLIP.f32 TAKE.f32 LEAD_IN_FRAMES TAIL_FRAMES");

    const std::string target = argv[1];
    Take take;
    take.leadIn = std::strtoul (argv[4], nullptr, 10);
    const auto tail = std::strtoul (argv[5], nullptr, 10);

    // Our clients come up first, so that the target's ports can be looked up through one of them.
    take.player.client = jack_client_open ("qv7r-probe", JackNoStartServer, nullptr);
    if (take.player.client == nullptr)
        return fail ("no JACK server to connect to");

    // The target may still be starting: wait for its ports.
    std::vector<std::string> targetInputs, targetOutputs;
    for (int attempt = 0; attempt < 300 && (targetInputs.empty() || targetOutputs.empty()); ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        targetInputs = targetPorts (take.player.client, target, JackPortIsInput);
        targetOutputs = targetPorts (take.player.client, target, JackPortIsOutput);
    }

    jack_client_close (take.player.client);
    take.player.client = nullptr;

    if (targetInputs.empty() || targetInputs.size() != targetOutputs.size())
        return fail ("the client " + target + " has " + std::to_string (targetInputs.size()) + " audio inputs and "
                     + std::to_string (targetOutputs.size()) + " outputs; expected as many of each, and some");

    take.numChannels = targetInputs.size();

    {
        std::ifstream clipFile (argv[2], std::ios::binary | std::ios::ate);
        if (! clipFile)
            return fail (std::string ("cannot read ") + argv[2]);

        take.clip.resize ((size_t) clipFile.tellg() / sizeof (float));
        clipFile.seekg (0);
        clipFile.read (reinterpret_cast<char*> (take.clip.data()), (std::streamsize) (take.clip.size() * sizeof (float)));
    }

    take.clipFrames = take.clip.size() / take.numChannels;
    take.takeFrames = take.leadIn + take.clipFrames + tail;
    take.recording.assign (take.takeFrames * take.numChannels, 0.0f);

    if (! openSide (take.player, "qv7r-player", "out_", JackPortIsOutput, take.numChannels, play, take)
        || ! openSide (take.recorder, "qv7r-recorder", "in_", JackPortIsInput, take.numChannels, record, take))
        return fail ("cannot open the player and recorder clients");

    if (jack_activate (take.player.client) != 0 || jack_activate (take.recorder.client) != 0)
        return fail ("cannot activate the player and recorder clients");

    for (size_t channel = 0; channel < take.numChannels; ++channel)
    {
        if (jack_connect (take.player.client, jack_port_name (take.player.ports[channel]), targetInputs[channel].c_str()) != 0
            || jack_connect (take.recorder.client, targetOutputs[channel].c_str(), jack_port_name (take.recorder.ports[channel])) != 0)
            return fail ("cannot connect to " + target);
    }

    // A few periods from now, at a cycle's start, so that both sides begin in the same cycle.
    const auto period = jack_get_buffer_size (take.player.client);
    take.startFrame.store (jack_last_frame_time (take.player.client) + 8 * period);
    take.started.store (true);

    if (jack_set_freewheel (take.player.client, 1) != 0)
        return fail ("cannot start freewheeling");

    // Generous: at real time the take would need a small part of this.
    const auto sampleRate = jack_get_sample_rate (take.player.client);
    const auto limit = std::chrono::steady_clock::now()
                       + std::chrono::milliseconds (30000 + 10000 * (long long) take.takeFrames / sampleRate);

    while (take.recorded.load() < take.takeFrames)
    {
        if (std::chrono::steady_clock::now() > limit)
            return fail ("the take did not finish in time: " + std::to_string (take.recorded.load()) + " of "
                         + std::to_string (take.takeFrames) + " frames recorded");

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    jack_set_freewheel (take.player.client, 0);
    jack_client_close (take.player.client);
    jack_client_close (take.recorder.client);

    std::ofstream takeFile (argv[3], std::ios::binary);
    takeFile.write (reinterpret_cast<const char*> (take.recording.data()), (std::streamsize) (take.recording.size() * sizeof (float)));

    if (! takeFile)
        return fail (std::string ("cannot write ") + argv[3]);

    std::printf ("qv7r_jack_take: %zu frames at %u Hz in periods of %u\n", take.takeFrames, sampleRate, period);
    return 0;
}
