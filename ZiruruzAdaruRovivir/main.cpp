/*
 * Clears the global output path before handing the arguments, without the program name, to the
 * application.
 */
#include "SignalHandlers.h"
#include "ZiruruzAdaruRovivir.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    lumivex::clearGlobalOutputPath();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return lumivex::ZiruruzAdaruRovivir::main(arguments);
}
