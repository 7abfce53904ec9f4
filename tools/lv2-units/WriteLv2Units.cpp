// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the header that gives the LV2 wrapper the units of its control ports
// (JUCE patch 0030 reads JUCE_LV2_PARAMETER_UNITS: "id=unit" pairs separated
// by ',', each unit a name of the LV2 units vocabulary), from the parameter
// table, so that the units are written down once.
//
// Usage: morvane_lv2_units <output header>

#include "ParameterFacts.h"

#include <cstdio>
#include <fstream>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: morvane_lv2_units <output header>\n");
        return 2;
    }

    std::string units;
    for (const auto* facts : morvane::params::all)
        if (! facts->unit.isNone())
            units += (units.empty() ? "" : ",") + std::string (facts->id) + "=" + std::string (facts->unit.lv2);

    std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);
    out << "// Written by the build from the parameter table (Source/ParameterFacts.h).\n"
           "#pragma once\n"
           "#define JUCE_LV2_PARAMETER_UNITS \""
        << units << "\"\n";
    out.close();

    if (! out)
    {
        std::fprintf (stderr, "morvane_lv2_units: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
