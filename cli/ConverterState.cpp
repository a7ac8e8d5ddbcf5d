/*
 * Keeps the process-wide interrupt flag as a function-local static, made on first use, and picks a
 * progress text out of a log line.
 */
#include "cli/ConverterState.h"

namespace sonvexa
{

std::atomic<bool>& Interrupted()
{
    static std::atomic<bool> flag{false};
    return flag;
}

std::string ProgressOf(const std::string& line)
{
    // A bare percentage passes as it is: "7%" and "100%" do, while "1000%" is too long and "4a%"
    // fails because its first non-digit is not the last character.
    if (line.size() >= 2 && line.size() <= 4 && line.back() == '%' &&
        line.find_first_not_of("0123456789") == line.size() - 1)
        return line;
    const size_t time = line.find("time=");
    if (time == std::string::npos)
        return {};
    const size_t end = line.find(' ', time);
    return line.substr(time, end == std::string::npos ? std::string::npos : end - time);
}

} // namespace sonvexa
