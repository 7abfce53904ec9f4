// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The URID map a test LV2 host hands the plug-in: each URI gets the next
// number the first time it is asked for, and the same one after that.

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<UridMap*> (h)->map (uri); } };

private:
    std::vector<std::string> uris;
};
