// main() of a fuzz target built without libFuzzer, as ctest runs it: the seeds, then a fixed
// number of mutations of them from a fixed random start, so a failure repeats on every run.
//   fuzz_x                     seeds and 20000 mutations
//   fuzz_x FILE...             each file once (a reproducer, or libFuzzer's crash file)
//   fuzz_x --write-seeds DIR   the seeds as files, a corpus for libFuzzer to start from
#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

namespace {

void runOne(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Pieces that take a reader down less travelled paths: JSON's literals and the numbers near
// the edges of doubles and 64-bit integers, the PNG signature and chunk names.
constexpr std::string_view tokens[] = {
    "null",
    "true",
    "false",
    "[]",
    "{}",
    "\"",
    ",",
    ":",
    "-0",
    "1e999",
    "-1e999",
    "1e308",
    "4.9e-324",
    "9223372036854775808",
    "-9223372036854775809",
    "0.0",
    "\"\\u0000\"",
    "\"\\ud800\"",
    "IHDR",
    "IDAT",
    "IEND",
    "PLTE",
    "tRNS",
    "\x89PNG\r\n\x1a\n",
    "\xff\xff\xff\xff",
    "\x00\x00\x00\x00",
};

// Values for one field of a JSON file: huge, tiny, negative, not a number (as text JSON has no
// form for), infinite (overflowing the parser), of the wrong type, deeply nested.
constexpr std::string_view hostileValues[] = {
    "1e308",
    "-1e308",
    "9.2e18",
    "-1e30",
    "1e300",
    "-1e300",
    "4.9e-324",
    "-4.9e-324",
    "1e-300",
    "-1",
    "-0.0",
    "0",
    "2147483648",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "18446744073709551616",
    "NaN",
    "Infinity",
    "1e999",
    "-1e999",
    "\"x\"",
    "\"\"",
    "true",
    "null",
    "[]",
    "{}",
    "[1e308, -1e308]",
    "{\"start\": -1e300, \"end\": 1e300}",
};

// The extent of the JSON value that starts at `from` (a string, a bracketed value with its
// nesting, or a bare token), as far as the text goes.
size_t valueEnd(const std::string& text, size_t from) {
    if (from >= text.size())
        return from;
    const char first = text[from];
    if (first == '"') {
        for (size_t i = from + 1; i < text.size(); ++i) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == '"')
                return i + 1;
        }
        return text.size();
    }
    if (first == '[' || first == '{') {
        int depth = 0;
        bool inString = false;
        for (size_t i = from; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if ((c == ']' || c == '}') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    size_t i = from;
    while (i < text.size() &&
           std::string_view(",}] \n\r\t").find(text[i]) == std::string_view::npos)
        ++i;
    return i;
}

// One field's value (or an element of a list) replaced by a hostile value; the text stays
// valid JSON wherever the value is one, so the reader gets past the parser to the field.
std::string replaceFieldValue(std::string input, std::mt19937& random) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < input.size(); ++i) {
        if (input[i] == ':' || input[i] == '[' || (input[i] == ',' && i > 0)) {
            size_t at = i + 1;
            while (at < input.size() && (input[at] == ' ' || input[at] == '\n'))
                ++at;
            if (at < input.size() && input[at] != ']' && input[at] != '}')
                starts.push_back(at);
        }
    }
    if (starts.empty())
        return input;
    const size_t at = starts[random() % starts.size()];
    std::string value(hostileValues[random() % std::size(hostileValues)]);
    if (random() % 16 == 0) { // deep nesting
        const size_t depth = 1 + random() % 20000;
        value = std::string(depth, '[') + value + std::string(depth, ']');
    }
    input.replace(at, valueEnd(input, at) - at, value);
    return input;
}

std::string mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937& random) {
    // Half the mutations of a JSON file change the values of its fields, the others its bytes.
    if (!input.empty() && input.front() == '{' && random() % 2 == 0) {
        input = replaceFieldValue(std::move(input), random);
        if (random() % 2 == 0)
            input = replaceFieldValue(std::move(input), random);
        return input;
    }
    auto below = [&](size_t n) {
        return n == 0 ? size_t{0} : size_t(random() % n);
    };
    const int edits = 1 + static_cast<int>(below(4));
    for (int e = 0; e < edits; ++e) {
        const size_t at = below(input.size() + 1);
        switch (below(7)) {
        case 0: // flip one bit
            if (!input.empty())
                input[below(input.size())] ^= static_cast<char>(1 << below(8));
            break;
        case 1: // a random byte
            if (!input.empty())
                input[below(input.size())] = static_cast<char>(random());
            break;
        case 2: // insert a token
        {
            const std::string_view token = tokens[below(std::size(tokens))];
            input.insert(at, token);
            break;
        }
        case 3: // erase a stretch
            input.erase(at, below(16) + 1);
            break;
        case 4: // repeat a stretch
            if (at < input.size())
                input.insert(at, input.substr(at, below(32) + 1));
            break;
        case 5: // cut the end off
            input.resize(at);
            break;
        default: // splice in a piece of another seed
        {
            const std::string& other = seeds[below(seeds.size())];
            const size_t from = below(other.size());
            input.insert(at, other.substr(from, below(64) + 1));
            break;
        }
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> seeds = spulwerk::fuzz::seeds();
    if (argc == 3 && std::string_view(argv[1]) == "--write-seeds") {
        std::filesystem::create_directories(argv[2]);
        for (size_t i = 0; i < seeds.size(); ++i)
            std::ofstream(std::filesystem::path(argv[2]) / ("seed" + std::to_string(i)),
                          std::ios::binary)
                << seeds[i];
        return 0;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
                return 2;
            }
            runOne(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        return 0;
    }
    for (const std::string& seed : seeds)
        runOne(seed);
    std::mt19937 random(20251218);
    for (int i = 0; i < 20000; ++i)
        runOne(mutate(seeds[random() % seeds.size()], seeds, random));
    return 0;
}
