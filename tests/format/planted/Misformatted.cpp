// Formatted by the project's style but for one stray line, which the format
// check must report.

#include <string>

namespace planted {

std::string greeting(const std::string& name, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += "Hello, " + name + "!\n";
    if (text.empty())
        text  =  "Nobody to greet.\n";
    return text;
}

} // namespace planted
