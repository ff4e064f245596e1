#pragma once

#include "Plan.h"

#include <string>

namespace ostrivane {

// Finds the programs the conversion runs: beside this program first, then in
// the installed layout's bin folder (<prefix>/share/veltrine -> <prefix>/bin),
// then on PATH. The MVC decoder is the program named by VELTRINE_MVC_DECODER
// when that is set, else "mvc-decoder" found the same way.
struct ToolSearch {
    std::string selfDirectory;
    std::string path;            // the PATH variable
    const char* decoderVariable; // VELTRINE_MVC_DECODER, or null
};

struct ToolLookup {
    Tools tools;
    std::string error; // a decoder variable that names no program
};

ToolLookup findTools(const ToolSearch& search);

// The folder this program's executable lies in.
std::string selfDirectory();

} // namespace ostrivane
