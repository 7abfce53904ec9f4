// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fuzzer's way into the LV2 wrapper: an instance made through the
// wrapper's own descriptor, whose state restore is handed each input as the
// host's state text, as a damaged session file would hand it over.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lv2restore
{
void initialise();

// Restores the input as the host's text, raw and then as the text of a blob
// holding the input's bytes; after each the instance must still save a text
// that restores. The second restore must succeed exactly when `taken` (when
// the processor takes the input as a state). Returns an empty string when
// all holds, otherwise what does not.
std::string restore (const uint8_t* data, size_t size, bool taken);
} // namespace lv2restore
