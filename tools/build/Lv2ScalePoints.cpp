// zi-lv2-scale-points: puts the scale points of a generated LV2 description into parameter units.
//
// JUCE 7.0.5 writes the scale points of a choice parameter as normalised values (0, 1/3, 2/3, 1)
// while declaring the parameter's range in its own units (0 .. 3). A host that offers the labels as a
// menu then sends the wrong value: "Opto" arrives as 0.67 of 0 .. 3. For every enumeration whose range
// is whole numbers with one step per label, this rewrites the i-th scale point to minimum + i.
// Run after the bundle's description is generated: zi-lv2-scale-points <bundle>/dsp.ttl

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace
{
/** One statement block of the Turtle file (statements are separated by blank lines). */
std::string fixBlock (const std::string& block, int& fixedCount)
{
    if (block.find ("lv2:enumeration") == std::string::npos)
        return block;

    std::smatch min, max;
    static const std::regex minimum (R"(lv2:minimum (-?\d+)\s*;)"), maximum (R"(lv2:maximum (-?\d+)\s*;)");
    if (! std::regex_search (block, min, minimum) || ! std::regex_search (block, max, maximum))
        return block;

    static const std::regex point (R"(rdf:value [^;]+;)");
    const auto points = std::distance (std::sregex_iterator (block.begin(), block.end(), point), std::sregex_iterator());
    const long low = std::stol (min[1]), high = std::stol (max[1]);

    if (points < 3 || high - low != points - 1)
        return block;

    std::string out;
    long index = 0;
    auto last = block.cbegin();
    for (auto it = std::sregex_iterator (block.begin(), block.end(), point); it != std::sregex_iterator(); ++it)
    {
        out.append (last, block.cbegin() + it->position());
        out += "rdf:value " + std::to_string (low + index++) + " ;";
        last = block.cbegin() + it->position() + it->length();
    }
    out.append (last, block.cend());
    ++fixedCount;
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: zi-lv2-scale-points DSP.ttl\n");
        return 2;
    }

    std::ifstream in (argv[1]);
    if (! in)
    {
        std::fprintf (stderr, "zi-lv2-scale-points: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string ttl = text.str();
    in.close();

    std::string out;
    int fixed = 0;
    for (size_t start = 0; start < ttl.size();)
    {
        const auto end = ttl.find ("\n\n", start);
        const auto stop = end == std::string::npos ? ttl.size() : end + 2;
        out += fixBlock (ttl.substr (start, stop - start), fixed);
        start = stop;
    }

    std::ofstream (argv[1], std::ios::trunc) << out;
    std::printf ("zi-lv2-scale-points: %d enumeration(s) put in parameter units\n", fixed);
    return 0;
}
