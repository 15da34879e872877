// Plays a preamp network over rows of float samples, each row from the network's rest state and in
// host-sized blocks, as the plug-in runs one channel; tools/model_fidelity.py measures the shipped
// networks through it, so its figures are those of the inference that ships.
//
//   qv7r_play_network MODEL.json SAMPLES_PER_ROW INPUT.f32 OUTPUT.f32
//   qv7r_play_network --network-rate HOST_RATE
//
// INPUT.f32 holds the rows one after another as native 32-bit floats; OUTPUT.f32 gets the network's
// output with the input added back, in the same layout. The second form prints the rate of the
// network the plug-in runs at the host rate, so the measurements follow the plug-in's own choice.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PluginProcessor.h"
#include "RTNeuralLSTM.h"

namespace
{
// A common host block; where the blocks end decides only when a silent network is put at rest.
constexpr int blockSize = 512;

std::vector<float> readSamples (const std::string& path)
{
    std::ifstream file (path, std::ios::binary | std::ios::ate);

    if (! file)
        throw std::runtime_error ("cannot read " + path);

    const auto bytes = static_cast<std::size_t> (file.tellg());

    if (bytes % sizeof (float) != 0)
        throw std::runtime_error (path + " is not a whole number of 32-bit floats");

    std::vector<float> samples (bytes / sizeof (float));
    file.seekg (0);
    file.read (reinterpret_cast<char*> (samples.data()), static_cast<std::streamsize> (bytes));
    return samples;
}

void writeSamples (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));

    if (! file)
        throw std::runtime_error ("cannot write " + path);
}

std::size_t parseRowLength (const std::string& text)
{
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

    if (text.empty() || text.size() > 9 || ! std::all_of (text.begin(), text.end(), isDigit) || std::stoul (text) == 0)
        throw std::runtime_error ("SAMPLES_PER_ROW must be a positive whole number, not \"" + text + "\"");

    return std::stoul (text);
}

double parseRate (const std::string& text)
{
    char* end = nullptr;
    const auto rate = std::strtod (text.c_str(), &end);

    if (text.empty() || *end != '\0' || ! (rate > 0.0))
        throw std::runtime_error ("HOST_RATE must be a positive number of hertz, not \"" + text + "\"");

    return rate;
}

std::unique_ptr<RT_LSTM> loadNetwork (const std::string& path)
{
    std::ifstream file (path);

    if (! file)
        throw std::runtime_error ("cannot read " + path);

    auto network = std::make_unique<RT_LSTM>();
    network->loadModel (nlohmann::json::parse (file));

    if (network->modelInputSize != 1)
        throw std::runtime_error (path + " is not a one-input network");

    return network;
}

void playRows (RT_LSTM& network, std::vector<float>& samples, std::size_t samplesPerRow)
{
    for (std::size_t row = 0; row < samples.size(); row += samplesPerRow)
    {
        network.resetState();

        for (std::size_t start = 0; start < samplesPerRow; start += blockSize)
        {
            auto* block = samples.data() + row + start;
            network.process (block, block, static_cast<int> (std::min<std::size_t> (blockSize, samplesPerRow - start)));
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    const auto asksForRate = argc == 3 && std::string (argv[1]) == "--network-rate";

    if (argc != 5 && ! asksForRate)
    {
        std::cerr << "usage: qv7r_play_network MODEL.json SAMPLES_PER_ROW INPUT.f32 OUTPUT.f32\n"
                     "       qv7r_play_network --network-rate HOST_RATE\n";
        return 2;
    }

    try
    {
        if (asksForRate)
        {
            const auto slot = GuipluginAudioProcessor::modelSlotFor (parseRate (argv[2]));
            std::cout << GuipluginAudioProcessor::modelSampleRates[slot] << "\n";
            return 0;
        }

        const auto samplesPerRow = parseRowLength (argv[2]);
        auto samples = readSamples (argv[3]);

        if (samples.size() % samplesPerRow != 0)
            throw std::runtime_error (std::string (argv[3]) + " does not hold whole rows of " + argv[2] + " samples");

        playRows (*loadNetwork (argv[1]), samples, samplesPerRow);
        writeSamples (argv[4], samples);
    }
    catch (const std::exception& e)
    {
        std::cerr << "qv7r_play_network: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
